#pragma once
// Puts the signed-in user's access token on requests to the protected hosts, and after a 401
// answer renews the token once and sends the request once more.
//
// A protected host is one whose host key ("host" or "host:port" when the URL names a non-default
// port) or bare host equals an entry of the list, byte for byte. The token only travels over
// https: a protected host reached over plain http gets no token, unless the host is a loopback
// address and the middleware was built to allow that (test set-ups on 127.0.0.1).
//
// The token is the one of the sign-in the request is made for (common/sign_in.hpp): every change of
// the stored tokens to another account ends the sign-in before it, so a token read while the
// request's sign-in lasted, as the checks before and after reading it show, is that sign-in's. A
// request whose sign-in has ended gets no token and is not sent, nor sent again after a renewal; it
// fails as cancelled. A request of a sign-in with a fixed token (what an ended sign-in still sends)
// carries that token or none and nothing else: no keychain read, no renewal after a 401.
//
// A refusal of the sign-in (its renewal refused, or a 401 from the server to a token just renewed)
// ends it, whoever meets it: the token provider hands the refusal to the token store's renewal gate,
// the one place that ends a refused sign-in. The request then fails with what the refusal is told as
// on every road (`refusal_told`), never as a 401 of its own.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/services/token_provider.hpp"
#include "error.hpp"
#include "infrastructure/http/middleware.hpp"

namespace lanternix::infrastructure::http {

struct AuthMiddlewareOptions {
    // Let the token travel over plain http to loopback hosts.
    bool allow_loopback_http = false;
};

// What a refusal of the stored sign-in is told as, on every road and as the account page tells it:
// the backend's own refusal where it gave its code (a 403 "TOKEN_REVOKED:Token revoked"), else a
// sign-in that expired ("Session expired: the server no longer accepts this sign-in. Please log in
// again."). Nothing given: the latter. On the thread of the sign-in that the refusal ended, whose end
// cannot be kept yet (neither the keychain nor the data folder took it), that is said too, after the
// refusal's words.
InfrastructureError refusal_told(const std::optional<InfrastructureError>& refusal);
// The refusal's words with `unkept` after them ("...; this sign-out cannot be kept yet: ...").
InfrastructureError refusal_with_note(InfrastructureError told, std::string_view unkept);

class AuthMiddleware final : public Middleware {
public:
    AuthMiddleware(std::shared_ptr<domain::TokenProvider> token_provider, std::vector<std::string> protected_hosts,
                   AuthMiddlewareOptions options = {});

    RequestResult handle(HttpRequest request, Extensions& extensions, const Next& next) const override;

    // Whether a request to this URL gets the token.
    bool requires_auth(std::string_view url) const;

    // Sets "Authorization: Bearer <token>", replacing any value there, when that is a valid header
    // value; otherwise leaves the request unchanged.
    static void add_auth_header(HttpRequest& request, std::string_view token);

private:
    std::shared_ptr<domain::TokenProvider> token_provider_;
    std::vector<std::string> protected_hosts_;
    AuthMiddlewareOptions options_;
};

}  // namespace lanternix::infrastructure::http
