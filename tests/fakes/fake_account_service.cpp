/*
 * Imitates an account service on top of a fake backend: it registers routes for sign-up, sign-in,
 * renewal, profile, password and sign-out, and answers them from accounts, sessions and tokens
 * held in memory. Signing up or in starts a session and issues an access and refresh token pair; a
 * renewal spends the refresh token and issues a new pair for the same session. Test code steers
 * and inspects the same state through the public methods. One mutex guards it all, and the
 * handlers hold the state only weakly.
 */
#include "fakes/fake_account_service.hpp"

#include <deque>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/time.hpp"

namespace lanternix::fakes {

namespace {

// Tokens refer to a session by its number, so setting `ended` makes all tokens of that session
// invalid at once without touching them. Sessions are never erased, which is why sessions.at()
// finds the session of any issued token.
struct Session {
    std::string account_id;
    bool ended = false;
};

// A token is out of date when `exp` has been reached or when `expired` is set. The flag lets a
// test end tokens at once, without waiting and without changing the time written inside the token.
struct AccessToken {
    std::uint64_t session = 0;
    std::int64_t exp = 0;
    bool expired = false;
};

// A refresh token works once. A spent one stays in the map, and presenting it again is refused
// just like an unknown one.
struct RefreshToken {
    std::uint64_t session = 0;
    bool spent = false;
};

ScriptedAnswer error_answer(int status, std::string_view code, std::string_view message) {
    nlohmann::json body{{"success", false}, {"error", {{"code", code}, {"message", message}}}};
    return ScriptedAnswer::json(status, body.dump());
}

// Passing nullptr gives "data": null, so the member is present even when there is nothing to
// return.
ScriptedAnswer ok(int status, nlohmann::json data) {
    nlohmann::json body{{"success", true}, {"data", std::move(data)}};
    return ScriptedAnswer::json(status, body.dump());
}

// Malformed JSON and JSON that isn't an object, such as an array, both give nothing, so handlers
// can look up members without further checks.
std::optional<nlohmann::json> parse_body(const RecordedRequest& r) {
    try {
        auto j = nlohmann::json::parse(r.body);
        if (j.is_object()) return j;
    } catch (const std::exception&) {}
    return std::nullopt;
}

// A missing member and one of another type are treated alike. An empty string is returned as a
// value, so a handler that minds must check for it.
std::optional<std::string> text_member(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> bearer_token(const RecordedRequest& r) {
    auto value = r.header("Authorization");
    // rfind() with position 0 tests only the start of the value. The match is case-sensitive, and
    // the 7 below is the length of "Bearer " with its blank.
    if (!value || value->rfind("Bearer ", 0) != 0) return std::nullopt;
    return value->substr(7);
}

std::int64_t now_seconds() { return common::unix_seconds(common::now()); }

}  // namespace

// The helpers in here don't lock; the caller must hold `mutex`. They return pointers and
// references into `accounts`, which stay valid only until create() adds another account and the
// vector may move its elements.
struct FakeAccountService::State {
    mutable std::mutex mutex;
    std::vector<FakeAccount> accounts;
    std::map<std::uint64_t, Session> sessions;
    // std::less<> allows lookups by string_view without building a std::string.
    std::map<std::string, AccessToken, std::less<>> access_tokens;
    std::map<std::string, RefreshToken, std::less<>> refresh_tokens;
    // One counter serves accounts, sessions and token pairs. In a fresh service the first
    // registration takes 1 for the account ("usr_1"), 2 for the session and 3 for the tokens.
    std::uint64_t next_id = 1;
    std::chrono::seconds access_lifetime{3600};
    std::chrono::milliseconds refresh_delay{0};
    std::function<void(const RecordedRequest&)> refresh_hook;
    // Queued answers by method and path. Each request takes one from the front, and normal service
    // resumes once the queue is empty.
    std::map<std::pair<std::string, std::string>, std::deque<ScriptedAnswer>> interruptions;
    int renewals = 0;
    std::vector<std::string> reset_requests;

