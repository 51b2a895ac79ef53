#include "commands/account_fields.hpp"

#include <fmt/format.h>

#include "common/excerpt.hpp"

namespace lanternix::commands {
namespace {

CommandError too_long(std::string_view field, std::size_t limit, std::string_view got) {
    return CommandError::validation(
        fmt::format("Invalid length for {}: expected at most {} bytes, got {}", field, limit, got), std::string(field));
}

}  // namespace

std::optional<CommandError> refused_account_fields(const AccountFields& fields) {
    if (fields.email && fields.email->size() > kMaxEmailBytes) {
        return too_long("email", kMaxEmailBytes, common::quoted_excerpt(*fields.email, "`"));
    }
    if (fields.password && fields.password->size() > kMaxPasswordBytes) {
        return too_long("password", kMaxPasswordBytes, fmt::format("{} bytes", fields.password->size()));
    }
    if (fields.name && fields.name->size() > kMaxAccountNameBytes) {
        return too_long("name", kMaxAccountNameBytes, common::quoted_excerpt(*fields.name, "`"));
    }
    return std::nullopt;
}

}  // namespace lanternix::commands
