#include "domain/entities/message.hpp"

#include <array>

#include "common/ids.hpp"
#include "common/utf8.hpp"
#include "domain/entities/json_enum.hpp"

namespace lanternix::domain {
namespace {

constexpr std::array<std::pair<std::string_view, MessageRole>, 3> kRoles{{
    {"user", MessageRole::User},
    {"assistant", MessageRole::Assistant},
    {"system", MessageRole::System},
}};

// The trimmed content; blank content is refused, and so is content over the limit when one is given.
DomainResult<std::string> checked_content(std::string_view content, std::optional<std::size_t> max_bytes) {
    const auto trimmed = common::utf8::trim(content);
    if (trimmed.empty()) {
        return std::unexpected(
            DomainError::invalid_input("content", "Message content cannot be empty or only whitespace"));
    }
    if (max_bytes && trimmed.size() > *max_bytes) {
        return std::unexpected(DomainError::invalid_length("content", 1, *max_bytes, trimmed.size()));
    }
    return std::string(trimmed);
}

}  // namespace

std::string_view to_string(MessageRole role) {
    switch (role) {
        case MessageRole::User: return "user";
        case MessageRole::Assistant: return "assistant";
        case MessageRole::System: return "system";
    }
    return "user";
}

DomainResult<Message> Message::create(MessageRole role, std::string_view content) {
    auto text = checked_content(content, kMaxMessageContentBytes);
    if (!text) return std::unexpected(std::move(text.error()));
    return Message{common::new_ulid(), role, std::move(*text), common::now(), {}};
}

DomainResult<Message> Message::with_id(std::string id, MessageRole role, std::string_view content) {
    // The model's answer is kept whole: the limit guards what the user sends, not what comes back.
    auto text = checked_content(content, std::nullopt);
    if (!text) return std::unexpected(std::move(text.error()));
    return Message{std::move(id), role, std::move(*text), common::now(), {}};
}

void to_json(nlohmann::ordered_json& j, MessageRole role) { j = std::string(to_string(role)); }

void to_json(nlohmann::ordered_json& j, const Message& m) {
    j = nlohmann::ordered_json::object();
    j["id"] = m.id;
    j["role"] = std::string(to_string(m.role));
    j["content"] = m.content;
    j["timestamp"] = common::format_json_time(m.timestamp);
    if (!m.failed_tools.empty()) j["failed_tools"] = m.failed_tools;
}

std::optional<common::json::Error> read_json(const common::json::Value& v, MessageRole& out) {
    return read_enum_text(v, kRoles, out);
}

std::optional<common::json::Error> read_json(const common::json::Value& v, Message& out) {
    common::json::ObjectReader reader(v, "Message");
    reader.required("id", out.id)
        .required("role", out.role)
        .required("content", out.content)
        .required("timestamp", out.timestamp);
    // The failed tools are a member of the object form only, which leaves them out when there are
    // none: the array form keeps its four values, and a message stored before reads as it did.
    std::optional<std::vector<std::string>> failed;
    if (!v.is_array()) reader.optional("failed_tools", failed);
    if (auto error = reader.finish()) return error;
    out.failed_tools = std::move(failed).value_or(std::vector<std::string>{});
    return std::nullopt;
}

}  // namespace lanternix::domain
