/*
 * Runs a web search for the model and hands back only the plain web hits. A call is one pipeline:
 * arguments are read strictly, the count is clamped, the request is posted, and the typed reply is
 * filtered, cut to the count and turned into a JSON array. The read_json overloads check what
 * comes in; the to_json overloads shape what goes out and are found by nlohmann through the
 * argument's type. Failures come back as tool errors, with bad arguments kept apart from failed
 * execution.
 */
#include "infrastructure/agents/web_search_tool.hpp"

#include <algorithm>
#include <exception>

#include "infrastructure/config/service_addresses.hpp"

namespace lanternix::infrastructure::agents {
namespace {

namespace json = common::json;
using json::Error;
using json::ObjectReader;
using json::Value;

constexpr std::uint8_t kMaxResults = 5;

// The reader's message without a position: the arguments arrive as a value, not as text.
std::string search_message_of(Error error) {
    // Clearing the flag must come before text(), which would otherwise build the message with the
    // position in it.
    error.has_position = false;
    return error.text();
}

}  // namespace

// The template argument is spelled out because the literal 1 is an int and deduction would clash
// with the other operands. 0 gives 1, 3 stays 3 and 200 gives 5.
std::uint8_t clamp_result_count(std::uint8_t count) { return std::clamp<std::uint8_t>(count, 1, kMaxResults); }

void to_json(nlohmann::json& j, const TessaronSearchRequest& request) {
    j = nlohmann::json::object();
    j["query"] = request.query;
    j["type"] = request.type;
    j["count"] = request.count;
}

void to_json(nlohmann::json& j, const SearchResult& result) {
    j = nlohmann::json::object();
    j["title"] = result.title;
    j["url"] = result.url;
    j["description"] = result.description;
}

std::optional<Error> read_json(const Value& v, WebSearchArgs& out) {
    return ObjectReader(v, "WebSearchArgs").required("query", out.query).defaulted("count", out.count).finish();
}

std::optional<Error> read_json(const Value& v, TessaronWebResult& out) {
    return ObjectReader(v, "TessaronWebResult")
        .required("title", out.title)
        .required("url", out.url)
        .required("description", out.description)
        .finish();
}

std::optional<Error> read_json(const Value& v, TessaronSearchResult& out) {
    if (!v.is_object()) return json::invalid_type(v, "internally tagged enum TessaronSearchResult");
    const Value* tag = nullptr;
    // The walk goes on after the tag is found, since stopping there would let a second "type" go
    // unnoticed.
    for (const auto& [key, member] : v.members) {
        if (key != "type") continue;
        if (tag != nullptr) return json::custom_error(member, "duplicate field `type`");
        if (!member.is_string()) return json::invalid_type(member, "variant identifier");
        tag = &member;
    }
    if (tag == nullptr) return json::custom_error(v, "missing field `type`");
    // An element of another type is accepted without a look at its other fields, so {"type":
    // "news"} alone does not fail the whole reply.
    if (tag->string != "web") {
        out.value = TessaronSearchResult::Other{};
        return std::nullopt;
    }
    TessaronSearchResult::Web web;
    // The result's fields sit beside the tag in the same object, so v itself is read a second
    // time. On an error out is left as it was.
    if (auto e = read_json(v, web.result)) return e;
    out.value = std::move(web);
    return std::nullopt;
}

std::optional<Error> read_json(const Value& v, TessaronSearchResponse& out) {
    return ObjectReader(v, "TessaronSearchResponse")
        .required("query", out.query)
        .required("type", out.type)
        .required("results", out.results)
        .finish();
}

WebSearchTool::WebSearchTool(http::ResilientHttpClient client)
    : WebSearchTool(std::move(client), config::get_model_proxy_url()) {}

WebSearchTool::WebSearchTool(http::ResilientHttpClient client, std::string base_url)
    : client_(std::move(client)), base_url_(std::move(base_url)) {}

std::string WebSearchTool::name() const { return std::string(kWebSearchToolName); }

std::string WebSearchTool::description() const {
    return "Search the web for domain-specific information to inform assistant configuration";
}

std::vector<std::string> WebSearchTool::categories() const { return {"pipkin", "research", "chat"}; }

nlohmann::json WebSearchTool::parameters_schema() const {
    nlohmann::json query = {{"type", "string"}, {"description", "Search query for domain research"}};
    // The schema admits the whole range of the uint8 field, wider than its description; execute
    // clamps, so a 9 is served as 5. The default has to match WebSearchArgs::count.
    nlohmann::json count = {
        {"type", "integer"},
        {"format", "uint8"},
        {"minimum", 0},
        {"maximum", 255},
        {"description", "Number of results to return (1-5)"},
        {"default", 3},
    };
    return nlohmann::json{
        {"$schema", "https://json-schema.org/draft/2020-12/schema"},
        {"title", "WebSearchArgs"},
        {"description", "Arguments for web search"},
        {"type", "object"},
        {"properties", {{"query", std::move(query)}, {"count", std::move(count)}}},
        {"required", nlohmann::json::array({"query"})},
        {"additionalProperties", false},
    };
}

std::string WebSearchTool::search_url() const { return base_url_ + std::string(kSearchPath); }

ToolResult<nlohmann::json> WebSearchTool::execute(const nlohmann::json& arguments, std::stop_token stop) {
    WebSearchArgs args;
    if (auto e = read_json(json::from_json(arguments), args)) {
        return std::unexpected(ToolError::invalid_arguments(search_message_of(std::move(*e))));
    }
    const auto count = clamp_result_count(args.count);

    nlohmann::json body;
    try {
        // The query is moved out here, so args.query must not be read further down.
        body = TessaronSearchRequest{.query = std::move(args.query), .type = "web", .count = count};
    } catch (const std::exception& e) {
        return std::unexpected(ToolError::execution_failed(std::string("Failed to serialize request: ") + e.what()));
    }

    // A search changes nothing: it is sent again as a GET is.
    auto reply = client_.post_json_repeatable<TessaronSearchResponse>(search_url(), body, {}, stop);
    if (!reply) {
        return std::unexpected(ToolError::execution_failed("Search request failed: " + reply.error().display()));
    }

    std::vector<SearchResult> results;
    for (auto& element : reply->results) {
        // The service may send more than was asked for, so the cap is applied again. With count 2
        // and a reply of web, other, web, web, the first and third elements are kept and the
        // fourth ends the loop.
        if (results.size() == count) break;
        auto* web = std::get_if<TessaronSearchResult::Web>(&element.value);
        if (web == nullptr) continue;
        results.push_back(SearchResult{.title = std::move(web->result.title),
                                       .url = std::move(web->result.url),
                                       .description = std::move(web->result.description)});
    }
    try {
        // An empty list becomes an empty JSON array, so a search without web hits is a success.
        return nlohmann::json(results);
    } catch (const std::exception& e) {
        return std::unexpected(ToolError::execution_failed(std::string("Failed to serialize results: ") + e.what()));
    }
}

}  // namespace lanternix::infrastructure::agents
