/*
 * Builds the error values of the program's layers and turns them into text. Factories fill one
 * alternative of a variant; display() gives a sentence for people and debug() a structured form
 * with quoted fields. At the outer edge the CommandError constructors fold domain, infrastructure
 * and application errors into a smaller set of kinds, choosing the advice and the retry flag on
 * the way, and to_json() writes the result. Texts that come from a server are cut to an excerpt as
 * they are printed, while the error itself keeps them whole.
 */
#include "error.hpp"

#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "common/utf8.hpp"

namespace lanternix {
namespace {

// Joins several lambdas into one callable for std::visit, which picks the one whose parameter fits
// the held alternative. The visits in this code that use it have no catch-all lambda, so a new
// alternative without its own case does not compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// A server's text inside an error (an answer's body, a backend's message): its start only when it
// is longer than any message meant to be read.
std::string server_text(std::string_view text) { return common::excerpt(text, common::kMessageExcerptBytes); }

std::string quote_debug(std::string_view s) {
    // Debug form of a text value: double quotes with backslash escapes.
    std::string out = "\"";
    // Works byte by byte; bytes without a case of their own pass unchanged, so multi-byte UTF-8
    // text comes through whole. The value a"b becomes "a\"b".
    for (const char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

// ----------------------------------------------------------------------------- DomainError

DomainError DomainError::invalid_input(std::string field, std::string reason) {
    return DomainError(InvalidInput{std::move(field), std::move(reason)});
}

// `expected` finishes the phrase "expected ..." in the printed text, so it should name the format,
// not tell what went wrong.
DomainError DomainError::invalid_format(std::string field, std::string expected) {
    return DomainError(InvalidFormat{std::move(field), std::move(expected)});
}

DomainError DomainError::invalid_configuration(std::string field, std::string reason) {
    return DomainError(InvalidConfiguration{std::move(field), std::move(reason)});
}

// The limits are turned into words here and only the words are kept; code that receives the error
// can read `actual` as a number but not the limits. With min 1, max 50 and actual 0 the display
// ends in "expected between 1 and 50, got 0".
DomainError DomainError::invalid_length(std::string field, std::optional<std::uint64_t> min,
                                        std::optional<std::uint64_t> max, std::uint64_t actual) {
    std::string constraint;
    // Both limits must be tested first, or a range would be reported by its lower limit alone.
    if (min && max) {
        constraint = fmt::format("between {} and {}", *min, *max);
    } else if (min) {
        constraint = fmt::format("at least {}", *min);
    } else if (max) {
        constraint = fmt::format("at most {}", *max);
    } else {
        constraint = "within bounds";
    }
    return DomainError(InvalidLength{std::move(field), std::move(constraint), actual});
}

DomainError DomainError::business_rule(std::string rule) { return DomainError(BusinessRuleViolation{std::move(rule)}); }

// Puts the field name in single quotes. The CommandError constructor writes its own sentences
// without the quotes, so a change of wording here does not reach the text a command returns.
std::string DomainError::display() const {
    return std::visit(
        Overloaded{
            [](const InvalidInput& e) { return fmt::format("Invalid input for '{}': {}", e.field, e.reason); },
            [](const InvalidFormat& e) {
                return fmt::format("Invalid format for '{}': expected {}", e.field, e.expected);
            },
            [](const InvalidLength& e) {
                return fmt::format("Invalid length for '{}': expected {}, got {}", e.field, e.constraint, e.actual);
            },
            [](const BusinessRuleViolation& e) { return fmt::format("Business rule violated: {}", e.rule); },
            [](const InvalidConfiguration& e) {
                return fmt::format("Invalid configuration for '{}': {}", e.field, e.reason);
            },
        },
        value_);
}

// The doubled braces are fmt's escape for a single one. An invalid input with field `name` and
// reason `empty` prints as InvalidInput { field: "name", reason: "empty" }.
std::string DomainError::debug() const {
    return std::visit(Overloaded{
                          [](const InvalidInput& e) {
                              return fmt::format("InvalidInput {{ field: {}, reason: {} }}", quote_debug(e.field),
                                                 quote_debug(e.reason));
                          },
                          [](const InvalidFormat& e) {
                              return fmt::format("InvalidFormat {{ field: {}, expected: {} }}", quote_debug(e.field),
                                                 quote_debug(e.expected));
                          },
                          [](const InvalidLength& e) {
                              return fmt::format("InvalidLength {{ field: {}, constraint: {}, actual: {} }}",
                                                 quote_debug(e.field), quote_debug(e.constraint), e.actual);
                          },
                          [](const BusinessRuleViolation& e) {
                              return fmt::format("BusinessRuleViolation({})", quote_debug(e.rule));
                          },
                          [](const InvalidConfiguration& e) {
                              return fmt::format("InvalidConfiguration {{ field: {}, reason: {} }}",
                                                 quote_debug(e.field), quote_debug(e.reason));
                          },
                      },
                      value_);
}

// ----------------------------------------------------------------------- InfrastructureError

InfrastructureError InfrastructureError::network(std::string message, std::optional<std::string> source) {
    // `source` stays out of display(). debug() prints it, and the CommandError constructor
    // compares it with kServerAnswerUnreadable to choose its advice.
    return InfrastructureError(NetworkRequest{std::move(message), std::move(source)});
}
InfrastructureError InfrastructureError::http(std::uint16_t status, std::string message,
                                              std::optional<std::string> source) {
    return InfrastructureError(HttpError{status, std::move(message), std::move(source)});
}
// Differs from `http` in what becomes of the message: the CommandError constructor looks for a
// leading code such as "SOME_CODE: text" in this one only.
InfrastructureError InfrastructureError::api(std::uint16_t status, std::string message) {
    return InfrastructureError(ApiResponse{status, std::move(message)});
}
InfrastructureError InfrastructureError::stream(std::string message) {
    return InfrastructureError(StreamError{std::move(message)});
}
// The system's error code is kept apart from the operation; display() names just the operation,
// and debug() adds the code's message.
InfrastructureError InfrastructureError::file(std::string operation, std::error_code source) {
    return InfrastructureError(FileOperation{std::move(operation), source});
}
// Neither display() nor debug() prints the cause. It decides which advice the CommandError
// constructor gives, so a wrong cause shows only there.
InfrastructureError InfrastructureError::keychain(std::string message, KeychainAccess::Cause cause) {
    return InfrastructureError(KeychainAccess{std::move(message), cause});
}
InfrastructureError InfrastructureError::store_failure(std::string message) {
    return InfrastructureError(StoreFailure{std::move(message)});
}
// The detail is for debug(): display() and the CommandError made from this error say only that
// serialization failed.
InfrastructureError InfrastructureError::serialization(std::string source) {
    return InfrastructureError(Serialization{std::move(source)});
}
// The item is quoted in display(), and in a CommandError it both starts the sentence and travels
// on as a separate member.
InfrastructureError InfrastructureError::not_found(std::string item) {
    return InfrastructureError(NotFound{std::move(item)});
}
InfrastructureError InfrastructureError::validation(std::string message) {
    return InfrastructureError(Validation{std::move(message)});
}
// An empty `why` is allowed; display() then drops the colon and the reason.
InfrastructureError InfrastructureError::cancelled(std::string why) {
    return InfrastructureError(Cancelled{std::move(why)});
}
InfrastructureError InfrastructureError::outcome_unknown(std::string message) {
    return InfrastructureError(OutcomeUnknown{std::move(message)});
}
// Marks an unknown outcome as one the user can look up, which makes the CommandError constructor
// end its text with kOutcomeUnknown instead of kNotSentAgain. Other alternatives pass through
// unchanged. It works on an rvalue, so it can be chained onto a factory call:
// outcome_unknown(text).user_can_check().
InfrastructureError InfrastructureError::user_can_check() && {
    if (auto* unknown = std::get_if<OutcomeUnknown>(&value_)) unknown->checkable = true;
    return std::move(*this);
}

// Lambdas that return a fixed text wrap it in std::string because std::visit needs the same return
// type from each of them. Three alternatives carry server text and go through server_text:
// HttpError, ApiResponse and OutcomeUnknown.
std::string InfrastructureError::display() const {
    return std::visit(
        Overloaded{
            [](const NetworkRequest& e) { return fmt::format("Network request failed: {}", e.message); },
            [](const HttpError& e) { return fmt::format("HTTP error {}: {}", e.status, server_text(e.message)); },
            [](const ApiResponse& e) {
                return fmt::format("API error (status {}): {}", e.status, server_text(e.message));
            },
            [](const StreamError& e) { return fmt::format("Stream error: {}", e.message); },
            [](const FileOperation& e) { return fmt::format("File operation failed: {}", e.operation); },
            [](const KeychainAccess& e) { return fmt::format("Keychain access failed: {}", e.message); },
            [](const StoreFailure& e) { return fmt::format("Database error: {}", e.message); },
            [](const Serialization&) { return std::string("Serialization failed"); },
            [](const NotFound& e) { return fmt::format("'{}' not found in storage", e.item); },
            [](const ConfigDirectoryUnavailable&) { return std::string("Could not access configuration directory"); },
            [](const CloudSync& e) { return fmt::format("Cloud sync error: {}", e.message); },
            [](const Validation& e) { return fmt::format("Validation error: {}", e.message); },
            [](const RateLimited& e) { return fmt::format("Rate limit exceeded: {}", e.message); },
            [](const AuthenticationRequired& e) { return fmt::format("Authentication required: {}", e.message); },
            [](const TokenRefreshFailed& e) { return fmt::format("Token refresh failed: {}", e.message); },
            [](const Cancelled& e) {
                return e.why.empty() ? std::string("Request cancelled") : fmt::format("Request cancelled: {}", e.why);
            },
            [](const OutcomeUnknown& e) {
                return fmt::format("Request outcome unknown: {}", server_text(e.message));
            },
        },
        value_);
}

std::string InfrastructureError::debug() const {
    // Prints an optional so that an absent value and an empty one stay apart: None against
    // Some("").
    auto opt = [](const std::optional<std::string>& s) {
        return s ? fmt::format("Some({})", quote_debug(*s)) : std::string("None");
    };
    return std::visit(
        Overloaded{
            [&](const NetworkRequest& e) {
                return fmt::format("NetworkRequest {{ message: {}, source: {} }}", quote_debug(e.message),
                                   opt(e.source));
            },
            [&](const HttpError& e) {
                return fmt::format("HttpError {{ status: {}, message: {}, source: {} }}", e.status,
                                   quote_debug(server_text(e.message)), opt(e.source));
            },
            [](const ApiResponse& e) {
                return fmt::format("ApiResponse {{ status: {}, message: {} }}", e.status,
                                   quote_debug(server_text(e.message)));
            },
            [](const StreamError& e) { return fmt::format("StreamError({})", quote_debug(e.message)); },
            [](const FileOperation& e) {
                // std::error_code::message() gives the system's description of the code, for
                // example why a file could not be opened.
                return fmt::format("FileOperation {{ operation: {}, source: {} }}", quote_debug(e.operation),
                                   quote_debug(e.source.message()));
            },
            [](const KeychainAccess& e) { return fmt::format("KeychainAccess({})", quote_debug(e.message)); },
            [](const StoreFailure& e) { return fmt::format("StoreFailure({})", quote_debug(e.message)); },
            [](const Serialization& e) { return fmt::format("Serialization {{ source: {} }}", quote_debug(e.source)); },
            [](const NotFound& e) { return fmt::format("NotFound {{ item: {} }}", quote_debug(e.item)); },
            [](const ConfigDirectoryUnavailable&) { return std::string("ConfigDirectoryUnavailable"); },
            [](const CloudSync& e) { return fmt::format("CloudSync({})", quote_debug(e.message)); },
            [](const Validation& e) { return fmt::format("Validation({})", quote_debug(e.message)); },
            [](const RateLimited& e) { return fmt::format("RateLimited({})", quote_debug(e.message)); },
            [](const AuthenticationRequired& e) {
                return fmt::format("AuthenticationRequired({})", quote_debug(e.message));
            },
            [](const TokenRefreshFailed& e) { return fmt::format("TokenRefreshFailed({})", quote_debug(e.message)); },
            [](const Cancelled& e) { return fmt::format("Cancelled({})", quote_debug(e.why)); },
            [](const OutcomeUnknown& e) {
                return fmt::format("OutcomeUnknown({})", quote_debug(server_text(e.message)));
            },
        },
        value_);
}

// -------------------------------------------------------------------------- ApplicationError

std::string ApplicationError::display() const {
    // A wrapped error keeps its own full sentence behind the layer's name, so the prefixes add up:
    // a network failure with message "timeout" reads "Infrastructure error: Network request
    // failed: timeout".
    return std::visit(
        Overloaded{
            [](const DomainError& e) { return fmt::format("Domain error: {}", e.display()); },
            [](const InfrastructureError& e) { return fmt::format("Infrastructure error: {}", e.display()); },
            [](const MissingConfiguration& e) { return fmt::format("Missing required configuration: {}", e.message); },
            [](const ServiceNotInitialized& e) { return fmt::format("Service not initialized: {}", e.message); },
            [](const InvalidState& e) { return fmt::format("Invalid state: {}", e.message); },
            [](const NotFound& e) { return fmt::format("Not found: {}", e.message); },
            [](const ModelUnavailable& e) {
                // The one case here that ends with advice, since the condition is described as
                // temporary.
                return fmt::format("Model temporarily unavailable: {}. Please try again later.", e.model);
            },
            [](const OperationFailed& e) { return fmt::format("Operation failed: {}", e.message); },
        },
        value_);
}

// --------------------------------------------------------------------------------- ToolError

std::string ToolError::display() const {
    // A timeout carries no message, so its text is fixed; the other three put theirs after the
    // kind of failure.
    return std::visit(Overloaded{
                          [](const InvalidArguments& e) { return fmt::format("Invalid arguments: {}", e.message); },
                          [](const ExecutionFailed& e) { return fmt::format("Execution failed: {}", e.message); },
                          [](const Timeout&) { return std::string("Tool execution timed out"); },
                          [](const Unavailable& e) { return fmt::format("Tool unavailable: {}", e.message); },
                      },
                      value_);
}

// ------------------------------------------------------------------------------ CommandError

std::optional<ApiCodeSplit> split_api_code(std::string_view message) {
    // Only the first colon counts, so later ones stay in the message: "RATE_LIMIT: wait: 5 s"
    // gives the code RATE_LIMIT and the message "wait: 5 s".
    const auto colon = message.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = message.substr(0, colon);
    for (const char c : prefix) {
        // A single character outside A to Z and underscore rejects the whole split. That keeps
        // ordinary sentences from being taken for codes: "Error: bad key" stops at the first
        // lower-case letter. Digits and spaces reject it as well.
        if (!((c >= 'A' && c <= 'Z') || c == '_')) return std::nullopt;
    }
    // Both parts are copied into strings, so the result does not depend on the memory behind
    // `message`. Trimming removes the space that usually follows the colon.
    return ApiCodeSplit{std::string(prefix), std::string(common::utf8::trim(message.substr(colon + 1)))};
}

// Four of the five domain errors become Validation; a bad configuration gets its own kind. The
// field is written into the sentence and also passed on separately, so a caller can find it
// without parsing the text. Each lambda names Variant as its return type because std::visit needs
// one common type.
CommandError::CommandError(DomainError e)
    : ErrorValue(std::visit(
          Overloaded{
              [](DomainError::InvalidInput& v) -> Variant {
                  return Validation{fmt::format("Invalid input for {}: {}", v.field, v.reason), v.field};
              },
              [](DomainError::InvalidFormat& v) -> Variant {
                  return Validation{fmt::format("Invalid format for {}: expected {}", v.field, v.expected), v.field};
              },
              [](DomainError::InvalidLength& v) -> Variant {
                  return Validation{
                      fmt::format("Invalid length for {}: expected {}, got {}", v.field, v.constraint, v.actual),
                      v.field};
              },
              [](DomainError::BusinessRuleViolation& v) -> Variant {
                  // The rule is the whole message, without the "Business rule violated" prefix of
                  // display(), and it belongs to no single field.
                  return Validation{std::move(v.rule), std::nullopt};
              },
              [](DomainError::InvalidConfiguration& v) -> Variant {
                  return Configuration{fmt::format("Invalid configuration for {}: {}", v.field, v.reason), v.field};
              },
          },
          e.value())) {}

// Chooses the kind of error, the advice and the retry flag from the failure. For network requests
// the checks go from special to general, and the first match wins: known phrases in the message,
// then the source, then the plain connection advice. The phrases are searched for anywhere in the
// message because it may wrap them in other words, so code that builds such messages must use the
// shared constants unchanged.
CommandError::CommandError(InfrastructureError e)
    : ErrorValue(std::visit(
          Overloaded{
              [](InfrastructureError::NetworkRequest& v) -> Variant {
                  // A server that was reached and answered too slowly, or ended the connection, is
                  // no fault of the user's connection.
                  if (v.message.find(kServerTookTooLong) != std::string::npos ||
                      v.message.find(kServerClosedConnection) != std::string::npos ||
                      v.message.find(kServerHadAProblem) != std::string::npos) {
                      // The message already says what the server did, so only the advice to try
                      // again is added.
                      return Network{fmt::format("Network request failed: {}. Please try again.", v.message), true};
                  }
                  // So is an answer that came and could not be read (said once), whatever carried the
                  // words (a renewal's failure told on another request's road included).
                  if (v.message.find(kServerAnswerUnreadable) != std::string::npos) {
                      return Network{fmt::format("Network request failed: {}. Please try again.", v.message), true};
                  }
                  // Something on the way answered in the server's place (a proxy, a network's sign-in
                  // page): the connection works.
                  if (v.message.find(kNetworkAnsweredForIt) != std::string::npos) {
                      // Still retryable, but the advice names the condition: the network has to
                      // let the request through first.
                      return Network{fmt::format("Network request failed: {}. Please try again once the network "
                                                 "lets the request through to the server.",
                                                 v.message),
                                     true};
                  }
                  // An absent source compares unequal to the constant, so it needs no test of its
                  // own. The message cannot hold the phrase at this point, since the check above
                  // has returned for it; appending it here therefore says it once.
                  if (v.source == kServerAnswerUnreadable) {
                      return Network{fmt::format("Network request failed: {}; {}. Please try again.", v.message,
                                                 kServerAnswerUnreadable),
                                     true};
                  }
                  // What is left has no known cause on the server's side or on the way, so the
                  // user's connection is the thing to check.
                  return Network{
                      fmt::format("Network request failed: {}. Please check your internet connection.", v.message),
                      true};
              },
              [](InfrastructureError::HttpError& v) -> Variant {
                  // The server's own message is dropped for 401 and 429, where fixed advice helps
                  // more. Other statuses keep it as an excerpt and are not marked retryable: 503
                  // with "busy" gives "HTTP error 503: busy".
                  if (v.status == 401)
                      return Authentication{"Authentication failed. Please check your API key in settings."};
                  if (v.status == 429) return RateLimit{"Rate limit exceeded. Please wait a moment and try again."};
                  return Network{fmt::format("HTTP error {}: {}", v.status, server_text(v.message)), false};
              },
              [](InfrastructureError::ApiResponse& v) -> Variant {
                  // The code is looked for before the status, so a coded answer stays an ApiError
                  // even with 401 or 429. "QUOTA_EXCEEDED: limit reached" with status 429 keeps
                  // its code, message and status, while "limit reached" alone with 429 becomes a
                  // RateLimit.
                  if (auto split = split_api_code(v.message)) {
                      // The code is the server's too: a real one is a short word, quoted whole.
                      return ApiError{common::excerpt(split->code), server_text(split->message), v.status};
                  }
                  if (v.status == 401) return Authentication{"API authentication failed. Please check your API key."};
                  if (v.status == 429) return RateLimit{"Rate limit exceeded. Please try again later."};
                  // Without a code the status is lost here: neither the text nor the Internal
                  // error carries it.
                  return Internal{fmt::format("API error: {}", server_text(v.message))};
              },
              [](InfrastructureError::StreamError& v) -> Variant {
                  // A stream past its bound was cut by this side: sending again brings the same.
                  if (v.message.starts_with(kServerSentTooMuch)) {
                      return Internal{fmt::format("Stream error: {}", v.message)};
                  }
                  // Other stream failures may pass, so the caller is told that a retry makes
                  // sense.
                  return Network{fmt::format("Stream error: {}", v.message), true};
              },
              [](InfrastructureError::FileOperation& v) -> Variant {
                  // Names the operation but leaves out the system's reason, which debug() of the
                  // original error still prints.
                  return Storage{fmt::format("File operation failed: {}", v.operation)};
              },
              [](InfrastructureError::KeychainAccess& v) -> Variant {
                  // The first three causes return their own text, each telling that the stored
                  // sign-in cannot be used for now and what has to change. Failed leaves the
                  // switch and gets the general text about permissions below it.
                  switch (v.cause) {
                      case InfrastructureError::KeychainAccess::Cause::Locked:
                          return Storage{fmt::format(
                              "Keychain access failed: {}. The system keychain is locked: the stored sign-in signs "
                              "nobody in until it is unlocked.",
                              v.message)};
                      case InfrastructureError::KeychainAccess::Cause::Unavailable:
                          return Storage{fmt::format(
                              "Keychain access failed: {}. The system keychain did not answer: the stored sign-in "
                              "signs nobody in until it does.",
                              v.message)};
                      case InfrastructureError::KeychainAccess::Cause::Silent:
                          return Storage{fmt::format(
                              "Keychain access failed: {}. The stored sign-in signs nobody in until the system "
                              "keychain answers.",
                              v.message)};
                      case InfrastructureError::KeychainAccess::Cause::Failed: break;
                  }
                  // Reached for a keychain that answered with some other failure, where waiting or
                  // unlocking is not the advice to give.
                  return Storage{
                      fmt::format("Keychain access failed: {}. Please check your system permissions.", v.message)};
              },
              [](InfrastructureError::StoreFailure& v) -> Variant {
                  return Storage{fmt::format("Database error: {}", v.message)};
              },
              [](InfrastructureError::Serialization&) -> Variant { return Internal{"Data serialization failed"}; },
              [](InfrastructureError::NotFound& v) -> Variant {
                  // Reads a missing item as a missing setting: an item "API key" gives "API key
                  // not configured. Please configure it in settings." The bare item goes along as
                  // the second member.
                  return NotFound{fmt::format("{} not configured. Please configure it in settings.", v.item), v.item};
              },
              [](InfrastructureError::ConfigDirectoryUnavailable&) -> Variant {
                  return Storage{"Could not access configuration directory"};
              },
              [](InfrastructureError::CloudSync& v) -> Variant {
                  // Marked retryable whatever the sync failure was; the message is the only thing
                  // that tells one from another.
                  return Network{fmt::format("Cloud sync failed: {}", v.message), true};
              },
              [](InfrastructureError::Validation& v) -> Variant {
                  return Validation{std::move(v.message), std::nullopt};
              },
              [](InfrastructureError::RateLimited& v) -> Variant { return RateLimit{std::move(v.message)}; },
              [](InfrastructureError::AuthenticationRequired& v) -> Variant {
                  // Asks for a first sign-in, while a failed token refresh below speaks of an
                  // expired session. Both become Authentication, so only the text tells them
                  // apart.
                  return Authentication{fmt::format("Authentication required: {}. Please log in.", v.message)};
              },
              [](InfrastructureError::TokenRefreshFailed& v) -> Variant {
                  return Authentication{fmt::format("Session expired: {}. Please log in again.", v.message)};
              },
              // Said as it happened: nothing to check and nothing to retry.
              [](InfrastructureError::Cancelled&) -> Variant { return Network{"Request cancelled", false}; },
              [](InfrastructureError::OutcomeUnknown& v) -> Variant {
                  // Not retryable, because the request may already have taken effect and sending
                  // it again could do the work twice. The closing words depend on `checkable`,
                  // which user_can_check() sets.
                  return Network{fmt::format("Network request failed: {}. {}", server_text(v.message),
                                             v.checkable ? kOutcomeUnknown : kNotSentAgain),
                                 false};
              },
          },
          e.value())) {}

// A wrapped domain or infrastructure error is handed to the constructor for its own type and the
// finished alternative is taken out of that temporary. The result is the same as converting the
// inner error directly, without the "Domain error:" or "Infrastructure error:" prefix that
// display() puts in front.
CommandError::CommandError(ApplicationError e)
    : ErrorValue(std::visit(
          Overloaded{
              [](DomainError& v) -> Variant { return CommandError(std::move(v)).value_; },
              [](InfrastructureError& v) -> Variant { return CommandError(std::move(v)).value_; },
              [](ApplicationError::MissingConfiguration& v) -> Variant {
                  // The message names the missing setting, so it serves as the field too; it is
                  // used twice and therefore copied, not moved.
                  return Configuration{fmt::format("Missing required configuration: {}", v.message), v.message};
              },
              [](ApplicationError::ServiceNotInitialized& v) -> Variant {
                  // Here the message names a service and not a setting, so no field is given.
                  return Configuration{
                      fmt::format("{} not initialized. Please configure your API key and assistant ID in settings.",
                                  v.message),
                      std::nullopt};
              },
              [](ApplicationError::InvalidState& v) -> Variant {
                  return Internal{fmt::format("Invalid state: {}", v.message)};
              },
              [](ApplicationError::NotFound& v) -> Variant {
                  return NotFound{fmt::format("Not found: {}", v.message), v.message};
              },
              [](ApplicationError::ModelUnavailable& v) -> Variant {
                  // Reported as a rate limit, as the advice is the same: wait and try again.
                  // Callers that react to RateLimit see both conditions.
                  return RateLimit{
                      fmt::format("Model {} is temporarily unavailable. Please try again later.", v.model)};
              },
              [](ApplicationError::OperationFailed& v) -> Variant {
                  return Internal{fmt::format("Operation failed: {}", v.message)};
              },
          },
          e.value())) {}

// The table is indexed by the variant's position, so its order must match the order of the
// alternatives in the declaration. An alternative inserted in the middle shifts the names after it
// unless the table changes with it. These names are also the "type" values in to_json(), so
// renaming one changes what its readers receive.
std::string_view CommandError::type_name() const {
    static constexpr std::string_view names[] = {"Validation",   "Authentication", "Network",  "RateLimit",
                                                 "Storage",      "Configuration",  "NotFound", "Internal",
                                                 "Unauthorized", "ApiError"};
    return names[value_.index()];
}

// One generic lambda serves all alternatives, so each of them needs a std::string member called
// `message`. The explicit return type avoids a copy; the reference points into this error and is
// valid only while the error lives and keeps its value.
const std::string& CommandError::message() const {
    return std::visit([](const auto& v) -> const std::string& { return v.message; }, value_);
}

// Gives an object with "type" and "data", where the members of "data" depend on the type. A
// retryable network error with message "down" becomes
// {"data":{"message":"down","retryable":true},"type":"Network"}; nlohmann::json sorts its keys, so
// "data" comes first in the text.
nlohmann::json CommandError::to_json() const {
    // An absent optional is written as null, so "field" and "item" are present for the types that
    // have them and a reader need not test for the key.
    auto opt = [](const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nlohmann::json(nullptr); };
    nlohmann::json data =
        std::visit(Overloaded{
                       [&](const Validation& v) {
                           return nlohmann::json{{"message", v.message}, {"field", opt(v.field)}};
                       },
                       [](const Authentication& v) {
                           return nlohmann::json{{"message", v.message}};
                       },
                       [](const Network& v) {
                           return nlohmann::json{{"message", v.message}, {"retryable", v.retryable}};
                       },
                       [](const RateLimit& v) {
                           return nlohmann::json{{"message", v.message}};
                       },
                       [](const Storage& v) {
                           return nlohmann::json{{"message", v.message}};
                       },
                       [&](const Configuration& v) {
                           return nlohmann::json{{"message", v.message}, {"field", opt(v.field)}};
                       },
                       [&](const NotFound& v) {
                           return nlohmann::json{{"message", v.message}, {"item", opt(v.item)}};
                       },
                       [](const Internal& v) {
                           return nlohmann::json{{"message", v.message}};
                       },
                       [](const Unauthorized& v) {
                           return nlohmann::json{{"message", v.message}};
                       },
                       [](const ApiError& v) {
                           // The only type that carries a code and a status; the status is a JSON
                           // number, not text.
                           return nlohmann::json{{"code", v.code}, {"message", v.message}, {"status", v.status}};
                       },
                   },
                   value_);
    return nlohmann::json{{"type", std::string(type_name())}, {"data", std::move(data)}};
}

// For text output such as "Storage: Could not access configuration directory". The retry flag,
// field, item, code and status are left out; to_json() carries them.
std::string CommandError::display() const { return fmt::format("{}: {}", type_name(), message()); }

}  // namespace lanternix
