/*
 * Holds an account request's texts against their byte limits and turns the first one over its
 * limit into a validation error.
 */
#include "commands/account_fields.hpp"

#include <fmt/format.h>

#include "common/excerpt.hpp"

namespace lanternix::commands {
namespace {

CommandError too_long(std::string_view field, std::size_t limit, std::string_view got) {
    return CommandError::validation(
        fmt::format("Invalid length for {}: expected at most {} bytes, got {}", field, limit, got), std::string(field));
}

// The error of a field longer than `limit`, quoting its value or (a secret) only measuring it.
std::optional<CommandError> refused_field(std::string_view field, const std::optional<std::string_view>& value,
                                          std::size_t limit, bool secret) {
    // An absent field passes, as does one exactly at the limit. The size is in bytes, not
    // characters: under a limit of 10, five two-byte characters pass and a sixth is refused.
    if (!value || value->size() <= limit) return std::nullopt;
    // A secret of 300 bytes yields "got 300 bytes", so its text never enters the error.
    return too_long(field, limit,
                    secret ? fmt::format("{} bytes", value->size()) : common::quoted_excerpt(*value, "`"));
}

}  // namespace

std::optional<CommandError> refused_account_fields(const AccountFields& fields) {
    struct Field {
        std::string_view name;
        // Refers to the caller's value, so the table must not outlive `fields`.
        const std::optional<std::string_view>& value;
        std::size_t limit;
        bool secret;
    };
    const Field checked[] = {
        {"email", fields.email, kMaxEmailBytes, false},
        {"password", fields.password, kMaxPasswordBytes, true},
        {"current_password", fields.current_password, kMaxPasswordBytes, true},
        {"new_password", fields.new_password, kMaxPasswordBytes, true},
        {"name", fields.name, kMaxAccountNameBytes, false},
    };
    // Table order decides the answer: with email and password both too long, only email is
    // reported.
    for (const Field& field : checked) {
        if (auto refused = refused_field(field.name, field.value, field.limit, field.secret)) return refused;
    }
    return std::nullopt;
}

}  // namespace lanternix::commands
