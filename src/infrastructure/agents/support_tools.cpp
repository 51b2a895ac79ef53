/*
 * Gives a model four support tools: searching articles, fetching one, submitting feedback and
 * listing past feedback. Each `execute` first reads its arguments into a plain struct, then makes
 * one call through the HTTP client with the caller's stop token, and shapes the reply as JSON. Bad
 * arguments and failed calls become a `ToolError`, except that a missing article and a rate limit
 * come back as ordinary results. The schema texts tell the model what the argument readers accept,
 * so a schema and its reader must change together. The factory at the end registers the four tools
 * on one client.
 */
#include "infrastructure/agents/support_tools.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "common/deployment.hpp"
#include "common/excerpt.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace lanternix::infrastructure::agents {
namespace {

namespace json = common::json;
using json::Error;
using json::ObjectReader;
using json::Value;

// The reader's message without a position: the arguments arrive as a value, not as text.
std::string message_of(Error error) {
    error.has_position = false;
    return error.text();
}

// Fills `out` through the `read_json` overload for T and returns the error message, or nothing on
// success. The overloads are declared further down; argument-dependent lookup still finds them at
// instantiation because they share a namespace with their argument structs.
template <class T>
std::optional<std::string> read_arguments(const nlohmann::json& arguments, T& out) {
    if (auto error = read_json(json::from_json(arguments), out)) return message_of(std::move(*error));
    return std::nullopt;
}

// A JSON value of a fixed schema text.
nlohmann::json schema(std::string_view text) { return nlohmann::json::parse(text, nullptr, false); }

// ----------------------------------------------------------------------------------- arguments

struct KbSearchArgs {
    std::string query;
};
// The struct name given to the reader matches the schema's title, and refusing unknown fields
// matches its `additionalProperties: false`.
std::optional<Error> read_json(const Value& v, KbSearchArgs& out) {
    return ObjectReader(v, "KbSearchArgs").deny_unknown_fields().required("query", out.query).finish();
}

struct ArticleRetrievalArgs {
    std::string article_id;
};
std::optional<Error> read_json(const Value& v, ArticleRetrievalArgs& out) {
    return ObjectReader(v, "ArticleRetrievalArgs")
        .deny_unknown_fields()
        .required("article_id", out.article_id)
        .finish();
}

// An enumeration read from the exact upper-case text of one of its values.
struct Choice {
    // Names the enumeration when the value is not a string, as in `enum FeedbackCategory`.
    std::string_view type;
    // A view only: the array behind it must outlive the choice, which the constexpr arrays below
    // do.
    std::span<const std::string_view> values;
    // Stays empty until `read_choice` has found a match.
    std::string value;
};
// These texts must equal the `const` entries of the submit schema, otherwise the model is offered
// a value that the reader refuses. Their order is also the order in which the error message lists
// them.
constexpr std::array<std::string_view, 5> kCategories{"BUG", "FEATURE", "IMPROVEMENT", "QUESTION", "OTHER"};
constexpr std::array<std::string_view, 4> kSeverities{"LOW", "MEDIUM", "HIGH", "CRITICAL"};
constexpr std::array<std::string_view, 4> kSentiments{"POSITIVE", "NEUTRAL", "NEGATIVE", "FRUSTRATED"};

// Accepts a string only when it equals one of the allowed texts exactly, so `BUG` passes and `bug`
// does not. On an error `out.value` is left as it was.
std::optional<Error> read_choice(const Value& v, Choice& out) {
    if (!v.is_string()) return json::invalid_type(v, fmt::format("enum {}", out.type));
    for (std::string_view value : out.values) {
        if (v.string == value) {
            out.value = v.string;
            return std::nullopt;
        }
    }
    // Lists the allowed texts for the message, with commas between them and "or" before the last.
    // For the four severities, i = 1 and i = 2 add a comma, and i = 3 adds "or" because 3 + 1
    // equals the size: `LOW`, `MEDIUM`, `HIGH` or `CRITICAL`.
    std::string expected;
    for (std::size_t i = 0; i < out.values.size(); ++i) {
        if (i > 0) expected += i + 1 == out.values.size() ? " or " : ", ";
        expected += fmt::format("`{}`", out.values[i]);
    }
    return json::custom_error(
        v, fmt::format("unknown variant {}, expected one of {}", common::quoted_excerpt(v.string, "`"), expected));
}

struct FeedbackSubmitArgs {
    std::string title;
    std::string body;
    // The three choices are bound to their type names and allowed texts from the start; reading
    // fills in only the last part, the value.
    Choice category{"FeedbackCategory", kCategories, {}};
    Choice severity{"FeedbackSeverity", kSeverities, {}};
    Choice sentiment{"FeedbackSentiment", kSentiments, {}};
    // Empty when the model gives no area; `execute` then sends an empty string.
    std::optional<std::string> feature_area;
};
// The enumerations go through `read_choice`, whose error is handed back to the reader.
// `feature_area` is read as optional, in line with its absence from the schema's `required` list.
std::optional<Error> read_json(const Value& v, FeedbackSubmitArgs& out) {
    return ObjectReader(v, "FeedbackSubmitArgs")
        .deny_unknown_fields()
        .required("title", out.title)
        .required("body", out.body)
        .field("category", true, [&out](const Value& m) { return read_choice(m, out.category); })
        .field("severity", true, [&out](const Value& m) { return read_choice(m, out.severity); })
        .field("sentiment", true, [&out](const Value& m) { return read_choice(m, out.sentiment); })
        .optional("feature_area", out.feature_area)
        .finish();
}

// Has no members, yet it is still read, so that the reader can refuse stray arguments instead of
// ignoring them.
struct FeedbackHistoryArgs {};
std::optional<Error> read_json(const Value& v, FeedbackHistoryArgs&) {
    return ObjectReader(v, "FeedbackHistoryArgs").deny_unknown_fields().finish();
}

// Shared by the four tools, so that one category lookup in the registry finds them all.
std::vector<std::string> support_category() { return {std::string(kSupportToolCategory)}; }

// The raw string needs no escaping for its quotes. `schema` parses it anew at each call and with
// exceptions turned off, so a syntax slip in the text would yield a discarded JSON value rather
// than throw.
constexpr std::string_view kKbSearchSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "KbSearchArgs",
  "description": "Arguments for knowledge base search",
  "type": "object",
  "properties": {
    "query": {"type": "string", "description": "The search query to find relevant knowledge base articles"}
  },
  "required": ["query"],
  "additionalProperties": false
})json";

