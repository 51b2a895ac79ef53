#pragma once
// `WebSearchTool`, the agent tool "web_search": a web search through the maker's search and
// model-proxy service (POST "/native/v1/search" on the authenticated client, which adds the
// signed-in user's token). The model gets back the web results as an array of
// {"description", "title", "url"} objects, at most the count it asked for (1 to 5).
//
// The tool keeps nothing but its client handle, so one instance serves any number of calls at
// once. A call ends early when its stop token is triggered (the callers' time limit).

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "domain/services/tool.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::infrastructure::agents {

inline constexpr std::string_view kWebSearchToolName = "web_search";
inline constexpr std::string_view kSearchPath = "/native/v1/search";

// The arguments the model sends.
struct WebSearchArgs {
    std::string query;       // used as given
    std::uint8_t count = 3;  // wanted results, clamped to 1..5 before use
};

// The request body.
struct TessaronSearchRequest {
    std::string query;
    std::string type = "web";
    std::uint8_t count = 3;
};

struct TessaronWebResult {
    std::string title;
    std::string url;
    std::string description;
};

// One element of the reply's "results", told apart by its "type": "web", or anything else.
struct TessaronSearchResult {
    struct Web {
        TessaronWebResult result;
    };
    struct Other {};
    std::variant<Web, Other> value = Other{};
};

struct TessaronSearchResponse {
    std::string query;
    std::string type;
    std::vector<TessaronSearchResult> results;
};

// One result handed to the model.
struct SearchResult {
    std::string title;
    std::string url;
    std::string description;
};

// 0 becomes 1, above 5 becomes 5.
std::uint8_t clamp_result_count(std::uint8_t count);

// {"count", "query", "type"}.
void to_json(nlohmann::json& j, const TessaronSearchRequest& request);
// {"description", "title", "url"}.
void to_json(nlohmann::json& j, const SearchResult& result);

std::optional<common::json::Error> read_json(const common::json::Value& v, WebSearchArgs& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, TessaronWebResult& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, TessaronSearchResult& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, TessaronSearchResponse& out);

class WebSearchTool final : public domain::Tool {
public:
    // Searches through the service's fixed address.
    explicit WebSearchTool(http::ResilientHttpClient client);
    // Searches through another base address (the tests' local fake service).
    WebSearchTool(http::ResilientHttpClient client, std::string base_url);

    std::string name() const override;
    std::string description() const override;
    std::vector<std::string> categories() const override;
    nlohmann::json parameters_schema() const override;
    std::uint64_t timeout_secs() const override { return 10; }
    ToolResult<nlohmann::json> execute(const nlohmann::json& arguments, std::stop_token stop) override;

    // base address + "/native/v1/search"
    std::string search_url() const;

private:
    http::ResilientHttpClient client_;
    std::string base_url_;
};

}  // namespace lanternix::infrastructure::agents
