/*
 * Fetches the user's usage limits from the backend and turns several possible answer layouts into
 * one list. get_user_limits builds the URL, sends the request, reads the body and hands the text
 * to parse_limits_response, which picks a layout and leaves the conversion to read_shape. A
 * failure at any of these steps is returned as an error, never as an empty or partial list. Log
 * lines quote only excerpts of the body, and dump guards them against deeply nested values.
 */
#include "infrastructure/http/usage_client.hpp"

#include <cstdlib>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/excerpt.hpp"
#include "common/float_text.hpp"
#include "common/logging.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "infrastructure/config/service_addresses.hpp"
#include "infrastructure/http/response_limits.hpp"

namespace lanternix::infrastructure::http {
namespace {

std::shared_ptr<spdlog::logger> usage_client_log() {
    static auto logger = common::logging::get("lanternix_lib::infrastructure::http::usage_client");
    return logger;
}

using Limits = std::vector<domain::UserLimit>;

// Whether a generic value nests deeper than `limit` levels, its own level counting as the first.
bool nests_deeper_than(const nlohmann::json& value, std::size_t limit) {
    // An explicit stack replaces recursion, so the check itself cannot exhaust the call stack on
    // the deep values it looks for. The pointers refer into value, which must stay unchanged
    // meanwhile.
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [v, level] = pending.back();
        pending.pop_back();
        // Scalars and empty containers have nothing below them, so they never exceed the limit by
        // themselves.
        if (!v->is_structured() || v->empty()) continue;
        // A non-empty container at the limit has children one level past it. [[1]] counts as three
        // levels: with a limit of 2 the inner array returns true here, with 3 the result is false.
        if (level >= limit) return true;
        for (const auto& child : *v) pending.emplace_back(&child, level + 1);
    }
    return false;
}

// A value of the answer as its log lines quote it (its start only). Writing a value is recursive:
// one nested deeper than records keep is described instead.
std::string dump(const nlohmann::json& value) {
    if (nests_deeper_than(value, common::json::kMaxKeptDepth)) {
        return fmt::format("(a value nested deeper than {} levels)", common::json::kMaxKeptDepth);
    }
    return common::excerpt(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Reads limits from an already parsed value (an array of limits, or one limit object).
template <class T>
std::expected<T, std::string> read_value(const nlohmann::json& value) {
    // The target is filled in place, and a failed read discards it, so no half-read value gets
    // out.
    T out{};
    if (auto error = read_json(common::json::from_json(value), out)) return std::unexpected(error->message);
    return out;
}

std::string describe_percent(const std::optional<double>& percent) {
    // An absent percentage is written as None, so the log tells it apart from a zero one.
    return percent ? "Some(" + common::format_f64(*percent) + ")" : "None";
}

// One shape of the answer: where its limits are, and its texts when they do not read.
struct ShapeFailure {
    const char* log_prefix;    // followed by the reason, the label and the offending value
    const char* value_label;   // ". Limits: " or ". Data: " or ". Array: "
    const char* error_prefix;  // followed by the reason
};

// Converts the part of the answer that the caller chose. With single set, the one object is
// wrapped in a list of one, so callers see the same type for all layouts. On failure the log gets
// the reason together with the offending value, while the returned error carries only its prefix
// and the reason.
InfraResult<Limits> read_shape(const nlohmann::json& where, bool single, const ShapeFailure& texts) {
    std::expected<Limits, std::string> limits;
    if (single) {
        auto one = read_value<domain::UserLimit>(where);
        if (one) {
            limits = Limits{std::move(*one)};
        } else {
            limits = std::unexpected(std::move(one).error());
        }
    } else {
        limits = read_value<Limits>(where);
    }
    if (limits) return std::move(*limits);
    usage_client_log()->error("{}{}{}{}", texts.log_prefix, limits.error(), texts.value_label, dump(where));
    return std::unexpected(unreadable_answer(texts.error_prefix + limits.error()));
}

}  // namespace

// The environment variable wins over the configuration, but a value that is not valid UTF-8 is
// passed over. Both are consulted on each call, so nothing is cached here between requests.
std::string UsageHttpClient::get_vexa_api_base_url() {
    if (const char* value = std::getenv("VEXA_API_BASE"); value != nullptr && common::utf8::is_valid(value)) {
        usage_client_log()->warn("[UsageClient] Using VEXA_API_BASE env var: {}", value);
        return value;
    }
    std::string url = config::get_vexa_url();
    usage_client_log()->debug("[UsageClient] Using config-based URL: {}", url);
    return url;
}

InfraResult<Limits> UsageHttpClient::get_user_limits(std::stop_token stop) const {
    const std::string base_url = get_vexa_api_base_url();
    // The two parts are joined as they stand: no slash is added or removed between them.
    const std::string full_url = fmt::format("{}{}", base_url, kLimitsPath);
    usage_client_log()->warn("[AIEnergy:UsageClient] URL Resolution: base_url='{}', full_url='{}'", base_url, full_url);

    auto response = client_.get_raw(full_url, {}, stop);
    if (!response) {
        usage_client_log()->error("[AIEnergy:UsageClient] Failed to fetch user limits from {}: {}", full_url,
                                  response.error().display());
        // The client's error is passed on unchanged, so the caller still sees the original cause
        // of the failed request.
        return std::unexpected(std::move(response).error());
    }
    // A body cut, past its bound, unreadable or stopped by a sign-out is told as such.
    auto body = detail::read_body_for_decoding(*response);
    if (!body) return std::unexpected(std::move(body).error());
    usage_client_log()->debug("[AIEnergy:UsageClient] Response body: {}", common::excerpt(*body));

    auto limits = parse_limits_response(*body);
    if (!limits) return limits;
    // This loop only logs; the list is returned as it was parsed.
    for (const auto& limit : *limits) {
        usage_client_log()->debug("[AIEnergy:UsageClient] Limit '{}': aiEnergyPercent={}", limit.name,
                                  describe_percent(limit.ai_energy_percent));
    }
    usage_client_log()->debug("[AIEnergy:UsageClient] User limits fetched successfully, count: {}", limits->size());
    return limits;
}

// Tries the layouts in a fixed order: data.limits, data as an array, data as one limit, top-level
// limits, then a bare array. The first layout that fits is final: if its contents do not read,
// that error is returned and no later layout is tried.
InfraResult<Limits> UsageHttpClient::parse_limits_response(std::string_view body) {
    // Under the answer rules, as every answer of the backend (common/strict_json.hpp).
    auto parsed = common::json::parse_answer(body, kMaxJsonValues);
    if (!parsed) {
        const std::string reason = parsed.error().text();
        usage_client_log()->error("[AIEnergy:UsageClient] Failed to parse JSON: {}. Body: {}", reason,
                                  common::excerpt(body));
        // Too many values is reported as a size problem, apart from malformed JSON, so the two
        // causes stay distinct for the caller.
        if (parsed.error().over_value_limit()) {
            // The body of a success answer (only those are read here).
            return std::unexpected(response_too_large(
                200, fmt::format("the response body exceeds the limit of {}", value_limit_text(kMaxJsonValues))));
        }
        return std::unexpected(unreadable_answer("Invalid JSON response: " + reason));
    }
    // As a generic value: of a repeated key the last occurrence counts.
    const nlohmann::json value = parsed->to_json();

    if (value.is_object()) {
        if (auto data = value.find("data"); data != value.end()) {
            if (data->is_object()) {
                // A "limits" that is missing or not an array is no error yet; control moves on to
                // the checks below.
                if (auto limits = data->find("limits"); limits != data->end() && limits->is_array()) {
                    usage_client_log()->debug("[AIEnergy:UsageClient] Parsing as { data: { limits: [...] } }");
                    return read_shape(*limits, false,
                                      {"[AIEnergy:UsageClient] Failed to parse nested limits array: ", ". Limits: ",
                                       "Failed to parse limits array: "});
                }
            }
            if (data->is_array()) {
                usage_client_log()->debug("[AIEnergy:UsageClient] Parsing as { data: [...] }");
                return read_shape(*data, false,
                                  {"[AIEnergy:UsageClient] Failed to parse data array: ", ". Data: ",
                                   "Failed to parse limits array: "});
            }
            // The "name" key marks a single limit. This test must follow the one for nested
            // limits: {"data":{"name":"x","limits":[]}} is read as a list, not as one limit.
            if (data->is_object() && data->contains("name")) {
                usage_client_log()->debug("[AIEnergy:UsageClient] Parsing as { data: { single limit } }");
                return read_shape(*data, true,
                                  {"[AIEnergy:UsageClient] Failed to parse single limit object: ", ". Data: ",
                                   "Failed to parse single limit: "});
            }
        }
        // Also reached when "data" exists but fits none of the layouts above, as in
        // {"data":null,"limits":[]}.
        if (auto limits = value.find("limits"); limits != value.end() && limits->is_array()) {
            usage_client_log()->debug("[AIEnergy:UsageClient] Parsing as { limits: [...] }");
            return read_shape(
                *limits, false,
                {"[AIEnergy:UsageClient] Failed to parse limits array: ", ". Limits: ", "Failed to parse limits: "});
        }
    }
    if (value.is_array()) {
        usage_client_log()->debug("[AIEnergy:UsageClient] Parsing as direct Vec<UserLimit>");
        return read_shape(
            value, false,
            {"[AIEnergy:UsageClient] Failed to parse direct array: ", ". Array: ", "Failed to parse direct array: "});
    }
    // What ends here is a scalar, or an object without a usable "data" or "limits", such as
    // {"data":null}.
    usage_client_log()->error("[AIEnergy:UsageClient] Unrecognized response format: {}", dump(value));
    return std::unexpected(unreadable_answer("Unrecognized API response format"));
}

}  // namespace lanternix::infrastructure::http
