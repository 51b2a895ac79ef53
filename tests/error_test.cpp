/*
 * Pins down the wording and JSON shape of the error types. Domain, infrastructure and application
 * errors are built by their factories or payload structs, then converted to CommandError, whose
 * to_json() text is compared exactly. The same errors also have display() and debug() texts, which
 * are worded separately and checked on their own. The remaining tests cover how long server bodies
 * are shortened and how a leading code is split from an API message. The tests share no state, so
 * they can run in any order.
 */
#include "error.hpp"

#include <gtest/gtest.h>

#include "domain/services/token_provider.hpp"

namespace lanternix {
namespace {

using nlohmann::json;

// One row of the conversion table. Since `error` is a CommandError, a row written with a
// DomainError, InfrastructureError or ApplicationError runs the implicit conversion while the
// table is being built, so the table itself exercises the code under test.
struct ConversionCase {
    const char* name;
    CommandError error;
    // Compared byte for byte with the compact dump. nlohmann::json keeps object keys sorted by
    // default, so "data" stands before "type" and "code" before "message" before "status",
    // whatever order the conversion sets them in.
    const char* expected_json;
};

// Each row fixes the type, the message and the exact set of members. In this table `retryable`
// appears in the Network rows and in no others, and a missing field or item is written as null
// instead of being left out. A new member or a changed word in a conversion therefore fails here.
TEST(CommandErrorTest, ConversionsGiveExactJson) {
    // For api errors a leading code is looked for before the status is considered: "RATE_LIMITED:
    // later" with 429 becomes an ApiError, while "too many" with 429 becomes a RateLimit. The
    // split is at the first colon, so "BAD_REQUEST: field: name" gives the message "field: name".
    // The text ": odd" has an empty code, which still counts as one. "Forbidden: no" has
    // lower-case letters and so no code, and with status 403 it ends as Internal.
    const std::vector<ConversionCase> cases = {
        {"invalid input", DomainError::invalid_input("name", "Name cannot be empty"),
         R"({"data":{"field":"name","message":"Invalid input for name: Name cannot be empty"},"type":"Validation"})"},
        {"invalid format", DomainError::invalid_format("email", "an e-mail address"),
         R"({"data":{"field":"email","message":"Invalid format for email: expected an e-mail address"},"type":"Validation"})"},
        {"invalid length", DomainError::invalid_length("name", 1, 100, 120),
         R"({"data":{"field":"name","message":"Invalid length for name: expected between 1 and 100, got 120"},"type":"Validation"})"},
        {"business rule", DomainError::business_rule("Flow must have at least one step"),
         R"({"data":{"field":null,"message":"Flow must have at least one step"},"type":"Validation"})"},
        {"invalid configuration", DomainError::invalid_configuration("temperature", "out of range"),
         R"({"data":{"field":"temperature","message":"Invalid configuration for temperature: out of range"},"type":"Configuration"})"},
        {"network", InfrastructureError::network("timed out", "curl: 28"),
         R"({"data":{"message":"Network request failed: timed out. Please check your internet connection.","retryable":true},"type":"Network"})"},
        // A server that was reached and too slow: worth a retry, and no fault of the connection.
        {"network time-out of a server reached",
         InfrastructureError::network("Middleware request failed: error sending request for url (http://h/x): the "
                                      "server took too long: no answer within 30 seconds"),
         R"({"data":{"message":"Network request failed: Middleware request failed: error sending request for url (http://h/x): the server took too long: no answer within 30 seconds. Please try again.","retryable":true},"type":"Network"})"},
        {"stream time-out",
         InfrastructureError::stream(
             "Transport error: error reading response body: the server took too long: no data received for 30 seconds"),
         R"({"data":{"message":"Stream error: Transport error: error reading response body: the server took too long: no data received for 30 seconds","retryable":true},"type":"Network"})"},
        {"http 401", InfrastructureError::http(401, "whatever"),
         R"({"data":{"message":"Authentication failed. Please check your API key in settings."},"type":"Authentication"})"},
        {"http 429", InfrastructureError::http(429, "slow down"),
         R"({"data":{"message":"Rate limit exceeded. Please wait a moment and try again."},"type":"RateLimit"})"},
        {"http 500", InfrastructureError::http(500, "boom"),
         R"({"data":{"message":"HTTP error 500: boom","retryable":false},"type":"Network"})"},
        {"api code", InfrastructureError::api(403, "FORBIDDEN: You shall not pass"),
         R"({"data":{"code":"FORBIDDEN","message":"You shall not pass","status":403},"type":"ApiError"})"},
        {"api code before status", InfrastructureError::api(429, "RATE_LIMITED: later"),
         R"({"data":{"code":"RATE_LIMITED","message":"later","status":429},"type":"ApiError"})"},
        {"api empty code", InfrastructureError::api(400, ": odd"),
         R"({"data":{"code":"","message":"odd","status":400},"type":"ApiError"})"},
        {"api two colons", InfrastructureError::api(400, "BAD_REQUEST: field: name"),
         R"({"data":{"code":"BAD_REQUEST","message":"field: name","status":400},"type":"ApiError"})"},
        {"api lower-case prefix 403", InfrastructureError::api(403, "Forbidden: no"),
         R"({"data":{"message":"API error: Forbidden: no"},"type":"Internal"})"},
        {"api blank in prefix 401", InfrastructureError::api(401, "BAD TOKEN: no"),
         R"({"data":{"message":"API authentication failed. Please check your API key."},"type":"Authentication"})"},
        {"api no colon 429", InfrastructureError::api(429, "too many"),
         R"({"data":{"message":"Rate limit exceeded. Please try again later."},"type":"RateLimit"})"},
        {"stream", InfrastructureError::stream("cut"),
         R"({"data":{"message":"Stream error: cut","retryable":true},"type":"Network"})"},
        // A server's fault: told as such, never as a connection failure, and not offered for a retry.
        {"stream past a bound",
         InfrastructureError::stream("the server sent too much: an event exceeds the limit of 16 MiB"),
         R"({"data":{"message":"Stream error: the server sent too much: an event exceeds the limit of 16 MiB"},"type":"Internal"})"},
        {"body past a bound",
         InfrastructureError::api(200, "the server sent too much: the response body exceeds the limit of 16 MiB"),
         R"({"data":{"message":"API error: the server sent too much: the response body exceeds the limit of 16 MiB"},"type":"Internal"})"},
        {"file", InfrastructureError::file("write conversation", std::make_error_code(std::errc::io_error)),
         R"({"data":{"message":"File operation failed: write conversation"},"type":"Storage"})"},
        {"keychain", InfrastructureError::keychain("Failed to save access token: locked"),
         R"({"data":{"message":"Keychain access failed: Failed to save access token: locked. Please check your system permissions."},"type":"Storage"})"},
        // A locked or silent keychain is no matter of permissions: said as what it is.
        {"keychain locked",
         InfrastructureError::keychain("Failed to retrieve access token: the keychain is locked",
                                       InfrastructureError::KeychainAccess::Cause::Locked),
         R"({"data":{"message":"Keychain access failed: Failed to retrieve access token: the keychain is locked. The system keychain is locked: the stored sign-in signs nobody in until it is unlocked."},"type":"Storage"})"},
        {"keychain silent",
         InfrastructureError::keychain("the system keychain did not answer within 3000 ms",
                                       InfrastructureError::KeychainAccess::Cause::Silent),
         R"({"data":{"message":"Keychain access failed: the system keychain did not answer within 3000 ms. The stored sign-in signs nobody in until the system keychain answers."},"type":"Storage"})"},
        {"store failure", InfrastructureError::store_failure("SQLite error: disk I/O error"),
         R"({"data":{"message":"Database error: SQLite error: disk I/O error"},"type":"Storage"})"},
        {"serialization", InfrastructureError::serialization("expected value"),
         R"({"data":{"message":"Data serialization failed"},"type":"Internal"})"},
        {"infra not found", InfrastructureError::not_found("Assistant"),
         R"({"data":{"item":"Assistant","message":"Assistant not configured. Please configure it in settings."},"type":"NotFound"})"},
        {"config dir", InfrastructureError(InfrastructureError::ConfigDirectoryUnavailable{}),
         R"({"data":{"message":"Could not access configuration directory"},"type":"Storage"})"},
        {"cloud", InfrastructureError(InfrastructureError::CloudSync{"offline"}),
         R"({"data":{"message":"Cloud sync failed: offline","retryable":true},"type":"Network"})"},
        {"validation", InfrastructureError::validation("Invalid user_id"),
         R"({"data":{"field":null,"message":"Invalid user_id"},"type":"Validation"})"},
        {"rate limited", InfrastructureError(InfrastructureError::RateLimited{"wait"}),
         R"({"data":{"message":"wait"},"type":"RateLimit"})"},
        {"auth required", InfrastructureError(InfrastructureError::AuthenticationRequired{"no token"}),
         R"({"data":{"message":"Authentication required: no token. Please log in."},"type":"Authentication"})"},
        {"refresh failed", InfrastructureError(InfrastructureError::TokenRefreshFailed{"401"}),
         R"({"data":{"message":"Session expired: 401. Please log in again."},"type":"Authentication"})"},
        {"app wraps domain", ApplicationError(DomainError::invalid_input("id", "empty")),
         R"({"data":{"field":"id","message":"Invalid input for id: empty"},"type":"Validation"})"},
        {"missing configuration", ApplicationError(ApplicationError::MissingConfiguration{"api_key"}),
         R"({"data":{"field":"api_key","message":"Missing required configuration: api_key"},"type":"Configuration"})"},
        {"service not initialized", ApplicationError(ApplicationError::ServiceNotInitialized{"AI client"}),
         R"({"data":{"field":null,"message":"AI client not initialized. Please configure your API key and assistant ID in settings."},"type":"Configuration"})"},
        {"invalid state", ApplicationError::invalid_state("locked"),
         R"({"data":{"message":"Invalid state: locked"},"type":"Internal"})"},
        {"app not found", ApplicationError::not_found("Conversation abc"),
         R"({"data":{"item":"Conversation abc","message":"Not found: Conversation abc"},"type":"NotFound"})"},
        {"model unavailable", ApplicationError(ApplicationError::ModelUnavailable{"gpt-4o"}),
         R"({"data":{"message":"Model gpt-4o is temporarily unavailable. Please try again later."},"type":"RateLimit"})"},
        {"operation failed", ApplicationError::operation_failed("disk full", {"io"}),
         R"({"data":{"message":"Operation failed: disk full"},"type":"Internal"})"},
        {"unauthorized", CommandError::unauthorized("User not authenticated"),
         R"({"data":{"message":"User not authenticated"},"type":"Unauthorized"})"},
        {"not found without item", CommandError::not_found("gone"),
         R"({"data":{"item":null,"message":"gone"},"type":"NotFound"})"},
        {"storage", CommandError::storage("full"), R"({"data":{"message":"full"},"type":"Storage"})"},
    };
    // Iterates by reference because a row holds a whole CommandError. The rows are independent of
    // each other, so their order carries no meaning.
    for (const auto& c : cases) {
        // The row's name is streamed so that a failure says which conversion broke. EXPECT instead
        // of ASSERT lets the remaining rows run, so one changed text doesn't hide another.
        EXPECT_EQ(c.error.to_json().dump(), c.expected_json) << c.name;
    }
}

// Checks the cut on each way out: the converted message, the display text and the JSON members.
// The page is made of a one-byte character, so the cut can't fall inside a multi-byte one and the
// expected strings can be built by counting.
TEST(CommandErrorTest, AServersLongBodyIsQuotedByItsStart) {
    // An error page of 2 MiB: its first KiB and its length reach the interface and the logs.
    const std::string page(2u << 20, 'h');
    // 2u << 20 is 2097152, the full length in bytes that the suffix reports. The ellipsis and the
    // suffix come on top of the 1024 bytes kept; they are not counted within them.
    const std::string start = std::string(1024, 'h') + "… (2097152 bytes)";
    // The "HTTP error 502: " prefix is outside the limit as well: the body is cut first and the
    // prefix is put before the result.
    EXPECT_EQ(CommandError(InfrastructureError::http(502, page)).message(), "HTTP error 502: " + start);
    // The display text has to be cut like the converted message, because it is built from the
    // uncut body that the error still holds.
    EXPECT_EQ(InfrastructureError::http(502, page).display(), "HTTP error 502: " + start);
    // "Access denied: " contains lower-case letters and a blank, so it isn't taken for a code and
    // counts as part of the body. It is 15 bytes long, which leaves 1024 - 15 = 1009 bytes of the
    // page and makes the full length 15 + 2097152 = 2097167.
    EXPECT_EQ(CommandError(InfrastructureError::api(403, "Access denied: " + page)).message(),
              "API error: Access denied: " + std::string(1024 - 15, 'h') + "… (2097167 bytes)");
    // The error itself keeps the body whole, for callers that read it.
    EXPECT_EQ(InfrastructureError::http(502, page).get_if<InfrastructureError::HttpError>()->message, page);

    // A backend's code of 1 MiB: its first 200 bytes and its length, beside a message cut as any.
    const std::string code(1u << 20, 'C');
    // A run of capitals is a valid code whatever its length, so this body is split at ": " and
    // both halves are oversized. Each half is then shortened by its own limit.
    const auto api = CommandError(InfrastructureError::api(403, code + ": " + page)).to_json();
    EXPECT_EQ(api["type"], "ApiError");
    // The code is cut at 200 bytes, not 1024, and its suffix gives the length of the code alone:
    // 1u << 20 is 1048576.
    EXPECT_EQ(api["data"]["code"], std::string(200, 'C') + "… (1048576 bytes)");
    // The message is what follows ": ", which is exactly the page, so it equals the same `start`
    // as above. Neither the code nor the separator is counted in its length.
    EXPECT_EQ(api["data"]["message"], start);
    EXPECT_EQ(api["data"]["status"], 403);
}

// The constraint text is composed when the error is created, from whichever bounds are given. The
// later checks show that display() and debug() both reuse that stored text.
TEST(DomainErrorTest, LengthConstraintsAndDisplay) {
    struct Case {
        // An empty optional means that side has no bound. The four rows cover each combination of
        // present and absent bounds.
        std::optional<std::uint64_t> min, max;
        const char* constraint;
    };
    for (const auto& c : std::vector<Case>{{1, 100, "between 1 and 100"},
                                           {1, std::nullopt, "at least 1"},
                                           {std::nullopt, 500, "at most 500"},
                                           {std::nullopt, std::nullopt, "within bounds"}}) {
        // The factory describes a failure and doesn't check for one: 120 satisfies "at least 1"
        // and "at most 500", yet an InvalidLength error is made. Deciding whether a length is
        // wrong is left to the caller.
        const auto e = DomainError::invalid_length("name", c.min, c.max, 120);
        EXPECT_EQ(e.get_if<DomainError::InvalidLength>()->constraint, c.constraint);
    }
    const auto e = DomainError::invalid_length("name", 1, 100, 120);
    // display() puts the field name in single quotes, while the converted message in the table
    // above has it bare. The two texts are separate, so a change to one doesn't carry over to the
    // other.
    EXPECT_EQ(e.display(), "Invalid length for 'name': expected between 1 and 100, got 120");
    // debug() names the alternative and its fields, with strings in double quotes and numbers
    // bare. An alternative with a single unnamed value is written in parentheses, as
    // BusinessRuleViolation("x") is below.
    EXPECT_EQ(e.debug(), R"(InvalidLength { field: "name", constraint: "between 1 and 100", actual: 120 })");
    // Only display() adds this prefix; the conversion table expects a business rule's text to
    // reach the JSON unchanged.
    EXPECT_EQ(DomainError::business_rule("x").display(), "Business rule violated: x");
    EXPECT_EQ(DomainError::business_rule("x").debug(), R"(BusinessRuleViolation("x"))");
}

// These are the texts of the errors themselves, before any conversion. Several differ from the
// converted ones on purpose of the tests: the advice to the user, such as checking the connection,
// is absent here.
TEST(ErrorDisplayTest, DisplayTexts) {
    // The second argument of network() is kept out of the display text, just as "curl: 28" is
    // missing from the JSON of the network row.
    EXPECT_EQ(InfrastructureError::network("refused", "inner").display(), "Network request failed: refused");
    // The status is part of the display text, while the converted message for an api error without
    // a code leaves it out: "API error: Forbidden: no".
    EXPECT_EQ(InfrastructureError::api(403, "x").display(), "API error (status 403): x");
    EXPECT_EQ(InfrastructureError::not_found("Prompt").display(), "'Prompt' not found in storage");
    EXPECT_EQ(InfrastructureError(InfrastructureError::ConfigDirectoryUnavailable{}).debug(),
              "ConfigDirectoryUnavailable");
    // Wrapping adds one prefix per layer: the stream error gives "Stream error: cut" and the
    // application error puts "Infrastructure error: " before it.
    EXPECT_EQ(ApplicationError(InfrastructureError::stream("cut")).display(),
              "Infrastructure error: Stream error: cut");
    EXPECT_EQ(ApplicationError(ApplicationError::ModelUnavailable{"gpt-4o"}).display(),
              "Model temporarily unavailable: gpt-4o. Please try again later.");
    // The list of causes doesn't show in the display text; only the top message does, as in the
    // JSON of the operation failed row.
    EXPECT_EQ(ApplicationError::operation_failed("top", {"cause"}).display(), "Operation failed: top");
    EXPECT_EQ(ToolError::timeout().display(), "Tool execution timed out");
    EXPECT_EQ(ToolError::unavailable("offline").display(), "Tool unavailable: offline");
    EXPECT_EQ(domain::TokenProviderError::no_tokens().display(), "No authentication tokens available");
    EXPECT_EQ(domain::TokenProviderError::network("dns").display(), "Network error during token refresh: dns");
}

// A code is made of capital letters and underscores and reaches up to the first colon. Anything
// else before the colon means the text has no code, and the result is empty.
TEST(ApiCodeTest, PrefixRule) {
    EXPECT_FALSE(split_api_code("no colon here"));
    EXPECT_FALSE(split_api_code("Lower: x"));
    // The prefix isn't trimmed before it is judged, so a leading blank is enough to refuse it,
    // although the message after the colon is trimmed.
    EXPECT_FALSE(split_api_code(" CODE: x"));
    auto s = split_api_code("CODE_1: x");
    EXPECT_FALSE(s) << "digits are not part of a code";
    // U+00A0 is a no-break space and U+3000 an ideographic space, so trimming has to know Unicode
    // white space. Trimming ASCII blanks alone would leave both around "gone".
    s = split_api_code("NOT_FOUND:\u00a0 gone \u3000");
    // ASSERT stops the test here when there is no result, because the next lines dereference it.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->code, "NOT_FOUND");
    EXPECT_EQ(s->message, "gone");
}

}  // namespace
}  // namespace lanternix
