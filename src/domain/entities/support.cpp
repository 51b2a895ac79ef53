/*
 * Builds a message by positional initialization, so the values must follow the order of
 * SupportMessage's members.
 */
#include "domain/entities/support.hpp"

namespace lanternix::domain {

SupportMessage SupportMessage::create(std::string id, std::string session_id, MessageRole role,
                                      std::string_view content) {
    return SupportMessage{std::move(id), std::move(session_id), role, std::string(content), common::now()};
}

}  // namespace lanternix::domain
