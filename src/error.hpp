#pragma once
// Layered error values: domain, infrastructure and application errors, the error of agent tools,
// and CommandError, the one error shape the interface receives.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace lanternix {

// ---------------------------------------------------------------------------------------------
// What every error type shares: one value out of a fixed list of named cases, read with `value`,
// `get_if` and `is`. Each error type names its cases in a `...Cases` struct it derives from (so
// that `DomainError::InvalidInput` names a case) and adds its own builders and texts. Errors are
// plain values, safe to move between threads.
template <class... Cases>
class ErrorValue {
public:
    using Variant = std::variant<Cases...>;

    ErrorValue(Variant v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)

    const Variant& value() const { return value_; }
    Variant& value() { return value_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }

    bool operator==(const ErrorValue&) const = default;

protected:
    Variant value_;
};

// ---------------------------------------------------------------------------------------------
// DomainError: invalid values found by entities and validated values.
struct DomainErrorCases {
    struct InvalidInput {
        std::string field;
        std::string reason;
        bool operator==(const InvalidInput&) const = default;
    };
    struct InvalidFormat {
        std::string field;
        std::string expected;
        bool operator==(const InvalidFormat&) const = default;
    };
    struct InvalidLength {
        std::string field;
        std::string constraint;
        std::uint64_t actual = 0;
        bool operator==(const InvalidLength&) const = default;
    };
    struct BusinessRuleViolation {
        std::string rule;
        bool operator==(const BusinessRuleViolation&) const = default;
    };
    struct InvalidConfiguration {
        std::string field;
        std::string reason;
        bool operator==(const InvalidConfiguration&) const = default;
    };
};

class DomainError : public DomainErrorCases,
                    public ErrorValue<DomainErrorCases::InvalidInput, DomainErrorCases::InvalidFormat,
                                      DomainErrorCases::InvalidLength, DomainErrorCases::BusinessRuleViolation,
                                      DomainErrorCases::InvalidConfiguration> {
public:
    using ErrorValue::ErrorValue;

    static DomainError invalid_input(std::string field, std::string reason);
    static DomainError invalid_format(std::string field, std::string expected);
    static DomainError invalid_configuration(std::string field, std::string reason);
    static DomainError invalid_length(std::string field, std::optional<std::uint64_t> min,
                                      std::optional<std::uint64_t> max, std::uint64_t actual);
    static DomainError business_rule(std::string rule);

    std::string display() const;
    std::string debug() const;
};

// ---------------------------------------------------------------------------------------------
// InfrastructureError: failures of adapters (storage, HTTP, streams, keychain, cloud, JSON).
struct InfrastructureErrorCases {
    struct NetworkRequest {
        std::string message;
        std::optional<std::string> source;  // the HTTP client's own error, never shown
    };
    struct HttpError {
        std::uint16_t status = 0;
        std::string message;
        std::optional<std::string> source;
    };
    struct ApiResponse {
        std::uint16_t status = 0;
        std::string message;
    };
    struct StreamError {
        std::string message;
    };
    struct FileOperation {
        std::string operation;
        std::error_code source;
    };
    struct KeychainAccess {
        // What the user can do about it, where the message alone does not say: the keychain is
        // locked (nothing was read or changed until the user unlocks it), it did not answer in
        // time (it may still, by itself), or it cannot be reached (no Secret Service runs, the
        // session bus is gone, it restarted); none is a matter of permissions.
        enum class Cause { Failed, Locked, Silent, Unavailable };
        std::string message;
        Cause cause = Cause::Failed;
    };
    // A failure of one of the local stores: an SQL error (a locked database, a constraint), a job
    // that did not complete, a row an operation needs and does not find, a stored value that does
    // not read. Told as the database's, never as the keychain's.
    struct StoreFailure {
        std::string message;
    };
    struct Serialization {
        std::string source;  // the JSON reader's or writer's own error text
    };
    struct NotFound {
        std::string item;
    };
    struct ConfigDirectoryUnavailable {};
    struct CloudSync {
        std::string message;
    };
    struct Validation {
        std::string message;
    };
    struct RateLimited {
        std::string message;
    };
    struct AuthenticationRequired {
        std::string message;
    };
    struct TokenRefreshFailed {
        std::string message;
    };
    // The request was ended on this side before its answer: its sign-in ended (a sign-out, a
    // clearing of the user context, another account's sign-in), the application quit or its caller
    // stopped it. No fault of the connection, the server or the credentials, and not worth a retry.
    struct Cancelled {
        std::string why;  // empty when there is nothing more to say
    };
    // A request that is not safe to repeat (a POST, a PATCH) reached the server, which then gave no
    // answer that says what became of it: a time-out, a connection it ended, a 5xx, a reply that is
    // not HTTP, or a 2xx answer whose body was cut, badly framed or not what was asked for. It may
    // have been carried out, so it is not sent again; `message` says what happened. `checkable`: the
    // user can see whether it was (a listing, an install, a password change), and is asked to look
    // before trying again; otherwise (a model's answer, a title, an analytics send) nothing is asked.
    struct OutcomeUnknown {
        std::string message;
        bool checkable = false;
    };
};

