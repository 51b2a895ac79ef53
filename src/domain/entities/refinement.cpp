/*
 * Implements the refinement chat's messages and sessions: length checks, change hashes, growth of
 * the message list and JSON. Messages are built only after a check that depends on the role, then
 * hashed over their id, role, content and time. Adding a message to a session trims the list,
 * stamps the update time and rehashes, in that order. The content check and both hash functions
 * are free functions, so other kinds of session can share them.
 */
#include "domain/entities/refinement.hpp"

#include <array>

#include "common/ids.hpp"
#include "common/siphash.hpp"
#include "domain/entities/json_enum.hpp"
#include "domain/entities/unicode_case.hpp"

namespace lanternix::domain {
namespace {

// Used for reading JSON. The texts must match those of to_string, or a role written by to_json
// could not be read back.
constexpr std::array<std::pair<std::string_view, RefinementRole>, 3> kRefinementRoles{{
    {"user", RefinementRole::User},
    {"assistant", RefinementRole::Assistant},
    {"system", RefinementRole::System},
}};

}  // namespace

// The text also goes into the message hash, so changing a spelling here changes the hashes as well
// as the JSON.
std::string_view to_string(RefinementRole role) {
    switch (role) {
        case RefinementRole::User: return "user";
        case RefinementRole::Assistant: return "assistant";
        case RefinementRole::System: return "system";
    }
    // Reached only by a value outside the enum. Leaving default out of the switch lets compilers
    // warn when a new role has no case.
    return "user";
}

// Has no error result, unlike the JSON reader: an empty or unknown text simply becomes User, and
// its message then falls under the length limit.
RefinementRole refinement_role_from_str(std::string_view text) {
    const auto lower = to_lower_full(text);
    if (lower == "assistant") return RefinementRole::Assistant;
    if (lower == "system") return RefinementRole::System;
    return RefinementRole::User;
}

DomainResult<void> check_session_message_content(std::string_view content) {
    // Exactly 100,000 bytes still pass. Empty content passes too, which is why the error names no
    // minimum.
    if (content.size() > kMaxSessionMessageBytes) {
        return std::unexpected(
            DomainError::invalid_length("content", std::nullopt, kMaxSessionMessageBytes, content.size()));
    }
    return {};
}

DomainResult<void> check_session_message_content(RefinementRole role, std::string_view content) {
    // Returns before the size is looked at; the other roles go on to the overload without a role.
    if (role == RefinementRole::Assistant) return {};
    return check_session_message_content(content);
}

std::string generate_session_message_hash(std::string_view id, RefinementRole role, std::string_view content,
                                          common::Timestamp timestamp) {
    common::ChangeHasher h;
    // The role is hashed as text, not as its enum number, so reordering the enum leaves hashes
    // unchanged. The order of the calls must stay as it is.
    h.text(id).text(to_string(role)).text(content).time(timestamp);
    return h.hex();
}

// Messages are not part of this hash; a change to them shows only through the update time, which
// must therefore be stamped before hashing.
std::string generate_session_hash(std::string_view id, std::string_view owner_id, common::Timestamp updated_at) {
    common::ChangeHasher h;
    h.text(id).text(owner_id).time(updated_at);
    return h.hex();
}

DomainResult<RefinementMessage> RefinementMessage::create(RefinementRole role, std::string content) {
    return with_id(common::new_ulid(), role, std::move(content));
}

DomainResult<RefinementMessage> RefinementMessage::with_id(std::string id, RefinementRole role, std::string content) {
    if (auto ok = check_session_message_content(role, content); !ok) return std::unexpected(std::move(ok.error()));
    const auto timestamp = common::now();
    // Must be computed before the return line, which moves id and content away. The single
    // timestamp goes into both the hash and the message, so the two agree.
    auto hash = generate_change_hash(id, role, content, timestamp);
    return RefinementMessage{std::move(id), role, std::move(content), timestamp, std::move(hash)};
}

DomainResult<RefinementMessage> RefinementMessage::reconstruct(std::string id, RefinementRole role, std::string content,
                                                               common::Timestamp timestamp, std::string change_hash) {
    // The limit applies to stored messages as well, so an overlong user or system message gives an
    // error here instead of a message.
    if (auto ok = check_session_message_content(role, content); !ok) return std::unexpected(std::move(ok.error()));
    return RefinementMessage{std::move(id), role, std::move(content), timestamp, std::move(change_hash)};
}

std::string RefinementMessage::generate_change_hash(std::string_view id, RefinementRole role, std::string_view content,
                                                    common::Timestamp timestamp) {
    return generate_session_message_hash(id, role, content, timestamp);
}

RefinementSession RefinementSession::create(std::string prompt_id) {
    // Read once, so the creation time, the update time and the time in the hash are identical.
    const auto now = common::now();
    RefinementSession s;
    s.id = "session_" + common::new_uuid_v4();
    s.prompt_id = std::move(prompt_id);
    s.created_at = now;
    s.updated_at = now;
    // Uses the member because the prompt_id parameter has been moved from.
    s.change_hash = generate_change_hash(s.id, s.prompt_id, now);
    return s;
}

void RefinementSession::add_message(RefinementMessage message) {
    // With 100 messages held, 100 - 100 + 1 = 1 is dropped before the new one is added. A list of
    // 105 loses 6, leaving 99, and ends at 100 as well.
    append_keeping_newest(messages, std::move(message));
    updated_at = common::now();
    change_hash = generate_change_hash(id, prompt_id, updated_at);
}

std::string RefinementSession::generate_change_hash(std::string_view id, std::string_view prompt_id,
                                                    common::Timestamp updated_at) {
    return generate_session_hash(id, prompt_id, updated_at);
}

void to_json(nlohmann::ordered_json& j, RefinementRole role) { j = std::string(to_string(role)); }

void to_json(nlohmann::ordered_json& j, const RefinementMessage& m) {
    j = nlohmann::ordered_json::object();
    j["id"] = m.id;
    j["role"] = std::string(to_string(m.role));
    j["content"] = m.content;
    j["timestamp"] = common::format_json_time(m.timestamp);
    j["change_hash"] = m.change_hash;
}

void to_json(nlohmann::ordered_json& j, const RefinementSession& s) {
    j = nlohmann::ordered_json::object();
    j["id"] = s.id;
    j["prompt_id"] = s.prompt_id;
    // Each element is converted by the RefinementMessage overload above.
    j["messages"] = s.messages;
    j["created_at"] = common::format_json_time(s.created_at);
    j["updated_at"] = common::format_json_time(s.updated_at);
    // Written as null when there is no response id, so the key is present in every session.
    j["last_response_id"] = s.last_response_id ? nlohmann::ordered_json(*s.last_response_id) : nullptr;
    j["change_hash"] = s.change_hash;
}

std::optional<common::json::Error> read_json(const common::json::Value& v, RefinementRole& out) {
    return read_enum_text(v, kRefinementRoles, out);
}

std::optional<common::json::Error> read_json(const common::json::Value& v, RefinementMessage& out) {
    return common::json::ObjectReader(v, "RefinementMessage")
        .required("id", out.id)
        .required("role", out.role)
        .required("content", out.content)
        .required("timestamp", out.timestamp)
        .required("change_hash", out.change_hash)
        .finish();
}

// Takes the message list at whatever length it has; the cap of 100 is applied at the next
// add_message. The hash is read, not recomputed.
std::optional<common::json::Error> read_json(const common::json::Value& v, RefinementSession& out) {
    return common::json::ObjectReader(v, "RefinementSession")
        .required("id", out.id)
        .required("prompt_id", out.prompt_id)
        .required("messages", out.messages)
        .required("created_at", out.created_at)
        .required("updated_at", out.updated_at)
        .optional("last_response_id", out.last_response_id)
        .required("change_hash", out.change_hash)
        .finish();
}

}  // namespace lanternix::domain