    FakeAccount* find_account(std::string_view email) {
        for (auto& a : accounts) {
            if (a.email == email) return &a;
        }
        return nullptr;
    }
    FakeAccount* find_account_by_id(std::string_view id) {
        for (auto& a : accounts) {
            if (a.id == id) return &a;
        }
        return nullptr;
    }

    // The account whose live session the access token belongs to.
    FakeAccount* authorise(const RecordedRequest& r) {
        auto token = bearer_token(r);
        if (!token) return nullptr;
        auto it = access_tokens.find(*token);
        // A token whose `exp` equals the current second is already refused. A lifetime of zero
        // therefore gives tokens that are expired from the start.
        if (it == access_tokens.end() || it->second.expired || it->second.exp <= now_seconds()) return nullptr;
        const Session& session = sessions.at(it->second.session);
        if (session.ended) return nullptr;
        return find_account_by_id(session.account_id);
    }

    // Adds a fresh token pair to an existing session; the pairs issued earlier are left as they
    // are. The session must exist, since sessions.at() throws otherwise.
    nlohmann::json issue(std::uint64_t session_id) {
        const std::uint64_t jti = next_id++;
        const std::int64_t exp = now_seconds() + access_lifetime.count();
        std::string access = make_jwt(exp, sessions.at(session_id).account_id, jti);
        // The pair's number makes the refresh token unique even when several are issued within one
        // second and share the same `exp`.
        std::string refresh = "rt-" + std::to_string(jti) + "-" + base64url(std::to_string(exp));
        access_tokens[access] = AccessToken{session_id, exp, false};
        refresh_tokens[refresh] = RefreshToken{session_id, false};
        return nlohmann::json{{"accessToken", access},
                              {"refreshToken", refresh},
                              {"expiresIn", static_cast<std::uint64_t>(access_lifetime.count())}};
    }

    nlohmann::json start(const FakeAccount& account) {
        const std::uint64_t session_id = next_id++;
        sessions[session_id] = Session{account.id, false};
        return issue(session_id);
    }

    static nlohmann::json user_basic(const FakeAccount& a) {
        return nlohmann::json{{"id", a.id}, {"email", a.email}, {"name", a.name ? nlohmann::json(*a.name) : nullptr}};
    }

    static nlohmann::json profile(const FakeAccount& a) {
        nlohmann::json j{
            {"id", a.id}, {"email", a.email}, {"emailVerified", a.email_verified}, {"createdAt", a.created_at}};
        j["name"] = a.name ? nlohmann::json(*a.name) : nlohmann::json(nullptr);
        // `lastLoginAt` is left out until the first sign-in, whereas `name` is present as null
        // when there is none.
        if (a.last_login_at) j["lastLoginAt"] = *a.last_login_at;
        return j;
    }

    // Doesn't look for an account with the same e-mail; the registration route does that before
    // calling. With duplicates find_account() would return the one added first.
    FakeAccount& create(std::string email, std::string password, std::optional<std::string> name) {
        FakeAccount a;
        a.id = "usr_" + std::to_string(next_id++);
        a.email = std::move(email);
        a.password = std::move(password);
        a.name = std::move(name);
        a.created_at = common::format_json_time(common::now());
        accounts.push_back(std::move(a));
        return accounts.back();
    }

