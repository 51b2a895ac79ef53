/*
 * Carries out each marketplace call as one HTTP exchange with the backend and hands back typed
 * records or an error. A method builds its address with Url, has client_ send the request and
 * decode the answer into an Envelope, and passes the result through unwrap, or through unwrap_page
 * when the data is a page. Decoding runs through the read_json overloads, which nest as the
 * records do and share listing_fields and install_fields for the members that several records have
 * in common. Failures go through enhance_api_error, so a caller sees the backend's "code:message"
 * whether the refusal came as an error status or inside a 2xx envelope.
 */
#include "infrastructure/http/marketplace_client.hpp"

#include <utility>

#include "infrastructure/config/service_addresses.hpp"
#include "infrastructure/http/response_limits.hpp"
#include "infrastructure/http/url.hpp"

namespace lanternix::infrastructure::http {

using common::json::Error;
using common::json::ObjectReader;
using common::json::Value;

namespace {

// These paths end without a slash, because segment() writes one before each id and the tails given
// to literal() bring their own: kBrowse, the id "a1" and "/fork" make
// /api/v1/marketplace/browse/a1/fork.
constexpr std::string_view kBrowse = "/api/v1/marketplace/browse";
constexpr std::string_view kInstalls = "/api/v1/marketplace/installs";
constexpr std::string_view kAssistants = "/api/v1/marketplace/assistants";
constexpr std::string_view kBuilders = "/api/v1/marketplace/builders";

// A request URL: the base URL (read at each call), the path with each id as one encoded segment,
// and the query parameters that are given, in the order they are added, each value encoded.
class Url {
public:
    // The two texts are joined as they stand, so the slash between them is the one the path begins
    // with. The path must hold no '?', since has_query_ starts out false and the first parameter
    // would add another.
    explicit Url(std::string_view path) : text_(config::get_vexa_api_base_url() + std::string(path)) {}

    // Encoding keeps an id that holds '/' or '?' from changing the shape of the path. Segments
    // must come before the first query(), because the text is only ever appended to.
    Url& segment(std::string_view id) {
        text_ += '/';
        text_ += percent_encode_path_segment(id);
        return *this;
    }
    // The tail is appended without encoding, so it is meant for fixed text such as "/versions" and
    // not for a caller's value. Like a segment, it must come before the first query().
    Url& literal(std::string_view tail) {
        text_ += tail;
        return *this;
    }
    // An unset value leaves no trace in the URL, while a set but empty one is still sent, as "q=".
    // The key is written unencoded and so must be plain text.
    Url& query(std::string_view key, const std::optional<std::string>& value) {
        if (value) add(key, percent_encode(*value));
        return *this;
    }
    // Only digits can come out of the number, so it needs no encoding. Zero is a given value like
    // another and is sent as "limit=0"; leaving the parameter out takes an unset optional.
    Url& query(std::string_view key, std::optional<std::uint32_t> value) {
        if (value) add(key, std::to_string(*value));
        return *this;
    }
    // The reference points into this object, so it may be used only while the Url lives.
    const std::string& text() const { return text_; }

private:
    // has_query_ turns true only when a parameter is really written, so skipped ones do not
    // disturb the separators: with query and cursor unset, sort "new" and limit 20 give
    // "?sort=new&limit=20".
    void add(std::string_view key, const std::string& value) {
        text_ += has_query_ ? '&' : '?';
        has_query_ = true;
        text_ += key;
        text_ += '=';
        text_ += value;
    }

