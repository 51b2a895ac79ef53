/*
 * Turns each support call into one HTTP exchange: the address is built from the base, the held
 * client sends the request, and the `read_json` overloads decode the answer into an `ApiResponse`
 * envelope, of which only the data reaches the caller. A failure passes through `rate_limited`
 * before it is returned, so callers meet the same kind of error for a 429 whichever form the
 * client reported it in. The calls are const and share nothing but the client, so they need no
 * order among themselves.
 */
#include "infrastructure/http/support_client.hpp"

#include <fmt/format.h>

#include "common/logging.hpp"
#include "infrastructure/config/service_addresses.hpp"
#include "infrastructure/http/api_response.hpp"
#include "infrastructure/http/url.hpp"

namespace lanternix::infrastructure::http {
namespace {

using common::json::Error;
using common::json::ObjectReader;
using common::json::Value;

std::shared_ptr<spdlog::logger> support_client_log() {
    return common::logging::get("lanternix_lib::infrastructure::http::support_client");
}

// Wraps the client's result at each call: a success passes through as it is, and an error is moved
// out, converted by `rate_limited_or_same` and wrapped again under the same value type.
template <class T>
InfraResult<T> rate_limited(InfraResult<T> result) {
    if (result) return result;
    return std::unexpected(rate_limited_or_same(std::move(result).error()));
}

}  // namespace

// Members the support tools do not pass on to the model are read for their kind only.

std::optional<Error> read_json(const Value& v, KbCategory& out) {
    return ObjectReader(v, "KbCategory")
        .unused("id", out.id)
        .unused("name", out.name)
        .unused("slug", out.slug)
        .finish();
}

std::optional<Error> read_json(const Value& v, KbSearchItem& out) {
    return ObjectReader(v, "KbSearchItem")
        .required("id", out.id)
        .required("title", out.title)
        .unused("slug", out.slug)
        .unused("type", out.type)
        .unused_optional("publishedAt", out.published_at)
        .required("snippet", out.snippet)
        .required("score", out.score)
        .unused("categories", out.categories)
        .finish();
}

// The hits are what `search_kb` returns; "total" is never compared with their number, so a backend
// that counts more matches than it sends is accepted.
std::optional<Error> read_json(const Value& v, KbSearchData& out) {
    return ObjectReader(v, "KbSearchData").required("items", out.items).unused("total", out.total).finish();
}

std::optional<Error> read_json(const Value& v, KbArticle& out) {
    return ObjectReader(v, "KbArticle")
        .unused("id", out.id)
        .required("title", out.title)
        .unused("slug", out.slug)
        .unused("type", out.type)
        .required("content", out.content)
        .unused_optional("publishedAt", out.published_at)
        .unused("categories", out.categories)
        .finish();
}

// Of a created item only the id is kept for use; the rest largely echoes what `to_json` sent,
// under the same member names.
std::optional<Error> read_json(const Value& v, FeedbackCreatedItem& out) {
    return ObjectReader(v, "FeedbackCreatedItem")
        .required("id", out.id)
        .unused("title", out.title)
        .unused("status", out.status)
        .unused("category", out.category)
        .unused("severity", out.severity)
        .unused("sentiment", out.sentiment)
        .unused_optional("featureArea", out.feature_area)
        .unused("userEmail", out.user_email)
        .unused_optional("displayName", out.display_name)
        .unused("createdAt", out.created_at)
        .unused("body", out.body)
        .unused_optional("appVersion", out.app_version)
        .unused_optional("os", out.os)
        .unused("userId", out.user_id)
        .unused("updatedAt", out.updated_at)
        .finish();
}

std::optional<Error> read_json(const Value& v, FeedbackReply& out) {
    return ObjectReader(v, "FeedbackReply")
        .unused("id", out.id)
        .required("content", out.content)
        .unused_optional("authorName", out.author_name)
        .unused("createdAt", out.created_at)
        .finish();
}

// An item without replies must still carry "replies" as an empty array, since a missing required
// member is refused.
std::optional<Error> read_json(const Value& v, FeedbackItem& out) {
    return ObjectReader(v, "FeedbackItem")
        .required("id", out.id)
        .required("title", out.title)
        .required("status", out.status)
        .required("category", out.category)
        .required("severity", out.severity)
        .unused("sentiment", out.sentiment)
        .unused_optional("featureArea", out.feature_area)
        .unused("replyCount", out.reply_count)
        .required("replies", out.replies)
        .required("createdAt", out.created_at)
        .finish();
}

std::optional<Error> read_json(const Value& v, UserFeedbackListData& out) {
    return ObjectReader(v, "UserFeedbackListData").required("items", out.items).finish();
}

void to_json(nlohmann::json& j, const FeedbackSubmission& s) {
    // Starting from a fresh object discards whatever `j` held; indexing by name would throw on a
    // value that is already an array or a string.
    j = nlohmann::json::object();
    j["title"] = s.title;
    j["body"] = s.body;
    j["category"] = s.category;
    j["severity"] = s.severity;
    j["sentiment"] = s.sentiment;
    j["featureArea"] = s.feature_area;
    j["appVersion"] = s.app_version;
    j["os"] = s.os;
    j["displayName"] = s.display_name;
}

// Gives nullopt for the error kinds that carry no status, so a caller can compare the result with
// a number directly.
std::optional<std::uint16_t> response_status(const InfrastructureError& error) {
    if (const auto* http = error.get_if<InfrastructureError::HttpError>()) return http->status;
    if (const auto* api = error.get_if<InfrastructureError::ApiResponse>()) return api->status;
    return std::nullopt;
}

InfrastructureError rate_limited_or_same(InfrastructureError error) {
    // An empty optional never equals 429, so an error without a status leaves here unchanged, as
    // does one with another status: a 503 stays what it was, while an `ApiResponse` of 429 goes on
    // to become `RateLimited`.
    if (response_status(error) != 429) return error;
    std::string message;
    // Past the check above the error is one of these two kinds, so exactly one of the lines fills
    // the message.
    if (const auto* http = error.get_if<InfrastructureError::HttpError>()) message = http->message;
    if (const auto* api = error.get_if<InfrastructureError::ApiResponse>()) message = api->message;
    return InfrastructureError(InfrastructureError::RateLimited{std::move(message)});
}

// The base and the path are joined as they stand, and the path begins with a slash, so a base
// ending in one would give two. The query is encoded because a raw "&" or "#" in it would end the
// "q" parameter early.
std::string SupportHttpClient::search_url(std::string_view base, std::string_view query,
                                          std::optional<std::uint32_t> limit) {
    std::string url = fmt::format("{}{}?q={}", base, kSearchPath, percent_encode(query));
    // Presence decides, not the value: a limit of 5 adds "&limit=5", a limit of 0 still adds
    // "&limit=0", and without a limit the parameter is left out.
    if (limit) url += fmt::format("&limit={}", *limit);
    return url;
}

std::string SupportHttpClient::article_url(std::string_view base, std::string_view article_id) {
    return fmt::format("{}{}{}", base, kArticlePath, percent_encode_path_segment(article_id));
}

InfraResult<std::vector<KbSearchItem>> SupportHttpClient::search_kb(std::string_view query,
                                                                    std::optional<std::uint32_t> limit,
                                                                    std::stop_token stop) const {
    const std::string url = search_url(config::get_vexa_api_base_url(), query, limit);
    support_client_log()->debug("Knowledge-base search: {}", url);
    // The conversion happens before the check below, so the error returned there is already
    // `RateLimited` when the backend answered 429.
    auto answer = rate_limited(client_.get_json<ApiResponse<KbSearchData>>(url, {}, std::move(stop)));
    if (!answer) return std::unexpected(std::move(answer).error());
    // The explicit move is needed because a member of a local is not moved on return by itself;
    // without it the whole vector would be copied. An empty list of hits is a success, not an
    // error.
    return std::move(answer->data.items);
}

InfraResult<KbArticle> SupportHttpClient::get_article(std::string_view article_id, std::stop_token stop) const {
    const std::string url = article_url(config::get_vexa_api_base_url(), article_id);
    auto answer = rate_limited(client_.get_json<ApiResponse<KbArticle>>(url, {}, std::move(stop)));
    if (!answer) return std::unexpected(std::move(answer).error());
    return std::move(answer->data);
}

// Posts to the same path that `list_feedback` reads; only the HTTP method tells the two apart.
InfraResult<FeedbackCreatedItem> SupportHttpClient::submit_feedback(const FeedbackSubmission& submission,
                                                                    std::stop_token stop) const {
    const std::string url = fmt::format("{}{}", config::get_vexa_api_base_url(), kFeedbackPath);
    nlohmann::json body;
    to_json(body, submission);
    auto answer = rate_limited(client_.post_json<ApiResponse<FeedbackCreatedItem>>(url, body, {}, std::move(stop)));
    if (!answer) return std::unexpected(std::move(answer).error());
    return std::move(answer->data);
}

// Sends no limit or page, so the result is what the backend puts in a single answer.
InfraResult<std::vector<FeedbackItem>> SupportHttpClient::list_feedback(std::stop_token stop) const {
    const std::string url = fmt::format("{}{}", config::get_vexa_api_base_url(), kFeedbackPath);
    auto answer = rate_limited(client_.get_json<ApiResponse<UserFeedbackListData>>(url, {}, std::move(stop)));
    if (!answer) return std::unexpected(std::move(answer).error());
    return std::move(answer->data.items);
}

}  // namespace lanternix::infrastructure::http
