#include "infrastructure/http/auth_middleware.hpp"

#include <algorithm>

#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "common/sign_in.hpp"
#include "infrastructure/http/resilient_client.hpp"
#include "infrastructure/http/url.hpp"

namespace lanternix::infrastructure::http {
namespace {

std::shared_ptr<spdlog::logger> auth_middleware_log() {
    static auto logger = common::logging::get("lanternix_lib::infrastructure::http::auth_middleware");
    return logger;
}

enum class Decision { Bypass, Protected, PlainHttp };

// The refusal of a request whose sign-in has ended.
RequestError for_ended_sign_in() { return RequestError{RequestError::Kind::Cancelled, "request cancelled"}; }

RequestError no_token() {
    return RequestError::middleware("Authentication required: no token available. Please log in.");
}

}  // namespace

AuthMiddleware::AuthMiddleware(std::shared_ptr<domain::TokenProvider> token_provider,
                               std::vector<std::string> protected_hosts, AuthMiddlewareOptions options)
    : token_provider_(std::move(token_provider)), protected_hosts_(std::move(protected_hosts)), options_(options) {}

namespace {

Decision decide(std::string_view url, const std::vector<std::string>& hosts, const AuthMiddlewareOptions& options) {
    auto parsed = parse_url(url);
    if (!parsed) return Decision::Bypass;
    const std::string key = parsed->host_key();
    const bool listed =
        std::any_of(hosts.begin(), hosts.end(), [&](const std::string& h) { return h == key || h == parsed->host; });
    if (!listed) return Decision::Bypass;
    if (parsed->scheme == "https") return Decision::Protected;
    if (options.allow_loopback_http && parsed->scheme == "http" && is_loopback_host(parsed->host)) {
        return Decision::Protected;
    }
    return Decision::PlainHttp;
}

}  // namespace

bool AuthMiddleware::requires_auth(std::string_view url) const {
    return decide(url, protected_hosts_, options_) == Decision::Protected;
}

void AuthMiddleware::add_auth_header(HttpRequest& request, std::string_view token) {
    std::string value = "Bearer ";
    value.append(token);
    if (!is_valid_header_value(value)) return;
    request.set_header("Authorization", std::move(value));
}

RequestResult AuthMiddleware::handle(HttpRequest request, Extensions& extensions, const Next& next) const {
    const std::string url = request.url;
    // The URL may carry a caller's long value (a search text, a cursor): its start is logged.
    const std::string quoted = common::excerpt(url);
    auth_middleware_log()->debug("[Auth:Middleware] Request to {} - checking auth requirement", quoted);

    switch (decide(url, protected_hosts_, options_)) {
        case Decision::Bypass:
            auth_middleware_log()->debug("[Auth:Middleware] URL {} does not require auth, bypassing", quoted);
            return next.run(std::move(request), extensions);
        case Decision::PlainHttp:
            auth_middleware_log()->warn(
                "[Auth:Middleware] URL {} is a protected host over plain http, sending it without the token", quoted);
            return next.run(std::move(request), extensions);
        case Decision::Protected: break;
    }

    auth_middleware_log()->debug("[Auth:Middleware] URL {} requires auth", quoted);
    if (common::sign_in_ended()) return std::unexpected(for_ended_sign_in());
    if (const auto& sign_in = common::current_sign_in(); sign_in != nullptr && sign_in->is_fixed()) {
        // Work with credentials of its own (what an ended sign-in still sends) carries them as they
        // stand: the keychain belongs to whoever signs in next, and a refused token is not renewed.
        if (!sign_in->fixed_token()) return std::unexpected(no_token());
        add_auth_header(request, *sign_in->fixed_token());
        return next.run(std::move(request), extensions);
    }
    auto token = token_provider_->get_access_token();
    // A renewal ahead of expiry that the server refused has ended the sign-in: said as such.
    if (!token) {
        if (const auto* refused = token.error().get_if<domain::TokenProviderError::RefreshTokenExpired>()) {
            return std::unexpected(RequestError::sign_in_refused(refused->told ? *refused->told : refusal_told({})));
        }
    }
    // Read while the sign-in lasted, the token is its own; read after, it may be the next one's.
    if (common::sign_in_ended()) return std::unexpected(for_ended_sign_in());
    if (!token) {
        const std::string text = token.error().display();
        auth_middleware_log()->error("[Auth:Middleware] Failed to get token: {}", text);
        return std::unexpected(RequestError::middleware("Failed to get authentication token: " + text));
    }
    if (!*token) {
        auth_middleware_log()->warn("[Auth:Middleware] No token available for authenticated request to {}", quoted);
        return std::unexpected(no_token());
    }
    auth_middleware_log()->debug("[Auth:Middleware] Token retrieved, adding Bearer header");

    // The request as it was before the header, for a resend with a renewed token.
    HttpRequest copy = request;
    add_auth_header(request, **token);
    auto first = next.run(std::move(request), extensions);
    if (!first || first->status() != 401) return first;
    {
        // A 401 that is not the backend's (a proxy's or a gateway's on the way) says nothing of the
        // token: no renewal, and the answer goes back as it came, to be told as the network's.
        const HeaderList headers = first->headers();
        auto body = first->read_text();
        if (!body) return std::unexpected(std::move(body.error()));
        if (ResilientHttpClient::network_answered(401, *body, headers)) {
            auth_middleware_log()->warn("[Auth:Middleware] A 401 from {} that is not the server's: no renewal", quoted);
            return HttpResponse::from_string(401, headers, std::move(*body));
        }
    }

    if (common::sign_in_ended()) return std::unexpected(for_ended_sign_in());
    auth_middleware_log()->info("[Auth:Middleware] Received 401 from {}, attempting token refresh", quoted);
    auto renewed = token_provider_->refresh_access_token();
    if (!renewed) {
        if (const auto* refused = renewed.error().get_if<domain::TokenProviderError::RefreshTokenExpired>()) {
            // The server refused the sign-in, which has ended with it: told as every road tells it,
            // never as the 401 that asked for the renewal.
            auth_middleware_log()->warn(
                "[Auth:Middleware] The server refused the sign-in at its renewal - user must re-login");
            return std::unexpected(RequestError::sign_in_refused(refused->told ? *refused->told : refusal_told({})));
        }
    }
    // A renewal that the sign-in's end cut short is no refusal of the credentials.
    if (common::sign_in_ended()) return std::unexpected(for_ended_sign_in());
    if (!renewed) {
        auth_middleware_log()->error("[Auth:Middleware] Token refresh failed: {}", renewed.error().display());
        // The server's delay or trouble at the renewal (or none stored any more): told as it
        // happened, never as the 401 that asked for the renewal.
        if (const auto* network = renewed.error().get_if<domain::TokenProviderError::Network>()) {
            return std::unexpected(RequestError::middleware(network->message));
        }
        // Nothing stored any more, or the keychain unreadable: said as before a first send.
        if (renewed.error().get_if<domain::TokenProviderError::NoTokens>() != nullptr) {
            return std::unexpected(no_token());
        }
        return std::unexpected(
            RequestError::middleware("Failed to get authentication token: " + renewed.error().display()));
    }
    auth_middleware_log()->info("[Auth:Middleware] Token refreshed successfully, retrying request to {}", quoted);
    // The first answer is dropped unread before the resend.
    first = std::unexpected(RequestError{});
    add_auth_header(copy, *renewed);
    Extensions fresh;
    auto second = next.run(std::move(copy), fresh);
    if (!second || second->status() != 401) {
        if (second) auth_middleware_log()->info("[Auth:Middleware] Retry successful");
        return second;
    }
    // Refused with a token just renewed: the sign-in itself is refused, when the answer is the
    // server's own (a page that something on the way answered with says nothing of the sign-in).
    const HeaderList headers = second->headers();
    auto body = second->read_text();
    if (!body) return std::unexpected(std::move(body.error()));
    if (ResilientHttpClient::network_answered(401, *body, headers)) {
        return HttpResponse::from_string(401, headers, std::move(*body));
    }
    if (common::sign_in_ended()) return std::unexpected(for_ended_sign_in());
    auth_middleware_log()->warn("[Auth:Middleware] The server refused a token just renewed: the sign-in ends");
    const auto refused = token_provider_->refused_after_renewal(
        *renewed, InfrastructureError::api(401, "Authentication failed: " + *body));
    const auto* told = refused.get_if<domain::TokenProviderError::RefreshTokenExpired>();
    return std::unexpected(
        RequestError::sign_in_refused(told != nullptr && told->told ? *told->told : refusal_told({})));
}

InfrastructureError refusal_told(const std::optional<InfrastructureError>& refusal) {
    const auto unauthorized = [](const InfrastructureError& error) {
        if (const auto* http = error.get_if<InfrastructureError::HttpError>()) return http->status == 401;
        if (const auto* api = error.get_if<InfrastructureError::ApiResponse>()) return api->status == 401;
        return false;
    };
    InfrastructureError told = refusal && !unauthorized(*refusal)
                                   ? *refusal
                                   : InfrastructureError(InfrastructureError::TokenRefreshFailed{
                                         "the server no longer accepts this sign-in"});
    if (const auto& sign_in = common::current_sign_in(); sign_in != nullptr && sign_in->ended()) {
        if (auto recorded = sign_in->refusal(); recorded && !recorded->unkept.empty()) {
            return refusal_with_note(std::move(told), recorded->unkept);
        }
    }
    return told;
}

InfrastructureError refusal_with_note(InfrastructureError told, std::string_view unkept) {
    if (unkept.empty()) return told;
    if (const auto* expired = told.get_if<InfrastructureError::TokenRefreshFailed>()) {
        return InfrastructureError(
            InfrastructureError::TokenRefreshFailed{expired->message + "; " + std::string(unkept)});
    }
    if (const auto* api = told.get_if<InfrastructureError::ApiResponse>()) {
        return InfrastructureError::api(api->status, api->message + "; " + std::string(unkept));
    }
    return told;
}

}  // namespace lanternix::infrastructure::http
