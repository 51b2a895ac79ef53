#include "application/services/auth_application_service.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include "common/command_time.hpp"
#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "common/sign_in.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "domain/entities/unicode_case.hpp"
#include "infrastructure/auth/token_renewal_gate.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::application {
namespace {

using infrastructure::auth::is_unauthorized;

std::shared_ptr<spdlog::logger> auth_application_service_log() {
    static auto logger = common::logging::get("lanternix_lib::application::services::auth_application_service");
    return logger;
}

ApplicationError not_signed_in() { return ApplicationError(ApplicationError::ServiceNotInitialized{"Authentication"}); }

// The answer of a call after the server refused the stored sign-in, which has ended with it: what
// every road says of it (the backend's own refusal where it gave a code, an account suspended or a
// token revoked, else a sign-in that expired).
ApplicationError sign_in_refused(const std::optional<InfrastructureError>& refusal) {
    return ApplicationError(infrastructure::http::refusal_told(refusal));
}

// A renewal the caller stopped waiting for at the end of its command's time: it goes on, and what it
// answers is kept for the sign-in.
ApplicationError renewal_still_out() {
    return ApplicationError(InfrastructureError::network(
        "the sign-in could not be renewed: " +
        infrastructure::http::server_took_too_long("no answer within what was left of the command's time; the "
                                                   "renewal goes on, and the sign-in keeps what it answers")));
}

}  // namespace

std::string normalize_email(std::string_view email) { return domain::to_lower_full(common::utf8::trim(email)); }