// The description of `article_id` leads the model to search first: the value wanted here is the
// `id` of a `kb_search` result.
constexpr std::string_view kArticleRetrievalSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "ArticleRetrievalArgs",
  "description": "Arguments for article retrieval",
  "type": "object",
  "properties": {
    "article_id": {"type": "string", "description": "The article ID to retrieve (obtained from kb_search results)"}
  },
  "required": ["article_id"],
  "additionalProperties": false
})json";

// The enumerations are kept under `$defs` and referenced from the properties, with one `const`
// entry for each allowed text. Inside the raw string `\n` stays two characters and becomes a line
// break only when the JSON is parsed.
constexpr std::string_view kFeedbackSubmitSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "FeedbackSubmitArgs",
  "description": "Arguments for submitting feedback\n\nNote: app_version and os are auto-attached by the tool and are NOT exposed as args.",
  "type": "object",
  "properties": {
    "title": {"description": "Brief title describing the feedback (max 100 chars)", "type": "string"},
    "body": {"description": "Detailed description of the feedback, steps to reproduce, or context", "type": "string"},
    "category": {"description": "Category: BUG, FEATURE, IMPROVEMENT, QUESTION, or OTHER", "$ref": "#/$defs/FeedbackCategory"},
    "severity": {"description": "Severity: LOW, MEDIUM, HIGH, or CRITICAL", "$ref": "#/$defs/FeedbackSeverity"},
    "sentiment": {"description": "User sentiment: POSITIVE, NEUTRAL, NEGATIVE, or FRUSTRATED", "$ref": "#/$defs/FeedbackSentiment"},
    "feature_area": {"description": "Optional: the specific feature area (e.g., 'chat', 'settings', 'assistant-creation')", "type": ["string", "null"], "default": null}
  },
  "required": ["title", "body", "category", "severity", "sentiment"],
  "additionalProperties": false,
  "$defs": {
    "FeedbackCategory": {
      "description": "Category for user feedback submissions",
      "oneOf": [
        {"type": "string", "const": "BUG", "description": "A software bug or unexpected behavior"},
        {"type": "string", "const": "FEATURE", "description": "A request for a new feature"},
        {"type": "string", "const": "IMPROVEMENT", "description": "A suggestion to improve existing functionality"},
        {"type": "string", "const": "QUESTION", "description": "A question about how something works"},
        {"type": "string", "const": "OTHER", "description": "Other feedback that doesn't fit the above categories"}
      ]
    },
    "FeedbackSeverity": {
      "description": "Severity level of a feedback submission",
      "oneOf": [
        {"type": "string", "const": "LOW", "description": "Minor issue with little impact"},
        {"type": "string", "const": "MEDIUM", "description": "Moderate impact on usability"},
        {"type": "string", "const": "HIGH", "description": "Significant impact, workaround exists"},
        {"type": "string", "const": "CRITICAL", "description": "Blocking issue, no workaround"}
      ]
    },
    "FeedbackSentiment": {
      "description": "User's emotional tone about the feedback",
      "oneOf": [
        {"type": "string", "const": "POSITIVE", "description": "User is happy or satisfied"},
        {"type": "string", "const": "NEUTRAL", "description": "User is neutral"},
        {"type": "string", "const": "NEGATIVE", "description": "User is unhappy or dissatisfied"},
        {"type": "string", "const": "FRUSTRATED", "description": "User is very upset or experiencing significant friction"}
      ]
    }
  }
})json";

