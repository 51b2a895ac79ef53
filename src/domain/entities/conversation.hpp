#pragma once
// A chat of the user with an assistant: its messages, the assistant binding, the response id that
// chains the next model request, the title and the lock set when the assistant is deleted. Its
// JSON form is the content of a conversation file.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "common/time.hpp"
#include "domain/entities/message.hpp"
#include "error.hpp"

namespace lanternix::domain {

inline constexpr std::size_t kMaxConversationMessages = 1000;
inline constexpr std::size_t kTitleChars = 50;
inline constexpr std::size_t kPreviewChars = 60;

struct Conversation {
    std::string id;
    std::optional<std::string> thread_id;
    std::optional<std::string> last_response_id;
    std::optional<std::string> assistant_id;
    bool assistant_locked = false;
    std::optional<std::string> title;
    // The stored title is the one the user gave: a generated title never replaces it.
    bool title_by_user = false;
    std::optional<std::string> summary;
    bool locked = false;
    std::optional<std::string> locked_reason;
    std::optional<std::string> deleted_assistant_name;
    std::vector<Message> messages;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};

    // An empty conversation with the given id (taken unchanged); both times are one reading of now.
    static Conversation create(std::string id);

    // Appends the message; refuses a 1001st message and a duplicate id, leaving everything as it was.
    DomainResult<void> add_message(Message message);
    // Marks the assistant as bound; a second call changes nothing.
    void lock_assistant();
    // Stores the trimmed response id; refuses an id that is blank.
    DomainResult<void> set_last_response_id(std::string_view response_id);
    // Closes the conversation because its assistant was deleted; the first lock's reason and name stay.
    void lock_for_deleted_assistant(std::string_view assistant_name);
    // Stores the title as given (not trimmed, not checked); whose it is stays as it was.
    void set_title(std::string title);
    // Stores the title as given and marks it as the user's own.
    void set_user_title(std::string title);

    // Whether a title is stored and it is the user's own.
    bool has_user_title() const { return title_by_user && title.has_value(); }
    // The stored title, else the first user message cut to 50 characters and trimmed.
    std::optional<std::string> get_title() const;
    // The last message cut to 60 characters and trimmed.
    std::optional<std::string> get_last_message_preview() const;

    bool operator==(const Conversation&) const = default;
};

// The JSON form; absent optional members are left out, and so is "title_by_user" unless it is true.
void to_json(nlohmann::ordered_json& j, const Conversation& c);
std::optional<common::json::Error> read_json(const common::json::Value& v, Conversation& out);

// The conversation file's text: the JSON form, pretty-printed with two spaces per level.
std::string to_file_text(const Conversation& c);
std::expected<Conversation, common::json::Error> conversation_from_file_text(std::string_view text);

}  // namespace lanternix::domain
