#pragma once
// The quality wizard's session (one per assistant), its messages and the states of the
// suggestions its answers carry.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.hpp"
#include "domain/entities/refinement.hpp"
#include "domain/entities/text_id.hpp"
#include "error.hpp"

namespace lanternix::domain {

// The identifier of a wizard message, built from its text without checks.
struct WizardMessageIdTag {};
using WizardMessageId = TextId<WizardMessageIdTag>;

enum class WizardSuggestionType { SystemPrompt, Parameters, Metadata };
enum class WizardSuggestionState { Pending, Applied, Skipped };

inline constexpr WizardSuggestionType kAllWizardSuggestionTypes[] = {
    WizardSuggestionType::SystemPrompt, WizardSuggestionType::Parameters, WizardSuggestionType::Metadata};

// "system-prompt", "parameters", "metadata".
std::string_view to_string(WizardSuggestionType type);
// "pending", "applied", "skipped".
std::string_view to_string(WizardSuggestionState state);
// Exact texts only.
std::optional<WizardSuggestionType> wizard_suggestion_type_from_str(std::string_view text);
std::optional<WizardSuggestionState> wizard_suggestion_state_from_str(std::string_view text);

struct WizardMessage {
    std::string id;
    RefinementRole role = RefinementRole::User;
    std::string content;
    common::Timestamp timestamp{};
    std::string change_hash;

    // The content is checked by role (`check_session_message_content`): a user's message holds at
    // most 100,000 bytes, an answer of the model any length.
    static DomainResult<WizardMessage> create(RefinementRole role, std::string content);
    static DomainResult<WizardMessage> with_id(std::string id, RefinementRole role, std::string content);
    // Rebuilds a stored message; the hash is kept as given.
    static DomainResult<WizardMessage> reconstruct(std::string id, RefinementRole role, std::string content,
                                                   common::Timestamp timestamp, std::string change_hash);
    static std::string generate_change_hash(std::string_view id, RefinementRole role, std::string_view content,
                                            common::Timestamp timestamp);

    bool operator==(const WizardMessage&) const = default;
};

struct WizardSession {
    std::string id;
    std::string assistant_id;
    std::vector<WizardMessage> messages;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};
    std::optional<std::string> last_response_id;
    std::string change_hash;

    // A new session "wizard_<uuid>" for the assistant.
    static WizardSession create(std::string assistant_id);
    // Keeps the newest 100 messages, stamps the update time and recomputes the hash.
    void add_message(WizardMessage message);
    static std::string generate_change_hash(std::string_view id, std::string_view assistant_id,
                                            common::Timestamp updated_at);

    bool operator==(const WizardSession&) const = default;
};

}  // namespace lanternix::domain