// With no properties declared and additional ones forbidden, the empty object is the only one that
// fits.
constexpr std::string_view kFeedbackHistorySchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "FeedbackHistoryArgs",
  "description": "Arguments for listing feedback history (no required fields)",
  "type": "object",
  "additionalProperties": false
})json";

}  // namespace

// A fixed text, not a query of the running system; `feedback_submit` sends it as `os`.
std::string_view feedback_os_name() { return "Linux"; }

// --------------------------------------------------------------------------------- kb_search

std::string KbSearchTool::name() const { return "kb_search"; }
// The 5 in this text repeats the number passed to `search_kb` in `execute`; change them together.
std::string KbSearchTool::description() const {
    return "Search the Lanternix knowledge base for articles related to a query. Returns up to 5 matching articles "
           "with titles and snippets.";
}
std::vector<std::string> KbSearchTool::categories() const { return support_category(); }
nlohmann::json KbSearchTool::parameters_schema() const { return schema(kKbSearchSchema); }

ToolResult<nlohmann::json> KbSearchTool::execute(const nlohmann::json& arguments, std::stop_token stop) {
    KbSearchArgs args;
    if (auto error = read_arguments(arguments, args)) return std::unexpected(ToolError::invalid_arguments(*error));
    auto hits = client_->search_kb(args.query, 5, std::move(stop));
    // Only a failed call is an error. A search without hits goes on below and gets its own message
    // and an empty `results` array.
    if (!hits) return std::unexpected(ToolError::execution_failed("KB search failed: " + hits.error().display()));
    nlohmann::json out = nlohmann::json::object();
    nlohmann::json results = nlohmann::json::array();
    for (const auto& hit : *hits) {
        // The JSON library reads a list of pairs that each start with a string as an object, so
        // this appends one object per hit, not nested arrays.
        results.push_back({{"id", hit.id}, {"title", hit.title}, {"snippet", hit.snippet}, {"score", hit.score}});
    }
    // Counts the hits in this reply, so `total` says nothing of matches beyond them.
    out["total"] = hits->size();
    out["message"] = hits->empty() ? std::string("No articles found matching the query.")
                                   : fmt::format("Found {} article(s) matching the query.", hits->size());
    out["results"] = std::move(results);
    return out;
}

// ------------------------------------------------------------------------- article_retrieval

std::string ArticleRetrievalTool::name() const { return "article_retrieval"; }
// States the limit as fixed text, while `execute` cuts at `kArticleCharacterLimit`; a change to
// one needs the other.
std::string ArticleRetrievalTool::description() const {
    return "Retrieve the full content of a knowledge base article by ID. Content is truncated to 4000 characters if "
           "the article is longer.";
}
std::vector<std::string> ArticleRetrievalTool::categories() const { return support_category(); }
nlohmann::json ArticleRetrievalTool::parameters_schema() const { return schema(kArticleRetrievalSchema); }

ToolResult<nlohmann::json> ArticleRetrievalTool::execute(const nlohmann::json& arguments, std::stop_token stop) {
    ArticleRetrievalArgs args;
    if (auto error = read_arguments(arguments, args)) return std::unexpected(ToolError::invalid_arguments(*error));
    auto article = client_->get_article(args.article_id, std::move(stop));
    if (!article) {
        // A 404 is an answer the model can work with, so it becomes a result with `found` set to
        // false. It has the same keys as a success, with null for the title and content. Other
        // failures become an error.
        if (http::response_status(article.error()) == 404) {
            return nlohmann::json{{"found", false},
                                  {"title", nullptr},
                                  {"content", nullptr},
                                  {"message", "Article not found or not published."}};
        }
        return std::unexpected(ToolError::execution_failed("Article retrieval failed: " + article.error().display()));
    }
    std::string content = std::move(article->content);
    // The limit is in characters, not bytes, so the cut does not fall inside a multi-byte
    // character. A text exactly at the limit stays whole. The marker is added after the cut, so a
    // shortened text exceeds the limit by the marker's length.
    if (common::utf8::char_count(content) > kArticleCharacterLimit) {
        content =
            std::string(common::utf8::take_chars(content, kArticleCharacterLimit)) + std::string(kTruncationMarker);
    }
    return nlohmann::json{{"found", true},
                          {"title", std::move(article->title)},
                          {"content", std::move(content)},
                          {"message", "Article retrieved successfully."}};
}

// --------------------------------------------------------------------------- feedback_submit

