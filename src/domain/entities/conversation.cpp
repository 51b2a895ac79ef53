/*
 * Keeps a conversation's messages, title and locks consistent as they change, and converts the
 * whole to and from its file text. The changing methods check first, then alter the fields and
 * stamp `updated_at`, so a refused or repeated call leaves the time alone. The title and preview
 * getters derive their text from the messages when asked and store nothing. Reading JSON fills the
 * fields directly, without going through the changing methods.
 */
#include "domain/entities/conversation.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/logging.hpp"
#include "common/utf8.hpp"

namespace lanternix::domain {
namespace {

std::shared_ptr<spdlog::logger> conversation_log() {
    return common::logging::get("lanternix_lib::domain::entities::conversation");
}

// The cut comes before the trim, so leading blanks count towards the limit: "  Hello" cut to 3
// characters is "  H", which trims to "H".
std::string cut_and_trim(std::string_view text, std::size_t max_chars) {
    return std::string(common::utf8::trim(common::utf8::take_chars(text, max_chars)));
}

}  // namespace

Conversation Conversation::create(std::string id) {
    const auto now = common::now();
    Conversation c;
    c.id = std::move(id);
    c.created_at = now;
    c.updated_at = now;
    return c;
}

DomainResult<void> Conversation::add_message(Message message) {
    if (messages.size() >= kMaxConversationMessages) {
        return std::unexpected(DomainError::business_rule(
            fmt::format("Cannot add more than {} messages to a conversation", kMaxConversationMessages)));
    }
    // A linear scan over the ids; the limit check above keeps it to at most 999 comparisons.
    const bool duplicate =
        std::any_of(messages.begin(), messages.end(), [&](const Message& m) { return m.id == message.id; });
    if (duplicate) {
        return std::unexpected(
            DomainError::business_rule(fmt::format("Message with ID {} already exists", message.id)));
    }
    // Moved only here, because the duplicate check and its error text still read the message's id.
    messages.push_back(std::move(message));
    updated_at = common::now();
    return {};
}

void Conversation::lock_assistant() {
    // Returning early also keeps `updated_at` and avoids a second log line.
    if (assistant_locked) return;
    assistant_locked = true;
    updated_at = common::now();
    conversation_log()->info("Assistant locked for conversation {} with assistant_id: {}", id,
                             assistant_id ? fmt::format("Some(\"{}\")", *assistant_id) : std::string("None"));
}

DomainResult<void> Conversation::set_last_response_id(std::string_view response_id) {
    // Still a view into the caller's text; the member gets its own copy below.
    const auto trimmed = common::utf8::trim(response_id);
    if (trimmed.empty()) {
        return std::unexpected(DomainError::invalid_input("last_response_id", "Response ID cannot be empty"));
    }
    last_response_id = std::string(trimmed);
    updated_at = common::now();
    return {};
}

void Conversation::lock_for_deleted_assistant(std::string_view assistant_name) {
    // This flag is separate from `assistant_locked`, which this method neither reads nor changes.
    if (locked) return;
    locked = true;
    locked_reason = "Assistant deleted";
    deleted_assistant_name = std::string(assistant_name);
    updated_at = common::now();
    conversation_log()->info("Conversation {} locked due to assistant '{}' deletion", id, assistant_name);
}

void Conversation::set_title(std::string new_title) {
    title = std::move(new_title);
    updated_at = common::now();
}

void Conversation::set_user_title(std::string new_title) {
    // This call also stamps `updated_at`, so nothing more is needed here than the ownership flag.
    set_title(std::move(new_title));
    title_by_user = true;
}

std::optional<std::string> Conversation::get_title() const {
    // Tests presence, not content: a stored empty title is returned as it is and the messages are
    // not consulted.
    if (title) return *title;
    const auto first_user =
        std::find_if(messages.begin(), messages.end(), [](const Message& m) { return m.role == MessageRole::User; });
    if (first_user == messages.end()) return std::nullopt;
    // A first user message of blanks only gives an empty string, not nullopt; later user messages
    // are not tried.
    return cut_and_trim(first_user->content, kTitleChars);
}

std::optional<std::string> Conversation::get_last_message_preview() const {
    if (messages.empty()) return std::nullopt;
    // The last message counts whatever its role, unlike the title, which looks for a user message.
    return cut_and_trim(messages.back().content, kPreviewChars);
}

void to_json(nlohmann::ordered_json& j, const Conversation& c) {
    j = nlohmann::ordered_json::object();
    // An empty string is present and so is written; only an absent value drops its key.
    auto put_optional = [&j](const char* key, const std::optional<std::string>& value) {
        if (value) j[key] = *value;
    };
    j["id"] = c.id;
    put_optional("thread_id", c.thread_id);
    put_optional("last_response_id", c.last_response_id);
    put_optional("assistant_id", c.assistant_id);
    j["assistant_locked"] = c.assistant_locked;
    put_optional("title", c.title);
    // Written only when set, so that files of conversations without a title of the user's stay as
    // they always were.
    if (c.title_by_user) j["title_by_user"] = true;
    put_optional("summary", c.summary);
    j["locked"] = c.locked;
    put_optional("locked_reason", c.locked_reason);
    put_optional("deleted_assistant_name", c.deleted_assistant_name);
    j["messages"] = c.messages;
    j["created_at"] = common::format_json_time(c.created_at);
    j["updated_at"] = common::format_json_time(c.updated_at);
}

std::optional<common::json::Error> read_json(const common::json::Value& v, Conversation& out) {
    // Cleared first, so that a reused `out` cannot carry over old flags. For an array,
    // `title_by_user` is not read below at all, and this false is its final value.
    out.assistant_locked = false;
    out.title_by_user = false;
    out.locked = false;
    common::json::ObjectReader reader(v, "Conversation");
    reader.required("id", out.id)
        .optional("thread_id", out.thread_id)
        .optional("last_response_id", out.last_response_id)
        .optional("assistant_id", out.assistant_id)
        .defaulted("assistant_locked", out.assistant_locked)
        .optional("title", out.title)
        .optional("summary", out.summary)
        .defaulted("locked", out.locked)
        .optional("locked_reason", out.locked_reason)
        .optional("deleted_assistant_name", out.deleted_assistant_name)
        .required("messages", out.messages)
        .required("created_at", out.created_at)
        .required("updated_at", out.updated_at);
    // Files written before titles had an owner lack the member: their titles read as not the user's.
    // The sequence form keeps the thirteen members it always had.
    if (!v.is_array()) reader.defaulted("title_by_user", out.title_by_user);
    return reader.finish();
}

std::string to_file_text(const Conversation& c) {
    nlohmann::ordered_json j = c;
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Malformed text comes back as the error value, so callers must check the result before using the
// conversation.
std::expected<Conversation, common::json::Error> conversation_from_file_text(std::string_view text) {
    return common::json::read_text<Conversation>(text);
}

}  // namespace lanternix::domain
