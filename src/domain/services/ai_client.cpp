/*
 * Packs a completion's response id and answer into one string and unpacks it again, for channels
 * that carry only text.
 */
#include "domain/services/ai_client.hpp"

namespace lanternix::domain {

std::string complete_message_text(const StreamItem::Completion& completion) {
    std::string out;
    out.reserve(kCompleteMessagePrefix.size() + completion.response_id.size() + 1 + completion.text.size());
    out += kCompleteMessagePrefix;
    out += completion.response_id;
    out += ':';
    out += completion.text;
    return out;
}

std::optional<StreamItem::Completion> parse_complete_message_text(std::string_view text) {
    if (!text.starts_with(kCompleteMessagePrefix)) return std::nullopt;
    text.remove_prefix(kCompleteMessagePrefix.size());
    // After the prefix, "r1:a:b" gives the id "r1" and the text "a:b"; later colons stay in the
    // answer.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return StreamItem::Completion{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

}  // namespace lanternix::domain
