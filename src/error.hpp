#pragma once
// Layered error values: domain, infrastructure and application errors, the error of agent tools,
// and CommandError, the one error shape the interface receives.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace lanternix {

// ---------------------------------------------------------------------------------------------
// DomainError: invalid values found by entities and validated values.
class DomainError {
public:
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
    using Variant =
        std::variant<InvalidInput, InvalidFormat, InvalidLength, BusinessRuleViolation, InvalidConfiguration>;

    DomainError(Variant v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)

    static DomainError invalid_input(std::string field, std::string reason);
    static DomainError invalid_format(std::string field, std::string expected);
    static DomainError invalid_configuration(std::string field, std::string reason);
    static DomainError invalid_length(std::string field, std::optional<std::uint64_t> min,
                                      std::optional<std::uint64_t> max, std::uint64_t actual);
    static DomainError business_rule(std::string rule);

    const Variant& value() const { return value_; }
    Variant& value() { return value_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    std::string display() const;
    std::string debug() const;

    bool operator==(const DomainError&) const = default;

private:
    Variant value_;
};

// ---------------------------------------------------------------------------------------------
// InfrastructureError: failures of adapters (storage, HTTP, streams, keychain, cloud, JSON).
class InfrastructureError {
public:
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
    using Variant = std::variant<NetworkRequest, HttpError, ApiResponse, StreamError, FileOperation, KeychainAccess,
                                 Serialization, NotFound, ConfigDirectoryUnavailable, CloudSync, Validation,
                                 RateLimited, AuthenticationRequired, TokenRefreshFailed>;

    InfrastructureError(Variant v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)

    static InfrastructureError network(std::string message, std::optional<std::string> source = std::nullopt);
    static InfrastructureError http(std::uint16_t status, std::string message,
                                    std::optional<std::string> source = std::nullopt);
    static InfrastructureError api(std::uint16_t status, std::string message);
    static InfrastructureError stream(std::string message);
    static InfrastructureError file(std::string operation, std::error_code source);
    static InfrastructureError keychain(std::string message);
    static InfrastructureError serialization(std::string source);
    static InfrastructureError not_found(std::string item);
    static InfrastructureError validation(std::string message);

    const Variant& value() const { return value_; }
    Variant& value() { return value_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    std::string display() const;
    std::string debug() const;

private:
    Variant value_;
};

// ---------------------------------------------------------------------------------------------
// ApplicationError: what services return.
class ApplicationError {
public:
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
    using Variant = std::variant<DomainError, InfrastructureError, MissingConfiguration, ServiceNotInitialized,
                                 InvalidState, NotFound, ModelUnavailable, OperationFailed>;

    ApplicationError(Variant v) : value_(std::move(v)) {}              // NOLINT(google-explicit-constructor)
    ApplicationError(DomainError e) : value_(std::move(e)) {}          // NOLINT(google-explicit-constructor)
    ApplicationError(InfrastructureError e) : value_(std::move(e)) {}  // NOLINT(google-explicit-constructor)

    static ApplicationError invalid_state(std::string message) {
        return ApplicationError(InvalidState{std::move(message)});
    }
    static ApplicationError not_found(std::string message) { return ApplicationError(NotFound{std::move(message)}); }
    static ApplicationError operation_failed(std::string message, std::vector<std::string> causes = {}) {
        return ApplicationError(OperationFailed{std::move(message), std::move(causes)});
    }

    const Variant& value() const { return value_; }
    Variant& value() { return value_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    std::string display() const;

private:
    Variant value_;
};

// ---------------------------------------------------------------------------------------------
// ToolError: failures of agent tools.
class ToolError {
public:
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
    using Variant = std::variant<InvalidArguments, ExecutionFailed, Timeout, Unavailable>;

    ToolError(Variant v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)

    static ToolError invalid_arguments(std::string m) { return ToolError(InvalidArguments{std::move(m)}); }
    static ToolError execution_failed(std::string m) { return ToolError(ExecutionFailed{std::move(m)}); }
    static ToolError timeout() { return ToolError(Timeout{}); }
    static ToolError unavailable(std::string m) { return ToolError(Unavailable{std::move(m)}); }

    const Variant& value() const { return value_; }
    Variant& value() { return value_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    std::string display() const;

private:
    Variant value_;
};

// ---------------------------------------------------------------------------------------------
// CommandError: the only error a command returns to the interface.
class CommandError {
public:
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
    using Variant = std::variant<Validation, Authentication, Network, RateLimit, Storage, Configuration, NotFound,
                                 Internal, Unauthorized, ApiError>;

    CommandError(Variant v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
    CommandError(DomainError e);                       // NOLINT(google-explicit-constructor)
    CommandError(InfrastructureError e);               // NOLINT(google-explicit-constructor)
    CommandError(ApplicationError e);                  // NOLINT(google-explicit-constructor)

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

    const Variant& value() const { return value_; }
    Variant& value() { return value_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    // The variant's name: "Validation", "Authentication", ...
    std::string_view type_name() const;
    const std::string& message() const;
    // {"data": {...}, "type": "..."}: keys in ascending order, optional members as null.
    nlohmann::json to_json() const;
    std::string display() const;

private:
    Variant value_;
};

// The code prefix of a backend message "CODE: text": every character of the part before the first
// colon is 'A'..'Z' or '_' (an empty part counts). Gives the code and the trimmed rest.
struct ApiCodeSplit {
    std::string code;
    std::string message;
};
std::optional<ApiCodeSplit> split_api_code(std::string_view message);

template <class T>
using DomainResult = std::expected<T, DomainError>;
template <class T>
using InfraResult = std::expected<T, InfrastructureError>;
template <class T>
using AppResult = std::expected<T, ApplicationError>;
template <class T>
using CommandResult = std::expected<T, CommandError>;

}  // namespace lanternix
