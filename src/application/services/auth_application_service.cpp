#include "application/services/auth_application_service.hpp"

#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "common/sign_in.hpp"
#include "common/utf8.hpp"
#include "domain/entities/unicode_case.hpp"
#include "infrastructure/auth/token_renewal_gate.hpp"

namespace lanternix::application {
namespace {

using infrastructure::auth::is_unauthorized;

std::shared_ptr<spdlog::logger> auth_application_service_log() {
    static auto logger = common::logging::get("lanternix_lib::application::services::auth_application_service");
    return logger;
}

ApplicationError not_signed_in() { return ApplicationError(ApplicationError::ServiceNotInitialized{"Authentication"}); }

}  // namespace

std::string normalize_email(std::string_view email) { return domain::to_lower_full(common::utf8::trim(email)); }

struct AuthApplicationService::Renewal {
    enum class Kind {
        Renewed,    // `tokens` is the set now stored
        Refused,    // the backend refused the refresh token; the refused set was cleared
        SignedOut,  // no token set was stored any more when the turn came
        Failed,     // the renewal failed otherwise (`error`); the stored set is unchanged
    };
    Kind kind = Kind::Failed;
    domain::AuthTokens tokens;
    std::optional<InfrastructureError> error;
};

AuthApplicationService::AuthApplicationService(std::shared_ptr<domain::AuthService> account_client,
                                               std::shared_ptr<domain::TokenRepository> token_repository,
                                               std::shared_ptr<infrastructure::auth::TokenRenewalGate> gate)
    : account_client_(std::move(account_client)),
      token_repository_(std::move(token_repository)),
      gate_(std::move(gate)) {}

AppResult<domain::UserProfile> AuthApplicationService::login(std::string email, std::string password) {
    std::string normalized = normalize_email(email);
    auth_application_service_log()->info("[Auth:Service] Login attempt for {}", common::excerpt(normalized));
    auto session = account_client_->login(std::move(normalized), std::move(password));
    if (!session) return std::unexpected(ApplicationError(std::move(session.error())));
    if (auto saved = store_new_account(session->tokens, session->profile.id); !saved) {
        auth_application_service_log()->error("[Auth:Service] Failed to save tokens after login: {}",
                                              saved.error().display());
        return std::unexpected(std::move(saved.error()));
    }
    auth_application_service_log()->info("[Auth:Service] Login successful for user {}", session->profile.id);
    return std::move(session->profile);
}

AppResult<domain::UserProfile> AuthApplicationService::register_user(std::string email, std::string password,
                                                                     std::optional<std::string> name) {
    std::string normalized = normalize_email(email);
    auth_application_service_log()->info("[Auth:Service] Registration attempt for {}", common::excerpt(normalized));
    auto session = account_client_->register_user(std::move(normalized), std::move(password), std::move(name));
    if (!session) return std::unexpected(ApplicationError(std::move(session.error())));
    if (auto saved = store_new_account(session->tokens, session->profile.id); !saved) {
        auth_application_service_log()->error("[Auth:Service] Failed to save tokens after registration: {}",
                                              saved.error().display());
        return std::unexpected(std::move(saved.error()));
    }
    auth_application_service_log()->info("[Auth:Service] Registration successful for user {}", session->profile.id);
    return std::move(session->profile);
}

AppResult<void> AuthApplicationService::store_new_account(const domain::AuthTokens& tokens,
                                                          const std::string& account) {
    const auto store = [&] { return token_repository_->save_tokens(tokens); };
    if (door_ == nullptr) {
        const auto storing = gate_->lock_store();
        if (auto saved = store(); !saved) return std::unexpected(ApplicationError(std::move(saved.error())));
        return {};
    }
    auto begun = door_->begin_account(account, store);
    // A sign-out or another sign-in came first: this one is over before it began.
    if (!begun) return std::unexpected(ApplicationError(InfrastructureError::cancelled()));
    if (!*begun) return std::unexpected(ApplicationError(std::move(begun->error())));
    return {};
}

void AuthApplicationService::confirm(const std::string& account) const {
    if (door_ != nullptr) door_->confirm_account(account);
}

AppResult<void> AuthApplicationService::logout() {
    auth_application_service_log()->info("[Auth:Service] Logout attempt");
    auto stored = token_repository_->get_tokens();
    SignInDoor::Ending ending;
    InfraResult<void> cleared;
    if (stored) {
        // The tokens go as the sign-in ends, so that nothing of it or after it finds them.
        ending.change_tokens = [&] { cleared = token_repository_->clear_tokens(); };
        ending.last_token = *stored ? std::optional<std::string>((*stored)->access_token) : std::nullopt;
    }
    if (stored && *stored) {
        // The notice is the ended sign-in's own last word, with its own token.
        ending.last_words = [client = account_client_, token = (*stored)->access_token] {
            if (auto told = client->logout(token)) {
                auth_application_service_log()->info("[Auth:Service] Backend notified of logout");
            } else {
                auth_application_service_log()->warn("[Auth:Service] Failed to notify backend of logout: {}",
                                                     told.error().display());
            }
        };
    }
    if (door_ != nullptr) {
        door_->end_sign_in(std::move(ending));
    } else {
        {
            const auto storing = gate_->lock_store();
            if (ending.change_tokens) ending.change_tokens();
        }
        if (ending.last_words) ending.last_words();
    }
    if (!stored) return std::unexpected(ApplicationError(std::move(stored.error())));
    if (!cleared) return std::unexpected(ApplicationError(std::move(cleared.error())));
    auth_application_service_log()->info("[Auth:Service] Logout successful (local tokens cleared)");
    return {};
}

AppResult<AuthApplicationService::Renewal> AuthApplicationService::renew(const domain::AuthTokens& seen) {
    const auto turn = gate_->wait_turn();
    if (!turn) return Renewal{Renewal::Kind::Failed, {}, InfrastructureError::cancelled()};
    auto stored = token_repository_->get_tokens();
    if (!stored) return std::unexpected(ApplicationError(std::move(stored.error())));
    if (!*stored) return Renewal{Renewal::Kind::SignedOut, {}, std::nullopt};
    if ((*stored)->access_token != seen.access_token || (*stored)->refresh_token != seen.refresh_token) {
        // Renewed (or signed in anew) by someone else while this call waited: the stored set is
        // the current one, and its refresh token must not be spent a second time.
        auth_application_service_log()->info("[Auth:Service] Tokens were renewed meanwhile, using the stored tokens");
        return Renewal{Renewal::Kind::Renewed, std::move(**stored), std::nullopt};
    }

    const std::string refresh_token = (*stored)->refresh_token;
    auto fresh = account_client_->refresh_tokens(refresh_token);
    if (!fresh) {
        if (!is_unauthorized(fresh.error())) return Renewal{Renewal::Kind::Failed, {}, std::move(fresh.error())};
        // Only the refused set goes; its clearing failing changes nothing for the caller.
        (void)gate_->clear_refused(*token_repository_, refresh_token);
        return Renewal{Renewal::Kind::Refused, {}, std::nullopt};
    }
    // A renewal is the work of the sign-in it was made for: nothing is stored once that has ended.
    auto saved = gate_->store_renewed(*token_repository_, refresh_token, *fresh);
    if (!saved) return std::unexpected(ApplicationError(std::move(saved.error())));
    if (!*saved) return Renewal{Renewal::Kind::Failed, {}, InfrastructureError::cancelled()};
    gate_->record_renewal();
    return Renewal{Renewal::Kind::Renewed, std::move(*fresh), std::nullopt};
}

AppResult<std::optional<domain::UserProfile>> AuthApplicationService::get_current_user() {
    auth_application_service_log()->info("[Auth:Service] get_current_user - fetching profile");
    auto stored = token_repository_->get_tokens();
    if (!stored) return std::unexpected(ApplicationError(std::move(stored.error())));
    if (!*stored) {
        auth_application_service_log()->info("[Auth:Service] No stored tokens - user not logged in");
        return std::optional<domain::UserProfile>();
    }
    const domain::AuthTokens tokens = std::move(**stored);

    auto profile = account_client_->get_current_user(tokens.access_token);
    if (profile) {
        auth_application_service_log()->info("[Auth:Service] Current user retrieved: {}", profile->id);
        confirm(profile->id);
        return std::optional<domain::UserProfile>(std::move(*profile));
    }
    if (!is_unauthorized(profile.error())) {
        auth_application_service_log()->error("[Auth:Service] Failed to fetch current user: {}",
                                              profile.error().display());
        return std::unexpected(ApplicationError(std::move(profile.error())));
    }

    auth_application_service_log()->info("[Auth:Service] Access token expired, attempting refresh");
    auto renewal = renew(tokens);
    if (!renewal) return std::unexpected(std::move(renewal.error()));
    switch (renewal->kind) {
        case Renewal::Kind::SignedOut:
            auth_application_service_log()->info("[Auth:Service] No stored tokens - user not logged in");
            return std::optional<domain::UserProfile>();
        case Renewal::Kind::Refused:
            auth_application_service_log()->warn(
                "[Auth:Service] Refresh token expired, clearing tokens - user must re-login");
            return std::optional<domain::UserProfile>();
        case Renewal::Kind::Failed:
            auth_application_service_log()->error("[Auth:Service] Token refresh failed: {}", renewal->error->display());
            return std::unexpected(ApplicationError(std::move(*renewal->error)));
        case Renewal::Kind::Renewed: break;
    }

    auth_application_service_log()->info("[Auth:Service] Token refresh successful, retrying get_current_user");
    auto retry = account_client_->get_current_user(renewal->tokens.access_token);
    if (retry) {
        auth_application_service_log()->info("[Auth:Service] Retry successful, user: {}", retry->id);
        confirm(retry->id);
        return std::optional<domain::UserProfile>(std::move(*retry));
    }
    auth_application_service_log()->error("[Auth:Service] Retry failed after refresh: {}", retry.error().display());
    if (!is_unauthorized(retry.error())) {
        // A transient fault: the renewed tokens stay, and the caller sees the failure.
        return std::unexpected(ApplicationError(std::move(retry.error())));
    }
    if (const auto turn = gate_->wait_turn()) {
        (void)gate_->clear_refused(*token_repository_, renewal->tokens.refresh_token);
    }
    return std::optional<domain::UserProfile>();
}

AppResult<void> AuthApplicationService::refresh_tokens() {
    auth_application_service_log()->info("[Auth:Service] Refresh tokens");
    auto stored = token_repository_->get_tokens();
    if (!stored) return std::unexpected(ApplicationError(std::move(stored.error())));
    if (!*stored) {
        auth_application_service_log()->warn("[Auth:Service] No stored tokens to refresh");
        return std::unexpected(not_signed_in());
    }

    auto renewal = renew(**stored);
    if (!renewal) return std::unexpected(std::move(renewal.error()));
    switch (renewal->kind) {
        case Renewal::Kind::SignedOut:
            auth_application_service_log()->warn("[Auth:Service] No stored tokens to refresh");
            return std::unexpected(not_signed_in());
        case Renewal::Kind::Refused:
            auth_application_service_log()->warn("[Auth:Service] Refresh token invalid/expired - clearing tokens");
            return std::unexpected(ApplicationError(
                ApplicationError::ServiceNotInitialized{"Refresh token expired - please login again"}));
        case Renewal::Kind::Failed:
            auth_application_service_log()->error("[Auth:Service] Failed to refresh tokens: {}",
                                                  renewal->error->display());
            return std::unexpected(ApplicationError(std::move(*renewal->error)));
        case Renewal::Kind::Renewed: break;
    }
    auth_application_service_log()->info("[Auth:Service] Tokens refreshed successfully");
    return {};
}

AppResult<domain::UserProfile> AuthApplicationService::update_profile(std::optional<std::string> name,
                                                                      std::optional<std::string> email) {
    auth_application_service_log()->info("[Auth:Service] Update profile");
    auto stored = token_repository_->get_tokens();
    if (!stored) return std::unexpected(ApplicationError(std::move(stored.error())));
    if (!*stored) {
        auth_application_service_log()->warn("[Auth:Service] No stored tokens - user not logged in");
        return std::unexpected(not_signed_in());
    }
    if (email) email = normalize_email(*email);
    auto profile = account_client_->update_profile((*stored)->access_token, std::move(name), std::move(email));
    if (!profile) return std::unexpected(ApplicationError(std::move(profile.error())));
    auth_application_service_log()->info("[Auth:Service] Profile updated successfully: {}", profile->id);
    return std::move(*profile);
}

AppResult<void> AuthApplicationService::change_password(std::string current_password, std::string new_password) {
    auth_application_service_log()->info("[Auth:Service] Change password");
    auto stored = token_repository_->get_tokens();
    if (!stored) return std::unexpected(ApplicationError(std::move(stored.error())));
    if (!*stored) {
        auth_application_service_log()->warn("[Auth:Service] No stored tokens - user not logged in");
        return std::unexpected(not_signed_in());
    }
    auto changed =
        account_client_->change_password((*stored)->access_token, std::move(current_password), std::move(new_password));
    if (!changed) return std::unexpected(ApplicationError(std::move(changed.error())));
    auth_application_service_log()->info("[Auth:Service] Password changed successfully");
    return {};
}

AppResult<void> AuthApplicationService::forgot_password(std::string email) {
    std::string normalized = normalize_email(email);
    auth_application_service_log()->info("[Auth:Service] Forgot password request for {}", common::excerpt(normalized));
    auto sent = account_client_->forgot_password(std::move(normalized));
    if (!sent) return std::unexpected(ApplicationError(std::move(sent.error())));
    auth_application_service_log()->info("[Auth:Service] Forgot password request sent successfully");
    return {};
}

AppResult<bool> AuthApplicationService::is_authenticated() {
    auto stored = token_repository_->has_tokens();
    if (!stored) return std::unexpected(ApplicationError(std::move(stored.error())));
    return *stored;
}

}  // namespace lanternix::application
