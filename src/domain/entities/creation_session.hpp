#pragma once
// The guided creation of an assistant: the chat with the persona, the facts collected so far and
// the template that turns them into the new assistant's name, description and system prompt.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.hpp"
#include "domain/entities/text_id.hpp"
#include "error.hpp"

namespace lanternix::domain {

// The key of a creation session; built from any text without checks (an empty text included).
struct CreationSessionIdTag {};
using CreationSessionId = TextId<CreationSessionIdTag>;

class TonePreference {
public:
    enum class Kind { Professional, Friendly, Technical, Encouraging, Custom };

    TonePreference() = default;
    static TonePreference professional() { return TonePreference(Kind::Professional); }
    static TonePreference friendly() { return TonePreference(Kind::Friendly); }
    static TonePreference technical() { return TonePreference(Kind::Technical); }
    static TonePreference encouraging() { return TonePreference(Kind::Encouraging); }
    static TonePreference custom(std::string text) { return TonePreference(Kind::Custom, std::move(text)); }

    // The four named tones by their lower-cased text; anything else is Custom with the text unchanged.
    static TonePreference from_str(std::string_view text);

    Kind kind() const { return kind_; }
    // Custom's text (empty for the named tones).
    const std::string& custom_text() const { return custom_; }
    // "professional", "friendly", "technical", "encouraging", or Custom's text.
    std::string display() const;
    // The line of the generated system prompt: "Friendly and conversational", ... or Custom's text.
    std::string style_text() const;

    bool operator==(const TonePreference&) const = default;

private:
    explicit TonePreference(Kind kind, std::string custom = {}) : kind_(kind), custom_(std::move(custom)) {}
    Kind kind_ = Kind::Professional;
    std::string custom_;
};

enum class CollectionState {
    Greeting,
    CollectingName,
    CollectingRole,
    CollectingSpecialization,
    CollectingTone,
    CollectingLanguage,
    Confirming,
    Creating,
    Complete,
};

// "greeting", "collecting-name", ..., "complete".
std::string_view to_string(CollectionState state);

enum class CreationRole { User, Agent, System };

// "user", "agent", "system".
std::string_view to_string(CreationRole role);

// What the finished creation turns into: the new assistant's name, description and system prompt.
struct AssistantInput {
    std::string name;
    std::string description;
    std::optional<std::string> system_prompt;

    bool operator==(const AssistantInput&) const = default;
};

struct CollectedInfo {
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::optional<std::string> specialization;
    std::optional<TonePreference> tone;
    std::optional<std::string> language;

    // ["role"] when the role is absent, else empty: only the role is required.
    std::vector<std::string> missing_required() const;
    // Name, description and system prompt by the creation template; fails without a role.
    DomainResult<AssistantInput> to_assistant_input() const;
    // The length limit of the new assistant that these members already break, whatever is
    // collected later: a collected name past the name's limit, or a description (role and
    // specialization) or system prompt past theirs, as the assistant's own checks word it. A role
    // not collected counts as empty; a name not collected, or blank, is left to the creation.
    std::optional<DomainError> check_assistant_limits() const;

    bool operator==(const CollectedInfo&) const = default;
};

struct CreationMessage {
    std::string id;
    CreationRole role = CreationRole::User;
    std::string content;
    common::Timestamp timestamp{};
    std::string change_hash;

    // The content is checked by role: a user's (or the system's) message holds at most 100,000
    // bytes, an answer of the model (role agent) any length.
    static DomainResult<CreationMessage> create(CreationRole role, std::string content);
    static DomainResult<CreationMessage> with_id(std::string id, CreationRole role, std::string content);
    static std::string generate_change_hash(std::string_view id, CreationRole role, std::string_view content,
                                            common::Timestamp timestamp);

    bool operator==(const CreationMessage&) const = default;
};

struct CreationSession {
    std::string id;
    CollectionState state = CollectionState::Greeting;
    CollectedInfo collected_info;
    std::vector<CreationMessage> messages;
    std::optional<std::string> locale;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};
    std::string change_hash;

    static CreationSession create(std::optional<std::string> locale);
    // Keeps the newest 100 messages, stamps the update time and recomputes the hash.
    void add_message(CreationMessage message);
    // Refuses Complete while the role is missing.
    DomainResult<void> set_state(CollectionState new_state);
    static std::string generate_change_hash(std::string_view id, CollectionState state, const CollectedInfo& info,
                                            common::Timestamp updated_at);

    bool operator==(const CreationSession&) const = default;
};

}  // namespace lanternix::domain