std::string FeedbackSubmitTool::name() const { return "feedback_submit"; }
std::string FeedbackSubmitTool::description() const {
    return "Submit user feedback to the Lanternix support team. Accepts structured feedback with category, severity, "
           "and sentiment to help route and prioritize it. App version and OS are automatically attached.";
}
std::vector<std::string> FeedbackSubmitTool::categories() const { return support_category(); }
nlohmann::json FeedbackSubmitTool::parameters_schema() const { return schema(kFeedbackSubmitSchema); }

ToolResult<nlohmann::json> FeedbackSubmitTool::execute(const nlohmann::json& arguments, std::stop_token stop) {
    FeedbackSubmitArgs args;
    if (auto error = read_arguments(arguments, args)) return std::unexpected(ToolError::invalid_arguments(*error));
    // The strings are moved out of `args`, which must not be read after this. Version and OS are
    // set by the program, since the model has no argument for them, and the display name is sent
    // empty.
    const http::FeedbackSubmission submission{
        .title = std::move(args.title),
        .body = std::move(args.body),
        .category = std::move(args.category.value),
        .severity = std::move(args.severity.value),
        .sentiment = std::move(args.sentiment.value),
        .feature_area = args.feature_area.value_or(""),
        .app_version = std::string(deployment::kVersion),
        .os = std::string(feedback_os_name()),
        .display_name = "",
    };
    auto created = client_->submit_feedback(submission, std::move(stop));
    if (!created) {
        // A rate limit is reported as a result, so the model can tell the user to try again later.
        // `limited` points into the error held by `created`, which outlives the formatting of the
        // message.
        if (const auto* limited = created.error().get_if<InfrastructureError::RateLimited>()) {
            return nlohmann::json{
                {"success", false},
                {"feedback_id", nullptr},
                {"rate_limited", true},
                {"message", fmt::format("Rate limit exceeded: {}. Please try again later.", limited->message)}};
        }
        return std::unexpected(ToolError::execution_failed("Feedback submission failed: " + created.error().display()));
    }
    // Carries the same four keys as the rate-limit answer, so `success` and `rate_limited` can be
    // tested in both.
    return nlohmann::json{{"success", true},
                          {"feedback_id", created->id},
                          {"message", "Feedback submitted successfully. Thank you!"},
                          {"rate_limited", false}};
}

// -------------------------------------------------------------------------- feedback_history

std::string FeedbackHistoryTool::name() const { return "feedback_history"; }
std::string FeedbackHistoryTool::description() const {
    return "List the user's past feedback submissions with their current status and any admin replies.";
}
std::vector<std::string> FeedbackHistoryTool::categories() const { return support_category(); }
nlohmann::json FeedbackHistoryTool::parameters_schema() const { return schema(kFeedbackHistorySchema); }

ToolResult<nlohmann::json> FeedbackHistoryTool::execute(const nlohmann::json& arguments, std::stop_token stop) {
    FeedbackHistoryArgs args;
    // Nothing is read from `args` afterwards; the call serves as a check that runs before any
    // request is made.
    if (auto error = read_arguments(arguments, args)) return std::unexpected(ToolError::invalid_arguments(*error));
    auto items = client_->list_feedback(std::move(stop));
    if (!items)
        return std::unexpected(ToolError::execution_failed("Failed to list feedback: " + items.error().display()));
    // Made an array at once, so an empty history gives `[]` and not null.
    nlohmann::json out = nlohmann::json::array();
    // The items belong to this call and are dropped at its end, so their strings are moved instead
    // of copied.
    for (auto& item : *items) {
        nlohmann::json reply = nullptr;
        // Passes on the first reply only: of two replies A and B the model sees A. Without replies
        // `admin_reply` stays null.
        if (!item.replies.empty()) reply = std::move(item.replies.front().content);
        out.push_back({{"id", std::move(item.id)},
                       {"title", std::move(item.title)},
                       {"status", std::move(item.status)},
                       {"category", std::move(item.category)},
                       {"severity", std::move(item.severity)},
                       {"created_at", std::move(item.created_at)},
                       {"admin_reply", std::move(reply)}});
    }
    return out;
}

// Hands the same client to the four tools. Their names differ, which matters because the registry
// replaces a tool when another registers under its name. The registry is filled before it is
// returned, so a caller does not see it half built.
std::shared_ptr<agent::DefaultToolRegistry> create_support_tool_registry(
    std::shared_ptr<const http::SupportHttpClient> client) {
    auto registry = std::make_shared<agent::DefaultToolRegistry>();
    registry->register_tool(std::make_shared<KbSearchTool>(client));
    registry->register_tool(std::make_shared<ArticleRetrievalTool>(client));
    registry->register_tool(std::make_shared<FeedbackSubmitTool>(client));
    registry->register_tool(std::make_shared<FeedbackHistoryTool>(client));
    return registry;
}

}  // namespace lanternix::infrastructure::agents