class InfrastructureError
    : public InfrastructureErrorCases,
      public ErrorValue<InfrastructureErrorCases::NetworkRequest, InfrastructureErrorCases::HttpError,
                        InfrastructureErrorCases::ApiResponse, InfrastructureErrorCases::StreamError,
                        InfrastructureErrorCases::FileOperation, InfrastructureErrorCases::KeychainAccess,
                        InfrastructureErrorCases::StoreFailure, InfrastructureErrorCases::Serialization, InfrastructureErrorCases::NotFound,
                        InfrastructureErrorCases::ConfigDirectoryUnavailable, InfrastructureErrorCases::CloudSync,
                        InfrastructureErrorCases::Validation, InfrastructureErrorCases::RateLimited,
                        InfrastructureErrorCases::AuthenticationRequired,
                        InfrastructureErrorCases::TokenRefreshFailed, InfrastructureErrorCases::Cancelled,
                        InfrastructureErrorCases::OutcomeUnknown> {
public:
    using ErrorValue::ErrorValue;

    static InfrastructureError network(std::string message, std::optional<std::string> source = std::nullopt);
    static InfrastructureError http(std::uint16_t status, std::string message,
                                    std::optional<std::string> source = std::nullopt);
    static InfrastructureError api(std::uint16_t status, std::string message);
    static InfrastructureError stream(std::string message);
    static InfrastructureError file(std::string operation, std::error_code source);
    // A failed read, write or delete of the platform keychain.
    static InfrastructureError keychain(std::string message,
                                        KeychainAccess::Cause cause = KeychainAccess::Cause::Failed);
    // A failure of one of the SQLite stores (an SQL error, a job that did not complete, a row an
    // operation needs and does not find) or of another local store: "Database error: ".
    static InfrastructureError store_failure(std::string message);
    static InfrastructureError serialization(std::string source);
    static InfrastructureError not_found(std::string item);
    static InfrastructureError validation(std::string message);
    // `why`, when given, says more than that the request was cancelled.
    static InfrastructureError cancelled(std::string why = {});
    static InfrastructureError outcome_unknown(std::string message);
    // The same error, an `OutcomeUnknown` marked as one the user can check; any other as it is.
    InfrastructureError user_can_check() &&;

    std::string display() const;
    std::string debug() const;
};

// ---------------------------------------------------------------------------------------------
// ApplicationError: what services return.
struct ApplicationErrorCases {
    struct MissingConfiguration {
        std::string message;
    };
    struct ServiceNotInitialized {
        std::string message;
    };
    struct InvalidState {
        std::string message;
    };
    struct NotFound {
        std::string message;
    };
    struct ModelUnavailable {
        std::string model;
    };
    // A general failure of any origin: its own text and, for logs, the texts of its causes.
    struct OperationFailed {
        std::string message;
        std::vector<std::string> causes;
    };
};