    std::optional<ScriptedAnswer> interruption(const RecordedRequest& r) {
        auto it = interruptions.find({r.method, r.path});
        if (it == interruptions.end() || it->second.empty()) return std::nullopt;
        ScriptedAnswer answer = std::move(it->second.front());
        it->second.pop_front();
        return answer;
    }
};

FakeAccountService::FakeAccountService(FakeBackend& backend) : state_(std::make_shared<State>()) {
    // Every route first plays its interruptions, then answers as the service would.
    auto route = [this, &backend](std::string method, std::string_view path,
                                  std::function<ScriptedAnswer(State&, const RecordedRequest&)> answer) {
        // The handler stays with the backend and may outlive this service. A weak pointer keeps it
        // from prolonging the state's life, and a late request gets a 503.
        std::weak_ptr<State> weak = state_;
        backend.handle(std::move(method), std::string(path), [weak, answer](const RecordedRequest& r) {
            // Holding the shared pointer for the whole call keeps the state alive while it is in
            // use. It is declared before the lock, so the mutex is released before the state can
            // be destroyed.
            auto state = weak.lock();
            if (!state) return error_answer(503, "UNAVAILABLE", "account service stopped");
            std::lock_guard lock(state->mutex);
            if (auto interrupted = state->interruption(r)) return *interrupted;
            return answer(*state, r);
        });
    };

    route("POST", kRegisterPath, [](State& s, const RecordedRequest& r) {
        auto body = parse_body(r);
        auto email = body ? text_member(*body, "email") : std::nullopt;
        auto password = body ? text_member(*body, "password") : std::nullopt;
        // An empty e-mail is refused, but an empty password is accepted as long as the member is
        // there.
        if (!email || !password || email->empty()) {
            return error_answer(400, "VALIDATION_ERROR", "email and password are required");
        }
        if (s.find_account(*email) != nullptr) return error_answer(403, "EMAIL_IN_USE", "Email is already registered");
        FakeAccount& account = s.create(*email, *password, text_member(*body, "name"));
        nlohmann::json data = s.start(account);
        data["user"] = State::user_basic(account);
        return ok(201, std::move(data));
    });

    route("POST", kLoginPath, [](State& s, const RecordedRequest& r) {
        auto body = parse_body(r);
        auto email = body ? text_member(*body, "email") : std::nullopt;
        auto password = body ? text_member(*body, "password") : std::nullopt;
        FakeAccount* account = email ? s.find_account(*email) : nullptr;
        // An unknown address and a wrong password get the same answer, so a client can't tell them
        // apart.
        if (account == nullptr || !password || account->password != *password) {
            return error_answer(403, "INVALID_CREDENTIALS", "Invalid email or password");
        }
        // Set on this route alone: neither registration nor start_session() counts as a sign-in
        // for the profile.
        account->last_login_at = common::format_json_time(common::now());
        nlohmann::json data = s.start(*account);
        data["user"] = State::user_basic(*account);
        return ok(200, std::move(data));
    });

    // Renewals take the hook and the delay outside the service's lock.
    {
        std::weak_ptr<State> weak = state_;
        backend.handle("POST", std::string(kRefreshPath), [weak](const RecordedRequest& r) {
            auto state = weak.lock();
            if (!state) return error_answer(503, "UNAVAILABLE", "account service stopped");
            std::function<void(const RecordedRequest&)> hook;
            std::chrono::milliseconds delay{0};
            {
                std::lock_guard lock(state->mutex);
                if (auto interrupted = state->interruption(r)) return *interrupted;
                // The hook and the delay are copied under the lock and used after it is released.
                // The hook may then call methods of this service, which would deadlock on the
                // non-recursive mutex if it were still held.
                hook = state->refresh_hook;
                delay = state->refresh_delay;
            }
            if (hook) hook(r);
            if (delay.count() > 0) std::this_thread::sleep_for(delay);

            // The token is judged only now, after the hook and the delay, so whatever changed
            // meanwhile counts. If two requests bring the same token at the same time, the first
            // to get here spends it and the second gets a 401.
            std::lock_guard lock(state->mutex);
            auto body = parse_body(r);
            auto token = body ? text_member(*body, "refreshToken") : std::nullopt;
            if (!token) return error_answer(400, "VALIDATION_ERROR", "refreshToken is required");
            auto it = state->refresh_tokens.find(*token);
            // The order of the tests matters: `it` may be read only once it is known not to be the
            // end of the map.
            if (it == state->refresh_tokens.end() || it->second.spent || state->sessions.at(it->second.session).ended) {
                return error_answer(401, "INVALID_REFRESH_TOKEN", "Refresh token is invalid or expired");
            }
            it->second.spent = true;
            ++state->renewals;
            // issue() adds to this same map, but inserting into a std::map leaves `it` valid. The
            // access token issued earlier keeps working until it expires by itself.
            return ok(200, state->issue(it->second.session));
        });
    }

    route("GET", kProfilePath, [](State& s, const RecordedRequest& r) {
        FakeAccount* account = s.authorise(r);
        if (account == nullptr) return error_answer(401, "UNAUTHORIZED", "Invalid or expired token");
        return ok(200, State::profile(*account));
    });

    route("PUT", kProfilePath, [](State& s, const RecordedRequest& r) {
        FakeAccount* account = s.authorise(r);
        if (account == nullptr) return error_answer(401, "UNAUTHORIZED", "Invalid or expired token");
        auto body = parse_body(r);
        if (!body) return error_answer(400, "VALIDATION_ERROR", "a JSON object is required");
        if (auto email = text_member(*body, "email")) {
            FakeAccount* other = s.find_account(*email);
            // Sending one's own current address is no conflict. This check comes before anything
            // is changed, so a refused e-mail leaves the name untouched too.
            if (other != nullptr && other != account)
                return error_answer(403, "EMAIL_IN_USE", "Email is already in use");
            account->email = *email;
        }
        // A member that is missing or isn't a string leaves the stored value as it was, so null
        // doesn't clear the name.
        if (auto name = text_member(*body, "name")) account->name = *name;
        return ok(200, State::profile(*account));
    });

    route("PATCH", kProfilePath, [](State& s, const RecordedRequest& r) {
        FakeAccount* account = s.authorise(r);
        if (account == nullptr) return error_answer(401, "UNAUTHORIZED", "Invalid or expired token");
        auto body = parse_body(r);
        auto current = body ? text_member(*body, "currentPassword") : std::nullopt;
        auto next = body ? text_member(*body, "newPassword") : std::nullopt;
        if (!current || !next) return error_answer(400, "VALIDATION_ERROR", "both passwords are required");
        if (*current != account->password) {
            return error_answer(400, "INVALID_PASSWORD", "Current password is incorrect");
        }
        // Only the password changes: the account's sessions and their tokens stay valid.
        account->password = *next;
        return ok(200, nullptr);
    });

    route("POST", kForgotPasswordPath, [](State& s, const RecordedRequest& r) {
        auto body = parse_body(r);
        auto email = body ? text_member(*body, "email") : std::nullopt;
        if (!email) return error_answer(400, "VALIDATION_ERROR", "email is required");
        // The address is recorded and the answer is the same whether or not an account exists for
        // it.
        s.reset_requests.push_back(*email);
        return ok(200, nlohmann::json{{"message", "If the address is registered, a reset link has been sent"}});
    });

    route("POST", kLogoutPath, [](State& s, const RecordedRequest& r) {
        if (s.authorise(r) == nullptr) return error_answer(401, "UNAUTHORIZED", "Invalid or expired token");
        // authorise() has just succeeded, so the header and the map entry are both known to be
        // there and can be dereferenced unchecked.
        const auto& token = s.access_tokens.find(*bearer_token(r))->second;
        // Ends this session alone, with its access and refresh tokens. Other sessions of the same
        // account go on.
        s.sessions.at(token.session).ended = true;
        return ok(200, nullptr);
    });
}

FakeAccount FakeAccountService::add_account(std::string email, std::string password, std::optional<std::string> name) {
    std::lock_guard lock(state_->mutex);
    return state_->create(std::move(email), std::move(password), std::move(name));
}

std::optional<FakeAccount> FakeAccountService::account(std::string_view email) const {
    std::lock_guard lock(state_->mutex);
    if (const FakeAccount* a = state_->find_account(email)) return *a;
    return std::nullopt;
}

// Gives a test a signed-in state without a request, so no interruption is used up. The account
// must have been added before; an unknown address throws, as that is a mistake in the test.
domain::AuthTokens FakeAccountService::start_session(std::string_view email) {
    std::lock_guard lock(state_->mutex);
    FakeAccount* account = state_->find_account(email);
    if (account == nullptr) throw std::invalid_argument("fake account service: no account " + std::string(email));
    const nlohmann::json data = state_->start(*account);
    return domain::AuthTokens{data["accessToken"], data["refreshToken"], data["expiresIn"]};
}

// Affects tokens issued from now on; those already handed out keep their `exp`.
void FakeAccountService::set_access_lifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(state_->mutex);
    state_->access_lifetime = lifetime;
}

// Refresh tokens are untouched, so a client can recover by renewing. Tokens issued after this call
// are valid again.
void FakeAccountService::expire_access_tokens() {
    std::lock_guard lock(state_->mutex);
    for (auto& [token, info] : state_->access_tokens) info.expired = true;
}

// The counterpart of expire_access_tokens(): access tokens go on working, but none of the refresh
// tokens issued so far can renew them.
void FakeAccountService::revoke_refresh_tokens() {
    std::lock_guard lock(state_->mutex);
    for (auto& [token, info] : state_->refresh_tokens) info.spent = true;
}

void FakeAccountService::set_refresh_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    state_->refresh_delay = delay;
}

