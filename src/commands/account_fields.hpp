#pragma once
// Limits on the account fields that the account commands send to the backend (`register`, `login`,
// `update_profile`, `change_password`, `forgot_password`), checked at the top of a body before anything is sent or
// logged. A field past its limit is refused with a Validation error that names the field, the limit
// and the length, and quotes the value by its first 200 bytes (a password is never quoted, only
// measured):
//
//     if (auto refused = refused_account_fields({.email = email, .password = password, .name = name}))
//         return std::unexpected(std::move(*refused));

#include <cstddef>
#include <optional>
#include <string_view>

#include "error.hpp"

namespace lanternix::commands {

// An e-mail address: 254 bytes, the longest address a mail server takes (a path of 256 bytes with
// its angle brackets).
inline constexpr std::size_t kMaxEmailBytes = 254;
// A password: 256 bytes, room for 64 characters of any script (four bytes each at most).
inline constexpr std::size_t kMaxPasswordBytes = 256;
// A person's name on the account: 100 bytes, as every name in the library.
inline constexpr std::size_t kMaxAccountNameBytes = 100;

// The fields a command takes; one not given is not checked. The two passwords of a password change
// have the password's limit.
struct AccountFields {
    std::optional<std::string_view> email = std::nullopt;
    std::optional<std::string_view> password = std::nullopt;
    std::optional<std::string_view> current_password = std::nullopt;
    std::optional<std::string_view> new_password = std::nullopt;
    std::optional<std::string_view> name = std::nullopt;
};

// The Validation error of the first field past its limit, in the order of `AccountFields`:
// "Invalid length for email: expected at most 254 bytes, got `abc…` (1048576 bytes)", for a
// password "… got 1048576 bytes"; or nothing.
[[nodiscard]] std::optional<CommandError> refused_account_fields(const AccountFields& fields);

}  // namespace lanternix::commands
