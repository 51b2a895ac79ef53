#include "commands/auth.hpp"

#include <fmt/format.h>

#include "application/services/auth_application_service.hpp"
#include "commands/text_bounds.hpp"
#include "common/excerpt.hpp"
#include "common/logging.hpp"

namespace lanternix::commands {
namespace {

using application::dto::AuthResponseDto;
using application::dto::UserProfileDto;

std::shared_ptr<spdlog::logger> auth_log() { return common::logging::get("lanternix_lib::commands::auth"); }

// What the keychain's state is, in a notice: "is locked", or "did not take it (<why>)".
std::string keychain_state(const domain::KeychainLag& lag) {
    if (lag.kind == domain::KeychainLag::Kind::Locked) return "is locked";
    return fmt::format("did not take it ({})", lag.reason);
}

// What the user is told when neither the keychain nor the marker beside the data took a change: it
// stands in this run only, and what the user can do about it.
std::string cannot_stand(std::string_view what, const domain::KeychainLag& lag, std::string_view next_start) {
    return fmt::format(
        "{}, but this cannot be kept yet: the system keychain {} and the change cannot be recorded in the data "
        "folder either ({}). Unlock the keychain or free space in the data folder; until one of them takes it, {}. "
        "The app keeps trying.",
        what, keychain_state(lag), *lag.unmarked, next_start);
}

// The answer of a sign-in or registration: the profile, and what the user is told when the keychain
// did not take the sign-in in time. The marker voids what a locked keychain still holds: a start
// before it takes the sign-in signs nobody in (when the marker could not be written either, the
// answer says that a start may sign in the account that was signed in before).
AuthResponseDto signed_in(AccountContext& context, domain::UserProfile profile) {
    AuthResponseDto answer{UserProfileDto::from(std::move(profile)), std::nullopt};
    if (auto lag = context.auth_service().keychain_lag()) {
        if (lag->unmarked) {
            answer.keychain = cannot_stand("Signed in", *lag, "a start may sign in the account signed in before");
        } else if (lag->kind == domain::KeychainLag::Kind::Locked) {
            answer.keychain =
                "Signed in, but the system keychain is locked: the sign-in is kept for the next start once it is "
                "unlocked, and a start before that signs nobody in.";
        } else {
            answer.keychain = fmt::format(
                "Signed in, but the system keychain did not take the sign-in ({}): it is kept for the next start "
                "once the keychain answers.",
                lag->reason);
        }
    }
    return answer;
}

// A failure of the account service as the account commands answer it: with nobody signed in (the
// service finds no tokens), "User not authenticated", as every command that needs a sign-in says.
CommandError account_failure(ApplicationError error) {
    if (error.is<ApplicationError::ServiceNotInitialized>())
        return CommandError::unauthorized("User not authenticated");
    return CommandError(std::move(error));
}

}  // namespace

CommandResult<AuthResponseDto> login(AccountContext& context, std::string email, std::string password) {
    auth_log()->debug("[Auth:Command] login - attempt for {}", common::excerpt(email));
    auto profile = context.auth_service().login(std::move(email), std::move(password));
    if (!profile) return std::unexpected(CommandError(std::move(profile).error()));
    auth_log()->info("[Auth:Command] login - successful for user {}", profile->id);
    return signed_in(context, std::move(*profile));
}

CommandResult<AuthResponseDto> register_user(AccountContext& context, std::string email, std::string password,
                                             std::optional<std::string> name) {
    auth_log()->debug("[Auth:Command] register - attempt for {}", common::excerpt(email));
    auto profile = context.auth_service().register_user(std::move(email), std::move(password), std::move(name));
    if (!profile) {
        // The server may have made the account before it failed: registering again would be told
        // that the address is taken.
        const auto* infrastructure = profile.error().get_if<InfrastructureError>();
        if (const auto* unknown =
                infrastructure != nullptr ? infrastructure->get_if<InfrastructureError::OutcomeUnknown>() : nullptr) {
            return std::unexpected(CommandError::network(
                fmt::format("Registration may have succeeded: {}. The account may exist: sign in with this e-mail "
                            "address before registering again.",
                            common::excerpt(unknown->message, common::kMessageExcerptBytes)),
                false));
        }
        return std::unexpected(CommandError(std::move(profile).error()));
    }
    auth_log()->info("[Auth:Command] register - successful for user {}", profile->id);
    return signed_in(context, std::move(*profile));
}

CommandResult<std::optional<application::dto::KeychainNoticeDto>> logout(AccountContext& context) {
    auth_log()->debug("[Auth:Command] logout - invoked");
    // The account service ends the sign-in as the tokens go (at the container's door): nothing of it
    // is sent once the sign-out has answered but its own last words, and nothing of the user answers
    // afterwards. The keychain follows behind, and the user hears when it did not in time.
    if (auto done = context.auth_service().logout(); !done) {
        return std::unexpected(CommandError(std::move(done).error()));
    }
    auth_log()->info("[Auth:Command] logout - successful");
    if (auto lag = context.auth_service().keychain_lag()) {
        // "Signs nobody in meanwhile" only with the marker on disk.
        if (lag->unmarked) {
            return application::dto::KeychainNoticeDto{
                cannot_stand("Signed out", *lag, "the next start signs this account in again")};
        }
        if (lag->kind == domain::KeychainLag::Kind::Locked) {
            return application::dto::KeychainNoticeDto{
                "Signed out, but the system keychain is locked: the stored sign-in is removed once it is unlocked, "
                "and signs nobody in meanwhile."};
        }
        return application::dto::KeychainNoticeDto{fmt::format(
            "Signed out, but the system keychain did not take the sign-out ({}): the stored sign-in is removed once "
            "it answers, and signs nobody in meanwhile.",
            lag->reason)};
    }
    return std::optional<application::dto::KeychainNoticeDto>();
}

CommandResult<std::optional<UserProfileDto>> get_current_user(AccountContext& context) {
    auth_log()->debug("[Auth:Command] get_current_user - invoked");
    auto user = context.auth_service().get_current_user();
    if (!user) return std::unexpected(CommandError(std::move(user).error()));
    if (!*user) {
        auth_log()->debug("[Auth:Command] get_current_user - no user logged in");
        return std::optional<UserProfileDto>();
    }
    auth_log()->debug("[Auth:Command] get_current_user - user found: {}", (*user)->profile.id);
    auto profile = UserProfileDto::from(std::move((*user)->profile));
    if ((*user)->offline) profile.offline = true;
    return std::optional<UserProfileDto>(std::move(profile));
}

CommandResult<bool> is_authenticated(AccountContext& context) {
    // Somebody is signed in once the sign-in knows its account: not while another account's sign-in
    // is on its way, after it failed, after a clearing of the user context or a refusal, whatever
    // tokens the keychain still holds.
    const bool answer = context.require_account().has_value();
    auth_log()->debug("[Auth:Command] is_authenticated - result: {}", answer);
    return answer;
}

CommandResult<std::optional<application::dto::KeychainNoticeDto>> refresh_tokens(AccountContext& context) {
    auth_log()->debug("[Auth:Command] refresh_tokens - invoked");
    if (auto done = context.auth_service().refresh_tokens(); !done) {
        return std::unexpected(account_failure(std::move(done).error()));
    }
    auth_log()->info("[Auth:Command] refresh_tokens - successful");
    // The renewed set holds the only refresh token that works from now on: the user hears when the
    // keychain did not take it (a start before it does signs nobody in).
    if (auto lag = context.auth_service().keychain_lag()) {
        if (lag->unmarked) {
            return application::dto::KeychainNoticeDto{
                cannot_stand("Renewed", *lag, "a start may try the spent sign-in and sign nobody in")};
        }
        if (lag->kind == domain::KeychainLag::Kind::Locked) {
            return application::dto::KeychainNoticeDto{
                "Renewed, but the system keychain is locked: the renewed sign-in is kept for the next start once it "
                "is unlocked, and a start before that signs nobody in."};
        }
        return application::dto::KeychainNoticeDto{fmt::format(
            "Renewed, but the system keychain did not take the renewed sign-in ({}): it is kept for the next start "
            "once the keychain answers, and a start before that signs nobody in.",
            lag->reason)};
    }
    return std::optional<application::dto::KeychainNoticeDto>();
}

CommandResult<UserProfileDto> update_profile(AccountContext& context, std::optional<std::string> name,
                                             std::optional<std::string> email) {
    // Nobody signed in (or another account's sign-in on its way): the stored tokens change nothing.
    if (auto account = context.require_account(); !account) return std::unexpected(std::move(account).error());
    auto profile = context.auth_service().update_profile(std::move(name), std::move(email));
    if (!profile) return std::unexpected(account_failure(std::move(profile).error()));
    return UserProfileDto::from(std::move(*profile));
}

CommandResult<void> change_password(AccountContext& context, std::string current_password, std::string new_password) {
    if (auto account = context.require_account(); !account) return std::unexpected(std::move(account).error());
    if (auto done = context.auth_service().change_password(std::move(current_password), std::move(new_password));
        !done) {
        return std::unexpected(account_failure(std::move(done).error()));
    }
    return {};
}

CommandResult<void> forgot_password(AccountContext& context, std::string email) {
    auth_log()->debug("[Auth:Command] forgot_password - attempt for {}", common::excerpt(email));
    if (auto done = context.auth_service().forgot_password(std::move(email)); !done) {
        return std::unexpected(CommandError(std::move(done).error()));
    }
    auth_log()->info("[Auth:Command] forgot_password - request sent");
    return {};
}

CommandResult<void> clear_user_caches(AccountContext& context) {
    auth_log()->debug("[Auth:Command] clear_user_caches - invoked");
    if (auto cleared = context.clear_creation_sessions(); !cleared) {
        return std::unexpected(
            CommandError::internal(fmt::format("Failed to clear creation sessions: {}", cleared.error().display())));
    }
    auth_log()->info("[Auth:Command] clear_user_caches - all caches cleared");
    return {};
}

CommandResult<void> clear_user_context(AccountContext& context) {
    auth_log()->debug("[Auth:Command] clear_user_context - invoked");
    if (auto cleared = context.clear_user_context(); !cleared) {
        return std::unexpected(
            CommandError::internal(fmt::format("Failed to clear user context: {}", cleared.error().display())));
    }
    auth_log()->info("[Auth:Command] clear_user_context - user context cleared");
    return {};
}

CommandResult<void> switch_user_context(AccountContext& context, std::string user_id) {
    auth_log()->debug("[Auth:Command] switch_user_context - invoked for user: {}", user_id);
    if (auto switched = context.switch_user_context(user_id); !switched) {
        // Only the signed-in account's own library opens.
        if (const auto* refused = switched.error().get_if<InfrastructureError::AuthenticationRequired>()) {
            return std::unexpected(CommandError::unauthorized(refused->message));
        }
        // An id that cannot name a folder ("", ".", "..", "a/b") is the caller's to correct.
        if (switched.error().is<InfrastructureError::Validation>()) {
            return std::unexpected(CommandError(std::move(switched).error()));
        }
        return std::unexpected(
            CommandError::internal(fmt::format("Failed to switch user context: {}", switched.error().display())));
    }
    auth_log()->info("[Auth:Command] switch_user_context - switched to user: {}", user_id);
    return {};
}

void register_auth_commands(lib::CommandRegistry& registry) {
    // Account fields past their limits are refused before anything is sent, and the answer stays
    // small: an address is quoted by its start, a password only measured.
    registry.add<&change_password>("change_password", "currentPassword", "newPassword")
        .waits_on_network()
        .bounded("currentPassword", kPassword)
        .bounded("newPassword", kPassword);
    registry.add<&clear_user_caches>("clear_user_caches").any_sign_in();
    registry.add<&clear_user_context>("clear_user_context").signs_out();
    registry.add<&forgot_password>("forgot_password", "email")
        .any_sign_in()
        .waits_on_network()
        .bounded("email", kEmail);
    registry.add<&get_current_user>("get_current_user").any_sign_in().waits_on_network();
    registry.add<&is_authenticated>("is_authenticated").any_sign_in();
    registry.add<&login>("login", "email", "password")
        .opens_sign_in()
        .bounded("email", kEmail)
        .bounded("password", kPassword);
    registry.add<&logout>("logout").signs_out();
    registry.add<&refresh_tokens>("refresh_tokens").any_sign_in().waits_on_network();
    registry.add<&register_user>("register", "email", "password", "name")
        .opens_sign_in()
        .bounded("email", kEmail)
        .bounded("password", kPassword)
        .bounded("name", kAccountName);
    registry.add<&switch_user_context>("switch_user_context", "userId").at_the_door().bounded("userId", kId);
    registry.add<&update_profile>("update_profile", "name", "email")
        .changes(lib::ItemKind::Profile)
        .waits_on_network()
        .bounded("email", kEmail)
        .bounded("name", kAccountName);
}

}  // namespace lanternix::commands