void FakeAccountService::on_refresh(std::function<void(const RecordedRequest&)> hook) {
    std::lock_guard lock(state_->mutex);
    state_->refresh_hook = std::move(hook);
}

// Appends to what is already queued for the route, and a count of zero or less adds nothing. An
// interrupted renewal neither spends its token nor runs the hook or the delay.
void FakeAccountService::interrupt(std::string method, std::string path, ScriptedAnswer answer, int count) {
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->interruptions[{std::move(method), std::move(path)}];
    for (int i = 0; i < count; ++i) queue.push_back(answer);
}

void FakeAccountService::clear_interruptions() {
    std::lock_guard lock(state_->mutex);
    state_->interruptions.clear();
}

// Applies the same conditions as authorise(), so a test sees what a request with this token would
// meet.
bool FakeAccountService::is_valid_access_token(std::string_view token) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->access_tokens.find(token);
    return it != state_->access_tokens.end() && !it->second.expired && it->second.exp > now_seconds() &&
           !state_->sessions.at(it->second.session).ended;
}

bool FakeAccountService::is_valid_refresh_token(std::string_view token) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->refresh_tokens.find(token);
    return it != state_->refresh_tokens.end() && !it->second.spent && !state_->sessions.at(it->second.session).ended;
}

// Counts successful renewals only; refused and interrupted ones leave it unchanged.
int FakeAccountService::renewals() const {
    std::lock_guard lock(state_->mutex);
    return state_->renewals;
}

std::vector<std::string> FakeAccountService::reset_requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->reset_requests;
}

// Collects bytes in `buffer` and takes six bits at a time from the top, without padding. "M" is
// 01001101: the first six bits, 010011, are 19 and give "T"; the remaining 01 is filled up to
// 010000, which is 16, and gives "Q", so the result is "TQ".
std::string FakeAccountService::base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
        }
    }
    // Two or four bits can be left over. They are shifted to the upper end of the last group, with
    // zeros below them.
    if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
    return out;
}

// Has the three dotted parts of a JWT, so a client can decode the claims, but the last part is
// plain text and no computed signature. `jti` keeps tokens distinct when subject and `exp` are the
// same.
std::string FakeAccountService::make_jwt(std::int64_t exp, std::string_view subject, std::uint64_t jti) {
    const nlohmann::json claims{{"exp", exp}, {"jti", jti}, {"sub", subject}};
    return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump()) + ".fake-signature-" +
           std::to_string(jti);
}

}  // namespace lanternix::fakes
