#pragma once
// An agent tool that a model may call by name.

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace lanternix::domain {

// The time a tool gets when it does not declare its own.
inline constexpr std::uint64_t kDefaultToolTimeoutSecs = 30;

class Tool {
public:
    virtual ~Tool() = default;

    // The function name the model calls ("web_search").
    virtual std::string name() const = 0;
    // A fixed text shown to the model.
    virtual std::string description() const = 0;
    virtual std::vector<std::string> categories() const = 0;
    // The JSON schema of the arguments.
    virtual nlohmann::json parameters_schema() const = 0;
    // The time allowed for one execution, in whole seconds.
    virtual std::uint64_t timeout_secs() const { return kDefaultToolTimeoutSecs; }
    // Runs the tool. The caller runs it under its own time limit and requests a stop through the
    // token when that limit passes; a tool that blocks on I/O passes the token down.
    virtual ToolResult<nlohmann::json> execute(const nlohmann::json& arguments, std::stop_token stop) = 0;
};

}  // namespace lanternix::domain