struct AuthApplicationService::Renewal {
    enum class Kind {
        Renewed,    // `tokens` is the set now stored
        Refused,    // the backend refused the sign-in (`error`); the refused set was cleared and its
                    // sign-in ended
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
    if (auto saved = store_new_account(session->tokens, session->profile); !saved) {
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
    if (auto saved = store_new_account(session->tokens, session->profile); !saved) {
        auth_application_service_log()->error("[Auth:Service] Failed to save tokens after registration: {}",
                                              saved.error().display());
        return std::unexpected(std::move(saved.error()));
    }
    auth_application_service_log()->info("[Auth:Service] Registration successful for user {}", session->profile.id);
    return std::move(session->profile);
}

AppResult<void> AuthApplicationService::store_new_account(const domain::AuthTokens& tokens,
                                                          const domain::UserProfile& profile) {
    // The profile goes beside the tokens, a convenience for a start without the backend.
    const auto store = [&]() -> InfraResult<void> { return token_repository_->save_sign_in(tokens, profile); };
    if (door_ == nullptr) {
        const auto storing = gate_->lock_store();
        if (auto saved = store(); !saved) return std::unexpected(ApplicationError(std::move(saved.error())));
        return {};
    }
    auto begun = door_->begin_account(profile.id, store);
    // A sign-out or another sign-in came first: this one is over before it began.
    if (!begun) return std::unexpected(ApplicationError(InfrastructureError::cancelled()));
    if (!*begun) return std::unexpected(ApplicationError(std::move(begun->error())));
    return {};
}

bool AuthApplicationService::confirm(const domain::UserProfile& profile, bool keep) const {
    const auto keep_profile = [&] {
        if (!keep) return;
        auto kept = token_repository_->get_account();
        if (kept && *kept && **kept == profile) return;
        if (auto saved = token_repository_->save_account(profile); !saved) {
            auth_application_service_log()->warn("[Auth:Service] The account could not be kept beside its tokens: {}",
                                                 saved.error().display());
        }
    };
    if (door_ == nullptr) {
        keep_profile();
        return true;
    }
    return door_->confirm_account(profile.id, keep_profile);
}

AppResult<void> AuthApplicationService::logout() {
    auth_application_service_log()->info("[Auth:Service] Logout attempt");
    // The notice is the ended sign-in's own last word, with its own token: the one its farewell
    // carries.
    auto notify = [client = account_client_] {
        const auto& farewell = common::current_sign_in();
        if (farewell == nullptr || !farewell->fixed_token()) return;
        if (auto told = client->logout(*farewell->fixed_token())) {
            auth_application_service_log()->info("[Auth:Service] Backend notified of logout");
        } else {
            auth_application_service_log()->warn("[Auth:Service] Failed to notify backend of logout: {}",
                                                 told.error().display());
        }
    };
    InfraResult<void> cleared;
    if (door_ != nullptr) {
        // The tokens go as the sign-in ends, so that nothing of it or after it finds them. The store
        // changes its copy at once and the keychain follows: the sign-out never waits for it.
        SignInDoor::Ending ending;
        ending.change_tokens = [&] { cleared = token_repository_->clear_tokens(); };
        ending.last_words = std::move(notify);
        door_->end_sign_in(std::move(ending));
    } else {
        auto stored = token_repository_->get_tokens();
        if (!stored) return std::unexpected(ApplicationError(std::move(stored.error())));
        {
            const auto storing = gate_->lock_store();
            cleared = token_repository_->clear_tokens();
        }
        if (*stored) {
            const common::SignInScope farewell(common::SignIn::fixed((*stored)->access_token));
            notify();
        }
    }
    if (!cleared) return std::unexpected(ApplicationError(std::move(cleared.error())));
    auth_application_service_log()->info("[Auth:Service] Logout successful (local tokens cleared)");
    return {};
}

std::optional<domain::KeychainLag> AuthApplicationService::keychain_lag() const {
    auto lag = token_repository_->wait_kept(keychain_wait_);
    if (lag) {
        auth_application_service_log()->warn("[Auth:Service] The keychain has not taken the sign-in: {}", lag->reason);
    }
    return lag;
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
        if (!infrastructure::auth::refuses_sign_in(fresh.error())) {
            return Renewal{Renewal::Kind::Failed, {}, std::move(fresh.error())};
        }
        auth_application_service_log()->warn("[Auth:Service] The server refused the sign-in at its renewal: {}",
                                             fresh.error().display());
        // Only the refused set goes, and the sign-in that holds it ends; its clearing failing
        // changes nothing for the caller.
        (void)gate_->clear_refused(*token_repository_, refresh_token, fresh.error());
        return Renewal{Renewal::Kind::Refused, {}, std::move(fresh.error())};
    }
    // A renewal is the work of the sign-in it was made for: nothing is stored once that has ended.
    auto saved = gate_->store_renewed(*token_repository_, refresh_token, *fresh);
    if (!saved) return std::unexpected(ApplicationError(std::move(saved.error())));
    if (!*saved) return Renewal{Renewal::Kind::Failed, {}, InfrastructureError::cancelled()};
    gate_->record_renewal();
    return Renewal{Renewal::Kind::Renewed, std::move(*fresh), std::nullopt};
}

namespace {

// A failure that says nothing of the stored sign-in (callers have set the refusals apart): the
// backend cannot be reached or cannot serve now (no connection, a time-out, a connection it ended, an
// answer of something on the way, an unreadable, 5xx or 429 answer), or answered with a code that
// is not a refusal of the sign-in (a gateway's 403 "AccessDenied", a 404 "NOT_FOUND").
bool says_nothing_of_the_sign_in(const InfrastructureError& error) {
    return error.get_if<InfrastructureError::NetworkRequest>() != nullptr ||
           error.get_if<InfrastructureError::OutcomeUnknown>() != nullptr ||
           error.get_if<InfrastructureError::HttpError>() != nullptr ||
           error.get_if<InfrastructureError::ApiResponse>() != nullptr;
}

// The failure in the server's words: an answer whose body is the backend's error document says its
// code and message ("HTTP error 404: NOT_FOUND: no such route"), never the document itself.
InfrastructureError in_server_words(InfrastructureError error) {
    auto* http = error.get_if<InfrastructureError::HttpError>();
    if (http == nullptr) return error;
    auto parsed = common::json::parse(http->message);
    const common::json::Value* detail = parsed && parsed->is_object() ? parsed->find("error") : nullptr;
    if (detail == nullptr || !detail->is_object()) return error;
    const common::json::Value* code = detail->find("code");
    const common::json::Value* message = detail->find("message");
    std::string words;
    if (code != nullptr && code->is_string()) words = code->string;
    if (message != nullptr && message->is_string()) words += (words.empty() ? "" : ": ") + message->string;
    if (words.empty()) return error;
    return InfrastructureError::http(http->status, std::move(words));
}

}  // namespace

std::optional<CurrentUser> AuthApplicationService::offline_answer(const std::optional<domain::UserProfile>& kept,
                                                                  const InfrastructureError& error,
                                                                  bool gave_up) const {
    if (!kept) return std::nullopt;
    // Waiting for the backend was given up here, not by the sign-in's end.
    const bool cut_short = gave_up && !common::sign_in_ended() &&
                           error.get_if<InfrastructureError::Cancelled>() != nullptr;
    if (!cut_short && !says_nothing_of_the_sign_in(error)) return std::nullopt;
    if (!confirm(*kept, false)) return std::nullopt;
    auth_application_service_log()->warn("[Auth:Service] The server cannot be reached ({}): signed in offline as {}",
                                         cut_short ? std::string("no answer yet") : in_server_words(error).display(),
                                         kept->id);
    return CurrentUser{*kept, true};
}

std::optional<std::chrono::steady_clock::time_point> AuthApplicationService::command_deadline() const {
    const auto& command = common::current_command_time();
    if (!command) return std::nullopt;
    return command->deadline(request_timeout_, infrastructure::http::ClientOptions{}.retry_window);
}

std::optional<AppResult<AuthApplicationService::Renewal>> AuthApplicationService::renew_within(
    const domain::AuthTokens& seen, std::stop_token give_up,
    std::optional<std::chrono::steady_clock::time_point> until) {
    if (!give_up.stop_possible() && !until) return renew(seen);
    // The renewal goes on where the caller stops waiting: a renewal the server may have carried out
    // is never cut off (its answer holds the only refresh token that then works). It stores what it
    // gets while its sign-in lasts, and ends with it.
    struct Pending {
        std::mutex mutex;
        std::condition_variable_any done;
        std::optional<AppResult<Renewal>> result;
    };
    auto pending = std::make_shared<Pending>();
    renewals_.spawn([this, pending, sign_in = common::current_sign_in(), seen](std::stop_token) {
        const common::SignInScope scope(sign_in);
        auto result = renew(seen);
        {
            std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
        }
        pending->done.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    const auto answered = [&] { return pending->result.has_value(); };
    if (until) {
        pending->done.wait_until(lock, give_up, *until, answered);
    } else {
        pending->done.wait(lock, give_up, answered);
    }
    if (!pending->result) return std::nullopt;
    return std::move(*pending->result);
}

AppResult<std::optional<CurrentUser>> AuthApplicationService::get_current_user() {
    auth_application_service_log()->info("[Auth:Service] get_current_user - fetching profile");
    if (const auto& sign_in = common::current_sign_in(); sign_in != nullptr && sign_in->is_fixed()) {
        // Another account's sign-in is on its way: the tokens stored now are not its own.
        auth_application_service_log()->info("[Auth:Service] A sign-in is in progress - no user yet");
        return std::optional<CurrentUser>();
    }
    auto stored = token_repository_->get_tokens();
    if (!stored) return std::unexpected(ApplicationError(std::move(stored.error())));
    if (!*stored) {
        auth_application_service_log()->info("[Auth:Service] No stored tokens - user not logged in");
        return std::optional<CurrentUser>();
    }
    const domain::AuthTokens tokens = std::move(**stored);
    std::optional<domain::UserProfile> kept;
    if (auto read = token_repository_->get_account()) {
        kept = std::move(*read);
    } else {
        auth_application_service_log()->warn("[Auth:Service] The kept account cannot be read: {}",
                                             read.error().display());
    }

    // With an account kept, the backend has `offline_after_` for all of it (the profile, the renewal
    // it needs and the profile again) before the user is signed in without it; without one, each
    // request has its whole time.
    std::stop_source give_up;
    std::optional<std::jthread> timer;
    if (kept) {
        timer.emplace([&give_up, wait = offline_after_](std::stop_token done) {
            if (infrastructure::http::wait_with_stop(wait, done)) give_up.request_stop();
        });
    }
    const std::stop_token waiting = kept ? give_up.get_token() : std::stop_token{};
    const auto offline = [&](const InfrastructureError& error) {
        return offline_answer(kept, error, give_up.stop_requested());
    };

    auto profile = account_client_->get_current_user(tokens.access_token, waiting);
    if (profile) {
        auth_application_service_log()->info("[Auth:Service] Current user retrieved: {}", profile->id);
        confirm(*profile, true);
        return std::optional<CurrentUser>(CurrentUser{std::move(*profile), false});
    }
    if (!infrastructure::auth::refuses_sign_in(profile.error())) {
        if (auto answer = offline(profile.error())) return answer;
        InfrastructureError failed = in_server_words(std::move(profile.error()));
        auth_application_service_log()->error("[Auth:Service] Failed to fetch current user: {}", failed.display());
        return std::unexpected(ApplicationError(std::move(failed)));
    }
    if (!is_unauthorized(profile.error())) {
        // The backend refused the sign-in itself (an account suspended): no renewal changes that.
        auth_application_service_log()->warn("[Auth:Service] The server refused the stored sign-in: {}",
                                             profile.error().display());
        (void)gate_->clear_refused(*token_repository_, tokens.refresh_token, profile.error());
        return std::unexpected(sign_in_refused(profile.error()));
    }

    auth_application_service_log()->info("[Auth:Service] Access token expired, attempting refresh");
    auto renewal = renew_within(tokens, waiting);
    if (!renewal) {
        // No answer within the start's wait: the kept account answers, and the renewal goes on.
        if (auto answer = offline(InfrastructureError::cancelled())) return answer;
        return std::unexpected(ApplicationError(InfrastructureError::cancelled()));
    }
    if (!*renewal) return std::unexpected(std::move(renewal->error()));
    switch ((*renewal)->kind) {
        case Renewal::Kind::SignedOut:
            auth_application_service_log()->info("[Auth:Service] No stored tokens - user not logged in");
            return std::optional<CurrentUser>();
        case Renewal::Kind::Refused:
            auth_application_service_log()->warn("[Auth:Service] The sign-in was refused at its renewal - user must "
                                                 "re-login");
            if (is_unauthorized(*(*renewal)->error)) return std::optional<CurrentUser>();
            return std::unexpected(sign_in_refused((*renewal)->error));
        case Renewal::Kind::Failed:
            if (auto answer = offline(*(*renewal)->error)) return answer;
            auth_application_service_log()->error("[Auth:Service] Token refresh failed: {}",
                                                  (*renewal)->error->display());
            return std::unexpected(ApplicationError(infrastructure::auth::renewal_failed(*(*renewal)->error)));
        case Renewal::Kind::Renewed: break;
    }

    auth_application_service_log()->info("[Auth:Service] Token refresh successful, retrying get_current_user");
    const domain::AuthTokens renewed = (*renewal)->tokens;
    auto retry = account_client_->get_current_user(renewed.access_token, waiting);
    if (retry) {
        auth_application_service_log()->info("[Auth:Service] Retry successful, user: {}", retry->id);
        confirm(*retry, true);
        return std::optional<CurrentUser>(CurrentUser{std::move(*retry), false});
    }
    auth_application_service_log()->error("[Auth:Service] Retry failed after refresh: {}", retry.error().display());
    if (!infrastructure::auth::refuses_sign_in(retry.error())) {
        // A transient fault: the renewed tokens stay, and the caller sees the failure.
        if (auto answer = offline(retry.error())) return answer;
        return std::unexpected(ApplicationError(in_server_words(std::move(retry.error()))));
    }
    // Refused with a token just renewed: the sign-in itself is refused.
    if (const auto turn = gate_->wait_turn()) {
        (void)gate_->clear_refused(*token_repository_, renewed.refresh_token, retry.error());
    }
    if (is_unauthorized(retry.error())) return std::optional<CurrentUser>();
    return std::unexpected(sign_in_refused(retry.error()));
}

AppResult<void> AuthApplicationService::refresh_tokens() {
    auth_application_service_log()->info("[Auth:Service] Refresh tokens");
    if (const auto& sign_in = common::current_sign_in(); sign_in != nullptr && sign_in->is_fixed()) {
        // The stored tokens are not this sign-in's: spending their refresh token would leave their
        // account without any.
        auth_application_service_log()->warn("[Auth:Service] A sign-in is in progress - nothing to refresh");
        return std::unexpected(not_signed_in());
    }
    auto stored = token_repository_->get_tokens();
    if (!stored) return std::unexpected(ApplicationError(std::move(stored.error())));
    if (!*stored) {
        auth_application_service_log()->warn("[Auth:Service] No stored tokens to refresh");
        return std::unexpected(not_signed_in());
    }

    // The renewal is the sign-in's: the command stops waiting for it at its end, and it goes on.
    auto waited = renew_within(**stored, {}, command_deadline());
    if (!waited) return std::unexpected(renewal_still_out());
    auto& renewal = *waited;
    if (!renewal) return std::unexpected(std::move(renewal.error()));
    switch (renewal->kind) {
        case Renewal::Kind::SignedOut:
            auth_application_service_log()->warn("[Auth:Service] No stored tokens to refresh");
            return std::unexpected(not_signed_in());
        case Renewal::Kind::Refused:
            // Said as every road says it: the sign-in has ended.
            auth_application_service_log()->warn("[Auth:Service] Refresh token invalid/expired - clearing tokens");
            return std::unexpected(sign_in_refused(renewal->error));
        case Renewal::Kind::Failed:
            auth_application_service_log()->error("[Auth:Service] Failed to refresh tokens: {}",
                                                  renewal->error->display());
            return std::unexpected(ApplicationError(infrastructure::auth::renewal_failed(*renewal->error)));
        case Renewal::Kind::Renewed: break;
    }
    auth_application_service_log()->info("[Auth:Service] Tokens refreshed successfully");
    return {};
}

template <class T>
AppResult<T> AuthApplicationService::with_access_token(const std::function<InfraResult<T>(const std::string&)>& call) {
    auto stored = token_repository_->get_tokens();
    if (!stored) return std::unexpected(ApplicationError(std::move(stored.error())));
    if (!*stored) {
        auth_application_service_log()->warn("[Auth:Service] No stored tokens - user not logged in");
        return std::unexpected(not_signed_in());
    }
    auto first = call((*stored)->access_token);
    // A 401 refuses the access token and nothing else: the request was not carried out.
    const auto answer = [](InfraResult<T>&& done) -> AppResult<T> {
        if (!done) return std::unexpected(ApplicationError(std::move(done.error())));
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*done);
        }
    };
    if (first || !is_unauthorized(first.error())) return answer(std::move(first));
    auth_application_service_log()->info("[Auth:Service] Access token refused, renewing it once");
    auto waited = renew_within(**stored, {}, command_deadline());
    if (!waited) return std::unexpected(renewal_still_out());
    auto& renewal = *waited;
    if (!renewal) return std::unexpected(std::move(renewal.error()));
    switch (renewal->kind) {
        case Renewal::Kind::SignedOut: return std::unexpected(not_signed_in());
        case Renewal::Kind::Refused: return std::unexpected(sign_in_refused(renewal->error));
        case Renewal::Kind::Failed:
            return std::unexpected(ApplicationError(infrastructure::auth::renewal_failed(*renewal->error)));
        case Renewal::Kind::Renewed: break;
    }
    auto second = call(renewal->tokens.access_token);
    if (!second && is_unauthorized(second.error())) {
        // Refused with a token just renewed: the sign-in itself is refused.
        if (const auto turn = gate_->wait_turn()) {
            (void)gate_->clear_refused(*token_repository_, renewal->tokens.refresh_token, second.error());
        }
        return std::unexpected(sign_in_refused(std::nullopt));
    }
    return answer(std::move(second));
}

AppResult<domain::UserProfile> AuthApplicationService::update_profile(std::optional<std::string> name,
                                                                      std::optional<std::string> email) {
    auth_application_service_log()->info("[Auth:Service] Update profile");
    if (email) email = normalize_email(*email);
    auto profile = with_access_token<domain::UserProfile>([&](const std::string& access) {
        return account_client_->update_profile(access, name, email);
    });
    if (!profile) return profile;
    auth_application_service_log()->info("[Auth:Service] Profile updated successfully: {}", profile->id);
    return profile;
}

AppResult<void> AuthApplicationService::change_password(std::string current_password, std::string new_password) {
    auth_application_service_log()->info("[Auth:Service] Change password");
    auto changed = with_access_token<void>([&](const std::string& access) {
        return account_client_->change_password(access, current_password, new_password);
    });
    if (!changed) return changed;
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