    std::string text_;
    bool has_query_ = false;
};

// The envelope as read from a 2xx answer; a "success": false envelope may carry the backend's
// error document beside its data.
template <class T>
struct Envelope {
    static constexpr bool kServerAnswer = true;
    ApiResponse<T> reply;
    // Set only when the envelope reports failure and its "error" member reads as an
    // ApiErrorDetail; unwrap chooses its message by whether it is set.
    std::optional<ApiErrorDetail> error;
};

// Reads the envelope itself first, then looks for the error document when success is false. A
// misfit in the envelope fails the whole read, whereas a missing or misshapen error document does
// not.
template <class T>
std::optional<Error> read_json(const Value& v, Envelope<T>& out) {
    if (auto e = read_json(v, out.reply)) return e;
    if (!out.reply.success && v.is_object()) {
        if (const Value* error = v.find("error")) {
            ApiErrorDetail detail;
            // The detail is read into a local and moved over only when it read completely, so a
            // half-filled one never reaches out.error. Its read error is dropped on purpose of the
            // flow: unwrap then still reports the refusal, with its general sentence.
            if (!read_json(*error, detail)) out.error = std::move(detail);
        }
    }
    return std::nullopt;
}

// The data of a decoded answer. An envelope that reports failure is refused like an error answer:
// with the backend's "code:message" when it carries its error document.
template <class T>
InfraResult<T> unwrap(InfraResult<Envelope<T>> answer) {
    // The exchange or the decoding failed, so there is no envelope to look at; the error may still
    // hold the backend's document as text, which enhance_api_error takes apart.
    if (!answer) return std::unexpected(enhance_api_error(std::move(answer.error())));
    if (!answer->reply.success) {
        // The envelope does not keep the status it came with, so both refusals below are reported
        // with 200. A code "LIMIT" and a message "Too many" become "LIMIT:Too many", the same form
        // enhance_api_error gives to an error answer.
        if (answer->error)
            return std::unexpected(InfrastructureError::api(200, answer->error->code + ":" + answer->error->message));
        return std::unexpected(
            InfrastructureError::api(200, "Request was not successful (the server answered \"success\": false)"));
    }
    return std::move(answer->reply.data);
}

// Unwraps the answer and then moves the page's members over into the PaginatedResult that callers
// get. The error of a failed answer has already been through enhance_api_error inside unwrap, so
// it is passed on as it is. An empty page is a success, and the cursor and has_more are handed on
// as received, without a check that they agree.
template <class T>
InfraResult<PaginatedResult<T>> unwrap_page(InfraResult<Envelope<PaginatedData<T>>> answer) {
    auto page = unwrap(std::move(answer));
    if (!page) return std::unexpected(std::move(page.error()));
    return PaginatedResult<T>{std::move(page->items), std::move(page->next_cursor), page->has_more};
}

// Which of the listing members that only some listing records pass on this one uses.
enum class ListingUse { Catalogue, Own, OwnInFull };

// The sixteen leading members of a listing record, in order. The versions' ids are used by no
// record, the author's id only in the catalogue, the suspension's reason only in an own listing in
// full.
ObjectReader& listing_fields(ObjectReader& reader, ApiListingFields& out, ListingUse use) {
    reader.required("id", out.id);
    // Both branches name the member at the same place in the sequence, so the use changes only how
    // it is declared to the reader and not the order of the sixteen.
    if (use == ListingUse::Catalogue) {
        reader.required("authorId", out.author_id);
    } else {
        reader.unused("authorId", out.author_id);
    }
    reader.required("name", out.name)
        .optional("description", out.description)
        .optional("icon", out.icon)
        .required("status", out.status)
        .unused_optional("currentVersionId", out.current_version_id)
        .unused_optional("pendingVersionId", out.pending_version_id)
        .required("installCount", out.install_count)
        .required("isFeatured", out.is_featured)
        .required("isOfficial", out.is_official)
        .required("averageRating", out.average_rating)
        .required("ratingCount", out.rating_count);
    // Of the four records read through here, only ApiMyAssistantDetail asks for OwnInFull; the own
    // list item and the two catalogue records declare the reason as unused.
    if (use == ListingUse::OwnInFull) {
        reader.optional("suspensionReason", out.suspension_reason);
    } else {
        reader.unused_optional("suspensionReason", out.suspension_reason);
    }
    // Returns the caller's own reader so that the record's further members can be chained on.
    // Calling finish() is left to the caller, because the record is not complete before those
    // members are named.
    return reader.required("createdAt", out.created_at).required("updatedAt", out.updated_at);
}

// The seven leading members of an install record, in order (the user's id is not used).
ObjectReader& install_fields(ObjectReader& reader, ApiInstallFields& out) {
    // The "id" here is that of the install record, which uninstall() takes, while "assistantId"
    // names the assistant. As in listing_fields, the caller chains its own members and calls
    // finish().
    return reader.required("id", out.id)
        .unused("userId", out.user_id)
        .required("assistantId", out.assistant_id)
        .required("installedVersionId", out.installed_version_id)
        .required("type", out.type)
        .required("installedAt", out.installed_at)
        .optional("uninstalledAt", out.uninstalled_at);
}

// Serves two record types with the same members; the name is passed in so that the reader is given
// the type actually being read. Because out is an ApiVersionDetail, a member added to
// ApiBrowseDetailVersion alone would not be filled here.
std::optional<Error> read_version_detail(const Value& v, std::string_view name, ApiVersionDetail& out) {
    return ObjectReader(v, name)
        .required("id", out.id)
        .required("versionNumber", out.version_number)
        .required("systemPrompt", out.system_prompt)
        .required("createdAt", out.created_at)
        .finish();
}

}  // namespace

// -------------------------------------------------------------------------- envelope and pages

std::optional<Error> read_json(const Value& v, ApiErrorDetail& out) {
    // Used both for the "error" member of a failed 2xx envelope and, through ApiErrorResponse, for
    // the body of an error answer. Only the code and the message go into the error a caller sees.
    return ObjectReader(v, "ApiErrorDetail")
        .required("code", out.code)
        .required("message", out.message)
        .unused_optional("details", out.details)
        .finish();
}

// Both members must be there, which is how enhance_api_error tells the backend's document from
// other text. The value of success is read but not looked at there.
std::optional<Error> read_json(const Value& v, ApiErrorResponse& out) {
    return ObjectReader(v, "ApiErrorResponse").required("success", out.success).required("error", out.error).finish();
}

// ----------------------------------------------------------------------------- shared records

std::optional<Error> read_json(const Value& v, ApiAuthor& out) {
    return ObjectReader(v, "ApiAuthor").required("id", out.id).optional("name", out.name).finish();
}

std::optional<Error> read_json(const Value& v, ApiAuthorWithEmail& out) {
    return ObjectReader(v, "ApiAuthorWithEmail")
        .required("id", out.id)
        .optional("name", out.name)
        .required("email", out.email)
        .finish();
}

std::optional<Error> read_json(const Value& v, ApiVersionSummary& out) {
    return ObjectReader(v, "ApiVersionSummary")
        .required("versionNumber", out.version_number)
        .required("createdAt", out.created_at)
        .finish();
}

std::optional<Error> read_json(const Value& v, ApiInstallAssistantVersion& out) {
    return ObjectReader(v, "ApiInstallAssistantVersion").required("versionNumber", out.version_number).finish();
}

std::optional<Error> read_json(const Value& v, ApiVersionDetail& out) {
    return read_version_detail(v, "ApiVersionDetail", out);
}

// The browse record is passed on as an ApiVersionDetail, so the shared function fills it in place.
std::optional<Error> read_json(const Value& v, ApiBrowseDetailVersion& out) {
    return read_version_detail(v, "ApiBrowseDetailVersion", out);
}

// ---------------------------------------------------------------------------------- listings

std::optional<Error> read_json(const Value& v, ApiBrowseListItem& out) {
    // The reader needs a name, because listing_fields takes it by non-const reference and a
    // temporary could not bind to that.
    ObjectReader reader(v, "ApiBrowseListItem");
    return listing_fields(reader, out, ListingUse::Catalogue)
        .required("author", out.author)
        .optional("currentVersion", out.current_version)
        .finish();
}

std::optional<Error> read_json(const Value& v, ApiBrowseDetail& out) {
    ObjectReader reader(v, "ApiBrowseDetail");
    return listing_fields(reader, out, ListingUse::Catalogue)
        .required("author", out.author)
        .optional("currentVersion", out.current_version)
        .finish();
}

// --------------------------------------------------------------------------------- own listings

std::optional<Error> read_json(const Value& v, ApiMyAssistantVersionDetail& out) {
    return ObjectReader(v, "ApiMyAssistantVersionDetail")
        .required("id", out.id)
        .required("assistantId", out.assistant_id)
        .required("versionNumber", out.version_number)
        .required("systemPrompt", out.system_prompt)
        .required("createdAt", out.created_at)
        .finish();
}

std::optional<Error> read_json(const Value& v, ApiMyAssistantReview& out) {
    return ObjectReader(v, "ApiMyAssistantReview").required("verdict", out.verdict).finish();
}

// The review is optional, so a version without one still reads. Only a verdict is taken from it
// here; the reasoning and the rejection reason are read by ApiVersionReview.
std::optional<Error> read_json(const Value& v, ApiMyAssistantCurrentVersion& out) {
    return ObjectReader(v, "ApiMyAssistantCurrentVersion")
        .required("versionNumber", out.version_number)
        .optional("review", out.review)
        .finish();
}

// Besides the verdict only the time of the review is required, so a review without confidence,
// reasoning or rejection reason is accepted.
std::optional<Error> read_json(const Value& v, ApiVersionReview& out) {
    return ObjectReader(v, "ApiVersionReview")
        .required("verdict", out.verdict)
        .optional("confidence", out.confidence)
        .optional("reasoning", out.reasoning)
        .optional("rejectionReason", out.rejection_reason)
        .required("reviewedAt", out.reviewed_at)
        .finish();
}

std::optional<Error> read_json(const Value& v, ApiMyAssistantDetail& out) {
    ObjectReader reader(v, "ApiMyAssistantDetail");
    // The current and the pending version are optional independently of each other: a listing may
    // carry either, both or neither, and callers must check each.
    return listing_fields(reader, out, ListingUse::OwnInFull)
        .optional("currentVersion", out.current_version)
        .optional("pendingVersion", out.pending_version)
        .required("author", out.author)
        .finish();
}

std::optional<Error> read_json(const Value& v, ApiMyAssistantListItem& out) {
    ObjectReader reader(v, "ApiMyAssistantListItem");
    // The suspension's reason is not among the members used from a list item; a caller that wants
    // it must fetch the listing with get_my_assistant().
    return listing_fields(reader, out, ListingUse::Own).optional("currentVersion", out.current_version).finish();
}

// ------------------------------------------------------------------------------------- installs

std::optional<Error> read_json(const Value& v, ApiInstallAssistant& out) {
    return ObjectReader(v, "ApiInstallAssistant")
        .required("id", out.id)
        .required("name", out.name)
        .required("author", out.author)
        .optional("currentVersion", out.current_version)
        .finish();
}

std::optional<Error> read_json(const Value& v, ApiDetachAssistant& out) {
    return ObjectReader(v, "ApiDetachAssistant")
        .required("id", out.id)
        .required("name", out.name)
        .required("author", out.author)
        .finish();
}

// Spelled out rather than read through listing_fields, because it has only some of a listing's
// members and names them in another order, with isOfficial and isFeatured ahead of installCount.
std::optional<Error> read_json(const Value& v, ApiInstallListAssistant& out) {
    return ObjectReader(v, "ApiInstallListAssistant")
        .required("id", out.id)
        .required("name", out.name)
        .optional("description", out.description)
        .required("status", out.status)
        .required("isOfficial", out.is_official)
        .required("isFeatured", out.is_featured)
        .required("installCount", out.install_count)
        .required("averageRating", out.average_rating)
        .required("ratingCount", out.rating_count)
        .required("author", out.author)
        .optional("currentVersion", out.current_version)
        .finish();
}

std::optional<Error> read_json(const Value& v, ApiInstallResult& out) {
    ObjectReader reader(v, "ApiInstallResult");
    return install_fields(reader, out)
        .required("assistant", out.assistant)
        .required("installedVersion", out.installed_version)
        .finish();
}

std::optional<Error> read_json(const Value& v, ApiDetachResult& out) {
    ObjectReader reader(v, "ApiDetachResult");
    return install_fields(reader, out)
        .required("assistant", out.assistant)
        .required("installedVersion", out.installed_version)
        .finish();
}

// Unlike the other install records this one has no nested assistant, so after update_install() the
// assistant is known only by the assistantId among the shared members.
std::optional<Error> read_json(const Value& v, ApiUpdateInstallResult& out) {
    ObjectReader reader(v, "ApiUpdateInstallResult");
    return install_fields(reader, out).required("installedVersion", out.installed_version).finish();
}

std::optional<Error> read_json(const Value& v, ApiInstallListItem& out) {
    ObjectReader reader(v, "ApiInstallListItem");
    return install_fields(reader, out)
        .required("assistant", out.assistant)
        .required("installedVersion", out.installed_version)
        .finish();
}

std::optional<Error> read_json(const Value& v, ApiMessageResponse& out) {
    return ObjectReader(v, "ApiMessageResponse").required("message", out.message).finish();
}

// ---------------------------------------------------------------- version history and builders

std::optional<Error> read_json(const Value& v, ApiVersionHistoryItem& out) {
    // The review is optional here too, so a history can hold versions that have none.
    return ObjectReader(v, "ApiVersionHistoryItem")
        .required("id", out.id)
        .required("assistantId", out.assistant_id)
        .required("versionNumber", out.version_number)
        .required("systemPrompt", out.system_prompt)
        .required("createdAt", out.created_at)
        .optional("review", out.review)
        .finish();
}

std::optional<Error> read_json(const Value& v, ApiBuilderUser& out) {
    return ObjectReader(v, "ApiBuilderUser")
        .required("id", out.id)
        .required("name", out.name)
        .required("createdAt", out.created_at)
        .finish();
}

std::optional<Error> read_json(const Value& v, ApiBuilderStats& out) {
    return ObjectReader(v, "ApiBuilderStats")
        .required("publishedCount", out.published_count)
        .required("totalInstalls", out.total_installs)
        .finish();
}

// Close to listing_fields but without the version ids and the suspension's reason, so it names its
// members itself; a member added to the shared sequence does not appear here.
std::optional<Error> read_json(const Value& v, ApiBuilderAssistantItem& out) {
    return ObjectReader(v, "ApiBuilderAssistantItem")
        .required("id", out.id)
        .unused("authorId", out.author_id)
        .required("name", out.name)
        .optional("description", out.description)
        .optional("icon", out.icon)
        .required("status", out.status)
        .required("installCount", out.install_count)
        .required("isFeatured", out.is_featured)
        .required("isOfficial", out.is_official)
        .required("averageRating", out.average_rating)
        .required("ratingCount", out.rating_count)
        .required("createdAt", out.created_at)
        .required("updatedAt", out.updated_at)
        .optional("currentVersion", out.current_version)
        .finish();
}

// The builder's assistants form a page nested inside the profile, so the page reader is called
// from here and not by way of unwrap_page.
std::optional<Error> read_json(const Value& v, ApiBuilderAssistants& out) {
    return detail::read_page(v, "ApiBuilderAssistants", out);
}

std::optional<Error> read_json(const Value& v, ApiBuilderProfile& out) {
    return ObjectReader(v, "ApiBuilderProfile")
        .required("user", out.user)
        .required("stats", out.stats)
        .required("assistants", out.assistants)
        .finish();
}

// ---------------------------------------------------------------------------------------- client

InfrastructureError enhance_api_error(InfrastructureError error) {
    // A change of a listing or an install that may have been made shows in the user's listings and
    // library: the user can look before trying again.
    if (error.is<InfrastructureError::OutcomeUnknown>()) return std::move(error).user_can_check();
    // This points into the message held by error, so error must stay unmoved and unchanged until
    // the text has been parsed.
    const std::string* text = nullptr;
    std::uint16_t status = 0;
    // Only these two kinds carry text from an answer that may be the backend's document; errors of
    // other kinds are returned unchanged.
    if (const auto* http = error.get_if<InfrastructureError::HttpError>()) {
        text = &http->message;
        status = http->status;
    } else if (const auto* api = error.get_if<InfrastructureError::ApiResponse>()) {
        text = &api->message;
        status = api->status;
    } else {
        return error;
    }
    // The depth and the number of values are bounded, since the text comes from the network. Text
    // that is not such a document, for example a gateway's HTML page, leaves the error as it was.
    auto document = common::json::read_text<ApiErrorResponse>(*text, common::json::kDefaultMaxDepth, kMaxJsonValues);
    if (!document) return error;
    // The status is kept and only the text is replaced: a 404 with
    // {"success":false,"error":{"code":"NOT_FOUND","message":"Gone"}} becomes an error with status
    // 404 and the text "NOT_FOUND:Gone".
    return InfrastructureError::api(status, document->error.code + ":" + document->error.message);
}

InfraResult<PaginatedResult<ApiBrowseListItem>> MarketplaceHttpClient::browse(
    const std::optional<std::string>& query, const std::optional<std::string>& sort,
    const std::optional<std::string>& cursor, std::optional<std::uint32_t> limit) const {
    // No parameter is checked here: what is unset is left out, and the rest goes to the server for
    // it to judge. The cursor is treated as opaque text and encoded, so characters such as '&' or
    // '=' in it cannot split the query.
    Url url(kBrowse);
    url.query("q", query).query("sort", sort).query("cursor", cursor).query("limit", limit);
    return unwrap_page(client_.get_json<Envelope<PaginatedData<ApiBrowseListItem>>>(url.text()));
}

InfraResult<std::vector<ApiBrowseListItem>> MarketplaceHttpClient::featured(std::optional<std::uint32_t> limit) const {
    Url url(kBrowse);
    url.literal("/featured").query("limit", limit);
    // The data is a plain array without a cursor, so unwrap is enough; limit is the only control
    // over how much comes back.
    return unwrap(client_.get_json<Envelope<std::vector<ApiBrowseListItem>>>(url.text()));
}

InfraResult<ApiBrowseDetail> MarketplaceHttpClient::get_detail(const std::string& assistant_id) const {
    Url url(kBrowse);
    url.segment(assistant_id);
    return unwrap(client_.get_json<Envelope<ApiBrowseDetail>>(url.text()));
}

InfraResult<ApiInstallResult> MarketplaceHttpClient::subscribe(const std::string& assistant_id) const {
    Url url(kBrowse);
    url.segment(assistant_id).literal("/subscribe");
    // The body is an empty JSON object, as this call has nothing to say beyond its address. A POST
    // whose answer is lost can end as OutcomeUnknown, which enhance_api_error marks as something
    // the user can check.
    return unwrap(client_.post_json<Envelope<ApiInstallResult>>(url.text(), nlohmann::json::object()));
}

InfraResult<ApiInstallResult> MarketplaceHttpClient::fork(const std::string& assistant_id) const {
    Url url(kBrowse);
    url.segment(assistant_id).literal("/fork");
    return unwrap(client_.post_json<Envelope<ApiInstallResult>>(url.text(), nlohmann::json::object()));
}

// Addressed by the assistant's id, not by that of the install record, as are subscribe, fork,
// detach and unsubscribe.
InfraResult<ApiUpdateInstallResult> MarketplaceHttpClient::update_install(const std::string& assistant_id) const {
    Url url(kBrowse);
    url.segment(assistant_id).literal("/update-install");
    return unwrap(client_.post_json<Envelope<ApiUpdateInstallResult>>(url.text(), nlohmann::json::object()));
}

InfraResult<ApiDetachResult> MarketplaceHttpClient::detach(const std::string& assistant_id) const {
    Url url(kBrowse);
    url.segment(assistant_id).literal("/detach");
    return unwrap(client_.post_json<Envelope<ApiDetachResult>>(url.text(), nlohmann::json::object()));
}

InfraResult<ApiMessageResponse> MarketplaceHttpClient::unsubscribe(const std::string& assistant_id) const {
    Url url(kBrowse);
    // The same address as subscribe(), told apart by the DELETE method alone. The answer holds
    // just a message, so no install record comes back to update a caller's copy from.
    url.segment(assistant_id).literal("/subscribe");
    return unwrap(client_.delete_json<Envelope<ApiMessageResponse>>(url.text()));
}

InfraResult<PaginatedResult<ApiInstallListItem>> MarketplaceHttpClient::list_installs(
    const std::optional<std::string>& cursor, std::optional<std::uint32_t> limit) const {
    Url url(kInstalls);
    url.query("cursor", cursor).query("limit", limit);
    return unwrap_page(client_.get_json<Envelope<PaginatedData<ApiInstallListItem>>>(url.text()));
}

// Takes the "id" of an install record, as list_installs() returns it, and not the assistantId that
// unsubscribe() takes; both are strings, so the compiler will not notice a mix-up.
InfraResult<ApiMessageResponse> MarketplaceHttpClient::uninstall(const std::string& install_record_id) const {
    Url url(kInstalls);
    url.segment(install_record_id);
    return unwrap(client_.delete_json<Envelope<ApiMessageResponse>>(url.text()));
}

InfraResult<ApiMyAssistantDetail> MarketplaceHttpClient::create_assistant(const std::string& name,
                                                                          const std::optional<std::string>& description,
                                                                          const std::optional<std::string>& icon,
                                                                          const std::string& system_prompt) const {
    // ordered_json keeps the members in the order they are set here, where the plain json type
    // would sort them by name.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["name"] = name;
    // An unset description or icon is left out of the body instead of being sent as null; an empty
    // string counts as given and is sent.
    if (description) body["description"] = *description;
    if (icon) body["icon"] = *icon;
    body["systemPrompt"] = system_prompt;
    // The temporary Url lives until the end of the whole statement, so the reference from text()
    // stays valid while the request is made.
    return unwrap(client_.post_json<Envelope<ApiMyAssistantDetail>>(Url(kAssistants).text(), body));
}

InfraResult<PaginatedResult<ApiMyAssistantListItem>> MarketplaceHttpClient::list_my_assistants(
    const std::optional<std::string>& cursor, std::optional<std::uint32_t> limit) const {
    Url url(kAssistants);
    url.query("cursor", cursor).query("limit", limit);
    return unwrap_page(client_.get_json<Envelope<PaginatedData<ApiMyAssistantListItem>>>(url.text()));
}

InfraResult<ApiMyAssistantDetail> MarketplaceHttpClient::get_my_assistant(const std::string& assistant_id) const {
    Url url(kAssistants);
    url.segment(assistant_id);
    return unwrap(client_.get_json<Envelope<ApiMyAssistantDetail>>(url.text()));
}

InfraResult<ApiMyAssistantDetail> MarketplaceHttpClient::edit_assistant_prompt(const std::string& assistant_id,
                                                                               const std::string& system_prompt) const {
    Url url(kAssistants);
    url.segment(assistant_id);
    // The prompt and the metadata are edited by a PATCH to the same address, and the members of
    // the body are what tells the two apart, so only systemPrompt may go in here.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["systemPrompt"] = system_prompt;
    return unwrap(client_.patch_json<Envelope<ApiMyAssistantDetail>>(url.text(), body));
}

InfraResult<ApiMyAssistantDetail> MarketplaceHttpClient::edit_assistant_metadata(
    const std::string& assistant_id, const std::optional<std::string>& name,
    const std::optional<std::string>& description, const std::optional<std::string>& icon) const {
    Url url(kAssistants);
    url.segment(assistant_id);
    // Only the given members are written, so a name alone sends {"name":"..."} and the others are
    // not mentioned. With none given the request still goes out, with an empty object. An unset
    // argument never becomes null, so it cannot be used to clear a member.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    if (name) body["name"] = *name;
    if (description) body["description"] = *description;
    if (icon) body["icon"] = *icon;
    return unwrap(client_.patch_json<Envelope<ApiMyAssistantDetail>>(url.text(), body));
}

// Returns the listing in full as the server answers it, so a caller can replace its copy without
// another get_my_assistant(); republish_assistant() does the same.
InfraResult<ApiMyAssistantDetail> MarketplaceHttpClient::unpublish_assistant(const std::string& assistant_id) const {
    Url url(kAssistants);
    url.segment(assistant_id).literal("/unpublish");
    return unwrap(client_.post_json<Envelope<ApiMyAssistantDetail>>(url.text(), nlohmann::json::object()));
}

InfraResult<ApiMyAssistantDetail> MarketplaceHttpClient::republish_assistant(const std::string& assistant_id) const {
    Url url(kAssistants);
    url.segment(assistant_id).literal("/republish");
    return unwrap(client_.post_json<Envelope<ApiMyAssistantDetail>>(url.text(), nlohmann::json::object()));
}

InfraResult<PaginatedResult<ApiVersionHistoryItem>> MarketplaceHttpClient::get_version_history(
    const std::string& assistant_id, const std::optional<std::string>& cursor,
    std::optional<std::uint32_t> limit) const {
    Url url(kAssistants);
    // The order of the chain matters, as the parameters must follow the path: the id "a1", no
    // cursor and limit 10 add "/a1/versions?limit=10".
    url.segment(assistant_id).literal("/versions").query("cursor", cursor).query("limit", limit);
    return unwrap_page(client_.get_json<Envelope<PaginatedData<ApiVersionHistoryItem>>>(url.text()));
}

InfraResult<ApiBuilderProfile> MarketplaceHttpClient::get_builder_profile(const std::string& user_id,
                                                                          const std::optional<std::string>& cursor,
                                                                          std::optional<std::uint32_t> limit) const {
    Url url(kBuilders);
    url.segment(user_id).query("cursor", cursor).query("limit", limit);
    // The cursor and the limit page through the assistants inside the profile, so each further
    // page brings the user and the stats along again. The answer as a whole is no page, which is
    // why unwrap is used and the next cursor has to be taken from the nested assistants.
    return unwrap(client_.get_json<Envelope<ApiBuilderProfile>>(url.text()));
}

}  // namespace lanternix::infrastructure::http
