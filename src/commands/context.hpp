#pragma once
// What the commands ask of the core. Each feature's commands declare the narrow context they use
// (its services, factories and checks) as an interface deriving from `SignInState`; the composition
// root implements it and registers it as the commands' shared state "container". A command file
// therefore includes only its own context and what that names.

#include <string>
#include <string_view>

#include "error.hpp"

namespace lanternix::commands {

// Who is signed in. Shared between threads: any command may ask at any time.
class SignInState {
public:
    // The name under which commands take their context.
    static constexpr std::string_view kStateName = "container";

    virtual ~SignInState() = default;

    // The signed-in user's id, or the Unauthorized error "User not authenticated".
    [[nodiscard]] virtual CommandResult<std::string> require_auth() const = 0;
    [[nodiscard]] virtual bool is_user_authenticated() const = 0;
};

}  // namespace lanternix::commands
