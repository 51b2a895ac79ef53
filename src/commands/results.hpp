#pragma once
// How command bodies turn a service's answer into theirs: the value converted into the record the
// interface receives, or the service's failure converted into its CommandError.

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/context.hpp"
#include "error.hpp"

namespace lanternix::commands {

// The value through `convert`, or the failure.
template <class T, class Convert>
auto respond(AppResult<T>&& result, Convert&& convert) -> CommandResult<std::invoke_result_t<Convert, T&&>> {
    if (!result) return std::unexpected(CommandError(std::move(result).error()));
    return std::forward<Convert>(convert)(std::move(*result));
}

// The value unchanged, or the failure.
template <class T>
CommandResult<T> respond(AppResult<T>&& result) {
    if (!result) return std::unexpected(CommandError(std::move(result).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

namespace detail {
// An element of `Items` as `convert` gets it: moved out of a container that is handed over, read
// from one that is not.
template <class Items>
using ElementOf =
    std::conditional_t<std::is_rvalue_reference_v<Items&&> && !std::is_const_v<std::remove_reference_t<Items>>,
                       typename std::remove_cvref_t<Items>::value_type&&,
                       const typename std::remove_cvref_t<Items>::value_type&>;
}  // namespace detail

// Every element through `convert`, in order.
template <class Convert>
auto each(Convert convert) {
    return [convert](auto&& items) {
        using Element = detail::ElementOf<decltype(items)>;
        using Out = std::invoke_result_t<Convert, Element>;
        std::vector<Out> out;
        out.reserve(items.size());
        for (auto& item : items) out.push_back(convert(static_cast<Element>(item)));
        return out;
    };
}

// A present value through `convert`; nothing stays nothing.
template <class Convert>
auto if_present(Convert convert) {
    return [convert](auto&& value) {
        using Element = detail::ElementOf<decltype(value)>;
        using Out = std::invoke_result_t<Convert, Element>;
        return value ? std::optional<Out>(convert(static_cast<Element>(*value))) : std::optional<Out>();
    };
}

// The answer of local work that the end of its sign-in (a sign-out, another account's sign-in, the
// quit) stopped where it stood: an import, its reading or check, a write waiting for the database.
// "Request cancelled", of the kind of a request whose user is no longer signed in: no failure of the
// network, nor of the stores, nor of what the caller sent.
inline CommandError local_work_cancelled() { return CommandError::unauthorized("Request cancelled"); }

// The Unauthorized error while nobody is signed in: the first check of every command that changes
// stored data.
inline std::optional<CommandError> refused_signed_out(const SignInState& context) {
    auto user = context.require_auth();
    if (user) return std::nullopt;
    return std::move(user).error();
}

}  // namespace lanternix::commands
