#pragma once
// `SupportHttpClient`: the support assistant's client of the maker's backend, four REST calls under
// "/api/v1/" on the authenticated client (which adds the signed-in user's token for protected hosts):
//
//   GET  "/api/v1/knowledge-base/search?q=<query>[&limit=<n>]"   search_kb
//   GET  "/api/v1/knowledge-base/<article id>"                   get_article
//   POST "/api/v1/feedback"                                      submit_feedback
//   GET  "/api/v1/feedback"                                      list_feedback
//
// The base address is VEXA_API_BASE when set (used unchanged), else the built-in backend address,
// read afresh at every call. Every answer comes in the envelope {"success", "data"}; "success" is
// read but never consulted. Answers are read under the answer rules (common/strict_json.hpp), and
// the members the support tools do not pass on for their kind only. The query and the article id are percent-encoded (the id as one path
// segment, so that no text from the model can reach another path of the backend). A 429 answer
// becomes `RateLimited` with the client's message.
//
// A cheap handle holding only the HTTP client; safe to use from any thread at once.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "error.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::infrastructure::http {

// ------------------------------------------------------------------------ knowledge-base records

struct KbCategory {
    std::string id;
    std::string name;
    std::string slug;
};

struct KbSearchItem {
    std::string id;
    std::string title;
    std::string slug;
    std::string type;
    std::optional<std::string> published_at;
    std::string snippet;
    double score = 0;
    std::vector<KbCategory> categories;
};

struct KbSearchData {
    std::vector<KbSearchItem> items;
    std::uint32_t total = 0;
};

struct KbArticle {
    std::string id;
    std::string title;
    std::string slug;
    std::string type;
    std::string content;
    std::optional<std::string> published_at;
    std::vector<KbCategory> categories;
};

// ------------------------------------------------------------------------------ feedback records

// The body of a feedback submission; every member is always written, as a string.
struct FeedbackSubmission {
    std::string title;
    std::string body;
    std::string category;
    std::string severity;
    std::string sentiment;
    std::string feature_area;
    std::string app_version;
    std::string os;
    std::string display_name;
};

struct FeedbackCreatedItem {
    std::string id;
    std::string title;
    std::string status;
    std::string category;
    std::string severity;
    std::string sentiment;
    std::optional<std::string> feature_area;
    std::string user_email;
    std::optional<std::string> display_name;
    std::string created_at;
    std::string body;
    std::optional<std::string> app_version;
    std::optional<std::string> os;
    std::string user_id;
    std::string updated_at;
};

struct FeedbackReply {
    std::string id;
    std::string content;
    std::optional<std::string> author_name;
    std::string created_at;
};

struct FeedbackItem {
    std::string id;
    std::string title;
    std::string status;
    std::string category;
    std::string severity;
    std::string sentiment;
    std::optional<std::string> feature_area;
    std::uint32_t reply_count = 0;
    std::vector<FeedbackReply> replies;
    std::string created_at;
};

struct UserFeedbackListData {
    std::vector<FeedbackItem> items;
};

// Readers: members in any order (or the array form in declared order), unknown members skipped,
// a repeated or missing required member or a wrong type refused.
std::optional<common::json::Error> read_json(const common::json::Value& v, KbCategory& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, KbSearchItem& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, KbSearchData& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, KbArticle& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, FeedbackCreatedItem& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, FeedbackReply& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, FeedbackItem& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, UserFeedbackListData& out);

// The nine members as strings (a JSON value, so written in name order).
void to_json(nlohmann::json& j, const FeedbackSubmission& submission);

// ---------------------------------------------------------------------------------- the client

class SupportHttpClient {
public:
    static constexpr std::string_view kSearchPath = "/api/v1/knowledge-base/search";
    static constexpr std::string_view kArticlePath = "/api/v1/knowledge-base/";
    static constexpr std::string_view kFeedbackPath = "/api/v1/feedback";

    explicit SupportHttpClient(ResilientHttpClient client) : client_(std::move(client)) {}

    // The hits in the backend's order.
    InfraResult<std::vector<KbSearchItem>> search_kb(std::string_view query, std::optional<std::uint32_t> limit,
                                                     std::stop_token stop = {}) const;
    InfraResult<KbArticle> get_article(std::string_view article_id, std::stop_token stop = {}) const;
    // The created item (the envelope's "data").
    InfraResult<FeedbackCreatedItem> submit_feedback(const FeedbackSubmission& submission,
                                                     std::stop_token stop = {}) const;
    // The user's feedback items in the backend's order.
    InfraResult<std::vector<FeedbackItem>> list_feedback(std::stop_token stop = {}) const;

    // base + "/api/v1/knowledge-base/search?q=" + encoded query [+ "&limit=" + n]
    static std::string search_url(std::string_view base, std::string_view query, std::optional<std::uint32_t> limit);
    // base + "/api/v1/knowledge-base/" + the id encoded as one path segment
    static std::string article_url(std::string_view base, std::string_view article_id);

private:
    ResilientHttpClient client_;
};

// A 429 answer (`HttpError` or `ApiResponse` with status 429) as `RateLimited` with its message;
// every other error unchanged.
InfrastructureError rate_limited_or_same(InfrastructureError error);
// The status of an `HttpError` or `ApiResponse`, when the error is one.
std::optional<std::uint16_t> response_status(const InfrastructureError& error);

}  // namespace lanternix::infrastructure::http