class ApplicationError
    : public ApplicationErrorCases,
      public ErrorValue<DomainError, InfrastructureError, ApplicationErrorCases::MissingConfiguration,
                        ApplicationErrorCases::ServiceNotInitialized, ApplicationErrorCases::InvalidState,
                        ApplicationErrorCases::NotFound, ApplicationErrorCases::ModelUnavailable,
                        ApplicationErrorCases::OperationFailed> {
public:
    using ErrorValue::ErrorValue;
    ApplicationError(DomainError e) : ErrorValue(std::move(e)) {}          // NOLINT(google-explicit-constructor)
    ApplicationError(InfrastructureError e) : ErrorValue(std::move(e)) {}  // NOLINT(google-explicit-constructor)

    static ApplicationError invalid_state(std::string message) {
        return ApplicationError(InvalidState{std::move(message)});
    }
    static ApplicationError not_found(std::string message) { return ApplicationError(NotFound{std::move(message)}); }
    static ApplicationError operation_failed(std::string message, std::vector<std::string> causes = {}) {
        return ApplicationError(OperationFailed{std::move(message), std::move(causes)});
    }

    std::string display() const;
};

// ---------------------------------------------------------------------------------------------
// ToolError: failures of agent tools.
struct ToolErrorCases {
    struct InvalidArguments {
        std::string message;
    };
    struct ExecutionFailed {
        std::string message;
    };
    struct Timeout {};
    struct Unavailable {
        std::string message;
    };
};

class ToolError : public ToolErrorCases,
                  public ErrorValue<ToolErrorCases::InvalidArguments, ToolErrorCases::ExecutionFailed,
                                    ToolErrorCases::Timeout, ToolErrorCases::Unavailable> {
public:
    using ErrorValue::ErrorValue;

    static ToolError invalid_arguments(std::string m) { return ToolError(InvalidArguments{std::move(m)}); }
    static ToolError execution_failed(std::string m) { return ToolError(ExecutionFailed{std::move(m)}); }
    static ToolError timeout() { return ToolError(Timeout{}); }
    static ToolError unavailable(std::string m) { return ToolError(Unavailable{std::move(m)}); }

    std::string display() const;
};

// ---------------------------------------------------------------------------------------------
// CommandError: the only error a command returns to the interface.
struct CommandErrorCases {
    struct Validation {
        std::string message;
        std::optional<std::string> field;
    };
    struct Authentication {
        std::string message;
    };
    struct Network {
        std::string message;
        bool retryable = false;
    };
    struct RateLimit {
        std::string message;
    };
    struct Storage {
        std::string message;
    };
    struct Configuration {
        std::string message;
        std::optional<std::string> field;
    };
    struct NotFound {
        std::string message;
        std::optional<std::string> item;
    };
    struct Internal {
        std::string message;
    };
    struct Unauthorized {
        std::string message;
    };
    struct ApiError {
        std::string code;
        std::string message;
        std::uint16_t status = 0;
    };
};

class CommandError
    : public CommandErrorCases,
      public ErrorValue<CommandErrorCases::Validation, CommandErrorCases::Authentication, CommandErrorCases::Network,
                        CommandErrorCases::RateLimit, CommandErrorCases::Storage, CommandErrorCases::Configuration,
                        CommandErrorCases::NotFound, CommandErrorCases::Internal, CommandErrorCases::Unauthorized,
                        CommandErrorCases::ApiError> {
public:
    using ErrorValue::ErrorValue;
    CommandError(DomainError e);          // NOLINT(google-explicit-constructor)
    CommandError(InfrastructureError e);  // NOLINT(google-explicit-constructor)
    CommandError(ApplicationError e);     // NOLINT(google-explicit-constructor)

    static CommandError validation(std::string message, std::optional<std::string> field = std::nullopt) {
        return CommandError(Validation{std::move(message), std::move(field)});
    }
    static CommandError internal(std::string message) { return CommandError(Internal{std::move(message)}); }
    static CommandError unauthorized(std::string message) { return CommandError(Unauthorized{std::move(message)}); }
    static CommandError not_found(std::string message, std::optional<std::string> item = std::nullopt) {
        return CommandError(NotFound{std::move(message), std::move(item)});
    }
    static CommandError storage(std::string message) { return CommandError(Storage{std::move(message)}); }
    static CommandError authentication(std::string message) { return CommandError(Authentication{std::move(message)}); }
    static CommandError network(std::string message, bool retryable) {
        return CommandError(Network{std::move(message), retryable});
    }

    // The variant's name: "Validation", "Authentication", ...
    std::string_view type_name() const;
    const std::string& message() const;
    // {"data": {...}, "type": "..."}: keys in ascending order, optional members as null.
    nlohmann::json to_json() const;
    std::string display() const;
};

// How an error of an answer past one of its bounds begins ("the server sent too much: the response
// body exceeds the limit of 16 MiB"): the server's fault, which the command boundary never reports as
// a connection failure nor as worth retrying.
inline constexpr std::string_view kServerSentTooMuch = "the server sent too much: ";

// What a time-out of an exchange that reached the server says ("the server took too long: no answer
// within 30 seconds"): the server was there and slow, not the user's connection at fault. A time-out
// while connecting keeps the transport's own words. Worth retrying.
inline constexpr std::string_view kServerTookTooLong = "the server took too long: ";

// What an answer that something on the way gave in the server's place says after "the server could
// not be reached" ("(the network answered for it: 401 Unauthorized)"): the network was reached and
// answered, so the user's connection is not what to check.
inline constexpr std::string_view kNetworkAnsweredForIt = "(the network answered for it: ";

// What a connection that the server ended after the request went out on it says ("the server
// closed the connection: Recv failure: Connection reset by peer", "... before an answer
// arrived"): the server was reached and failed, not the user's connection. Worth retrying.
inline constexpr std::string_view kServerClosedConnection = "the server closed the connection";

// What a failure of the server that was reached and answered with a failure of its own says ("the
// sign-in could not be renewed: the server had a problem: HTTP error 503: ..."): the server's
// trouble, not the user's connection. Worth retrying.
inline constexpr std::string_view kServerHadAProblem = "the server had a problem";

// What an answer that cannot be read as what was asked for (not JSON, or not the record's shape)
// is: the server's fault, worth a retry, never the user's connection. A `NetworkRequest` error of
// such an answer carries this as its source (its message keeps the reader's own words), and a
// stream's failure says it before the reader's text.
inline constexpr std::string_view kServerAnswerUnreadable = "the server sent an answer that could not be read";

// What the answer to a request that may have been carried out says after what happened
// (`InfrastructureError::OutcomeUnknown`) when the user can see whether it was: not worth a blind
// retry.
inline constexpr std::string_view kOutcomeUnknown =
    "The server may have carried out the request before it failed, so it was not sent again: check whether it did "
    "before trying again.";
// The same where the user has nothing to check (a model's answer, a title, an analytics send).
inline constexpr std::string_view kNotSentAgain = "It was not sent again.";

// The code prefix of a backend message "CODE: text": every character of the part before the first
// colon is 'A'..'Z' or '_' (an empty part counts). Gives the code and the trimmed rest.
struct ApiCodeSplit {
    std::string code;
    std::string message;
};
std::optional<ApiCodeSplit> split_api_code(std::string_view message);

// The results of the layers; the compiler refuses a dropped one (see common/result.hpp).
template <class T>
using DomainResult = common::Result<T, DomainError>;
template <class T>
using InfraResult = common::Result<T, InfrastructureError>;
template <class T>
using AppResult = common::Result<T, ApplicationError>;

// A domain result as an application result: the domain's error becomes the application's.
template <class T>
AppResult<T> lift(DomainResult<T> result) {
    if (!result) return std::unexpected(ApplicationError(std::move(result).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}
template <class T>
using CommandResult = common::Result<T, CommandError>;
template <class T>
using ToolResult = common::Result<T, ToolError>;

}  // namespace lanternix
