#pragma once
// The marketplace endpoints of the maker's backend (everything under "/api/v1/marketplace"): the
// catalogue, installs, the user's own listings, version histories and builder profiles.
//
// Every operation is one request through the authenticated resilient client (which resends after
// time-outs, failed connections and 5xx answers), read as the backend's envelope {"success",
// "data"}; the operation hands back the envelope's data. Ids and cursors go into the URL
// percent-encoded, one path segment or query value each, so that no text the caller passes can
// add parameters, cut the URL or reach another route. A 2xx answer whose envelope says "success":
// false is a failure, not data. Every failure passes once through `enhance_api_error`, which turns
// the backend's error document into "CODE:message".
//
// The records below are the backend's, read under the answer rules (common/strict_json.hpp): an
// object (keys in any order, unknown keys skipped, a repeated key the client uses or a missing
// required key refused) or an array of the members in declaration order; a member the client does
// not use is read for its kind only, and given twice its later copies are skipped. Counts are
// unsigned 32-bit integers; ids, times, statuses and verdicts are texts passed on unchecked. The
// client keeps no state: one instance is shared by every thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "error.hpp"
#include "infrastructure/http/api_response.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::infrastructure::http {

// -------------------------------------------------------------------------- envelope and pages

// One page of a list: the items in the backend's order, the cursor of the next page, whether there
// is one.
template <class T>
struct PaginatedResult {
    std::vector<T> items;
    std::optional<std::string> next_cursor;
    bool has_more = false;
};

// The page record of the list operations' data ("struct PaginatedData").
template <class T>
struct PaginatedData : PaginatedResult<T> {};

namespace detail {
template <class T>
std::optional<common::json::Error> read_page(const common::json::Value& v, std::string_view record_name,
                                             PaginatedResult<T>& out) {
    return common::json::ObjectReader(v, record_name)
        .required("items", out.items)
        .optional("nextCursor", out.next_cursor)
        .required("hasMore", out.has_more)
        .finish();
}
}  // namespace detail

template <class T>
std::optional<common::json::Error> read_json(const common::json::Value& v, PaginatedData<T>& out) {
    return detail::read_page(v, "PaginatedData", out);
}

// The backend's error document, sent with a failure status.
struct ApiErrorDetail {
    std::string code;
    std::string message;
    std::optional<nlohmann::json> details;
};

struct ApiErrorResponse {
    static constexpr bool kServerAnswer = true;
    bool success = false;
    ApiErrorDetail error;
};

std::optional<common::json::Error> read_json(const common::json::Value& v, ApiErrorDetail& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiErrorResponse& out);

// ----------------------------------------------------------------------------- shared records

struct ApiAuthor {
    std::string id;
    std::optional<std::string> name;
};

struct ApiAuthorWithEmail {
    std::string id;
    std::optional<std::string> name;
    std::string email;
};

// A version by number and creation time.
struct ApiVersionSummary {
    std::uint32_t version_number = 0;
    std::string created_at;
};

// A version by number only.
struct ApiInstallAssistantVersion {
    std::uint32_t version_number = 0;
};

// A version with its system prompt.
struct ApiVersionDetail {
    std::string id;
    std::uint32_t version_number = 0;
    std::string system_prompt;
    std::string created_at;
};

// The same four members under the name of a listing's current version in full.
struct ApiBrowseDetailVersion : ApiVersionDetail {};

std::optional<common::json::Error> read_json(const common::json::Value& v, ApiAuthor& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiAuthorWithEmail& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiVersionSummary& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiInstallAssistantVersion& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiVersionDetail& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiBrowseDetailVersion& out);

// ---------------------------------------------------------------------------------- listings

// The sixteen members that open every listing record (catalogue and own listings), in order.
struct ApiListingFields {
    std::string id;
    std::string author_id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::string status;
    std::optional<std::string> current_version_id;
    std::optional<std::string> pending_version_id;
    std::uint32_t install_count = 0;
    bool is_featured = false;
    bool is_official = false;
    double average_rating = 0;
    std::uint32_t rating_count = 0;
    std::optional<std::string> suspension_reason;
    std::string created_at;
    std::string updated_at;
};

// A listing in the catalogue's lists.
struct ApiBrowseListItem : ApiListingFields {
    ApiAuthor author;
    std::optional<ApiVersionSummary> current_version;
};

// A listing in full, with its current version's prompt.
struct ApiBrowseDetail : ApiListingFields {
    ApiAuthor author;
    std::optional<ApiBrowseDetailVersion> current_version;
};

std::optional<common::json::Error> read_json(const common::json::Value& v, ApiBrowseListItem& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiBrowseDetail& out);

// --------------------------------------------------------------------------------- own listings

struct ApiMyAssistantVersionDetail {
    std::string id;
    std::string assistant_id;
    std::uint32_t version_number = 0;
    std::string system_prompt;
    std::string created_at;
};

struct ApiMyAssistantReview {
    std::string verdict;
};

struct ApiMyAssistantCurrentVersion {
    std::uint32_t version_number = 0;
    std::optional<ApiMyAssistantReview> review;
};

struct ApiVersionReview {
    std::string verdict;
    std::optional<double> confidence;
    std::optional<std::string> reasoning;
    std::optional<std::string> rejection_reason;
    std::string reviewed_at;
};

// One of the user's own listings in full.
struct ApiMyAssistantDetail : ApiListingFields {
    std::optional<ApiMyAssistantVersionDetail> current_version;
    std::optional<ApiMyAssistantVersionDetail> pending_version;
    ApiAuthorWithEmail author;
};

// One of the user's own listings in a page.
struct ApiMyAssistantListItem : ApiListingFields {
    std::optional<ApiMyAssistantCurrentVersion> current_version;
};

std::optional<common::json::Error> read_json(const common::json::Value& v, ApiMyAssistantVersionDetail& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiMyAssistantReview& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiMyAssistantCurrentVersion& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiVersionReview& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiMyAssistantDetail& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiMyAssistantListItem& out);

// ------------------------------------------------------------------------------------- installs

struct ApiInstallAssistant {
    std::string id;
    std::string name;
    ApiAuthor author;
    std::optional<ApiInstallAssistantVersion> current_version;
};

struct ApiDetachAssistant {
    std::string id;
    std::string name;
    ApiAuthor author;
};

struct ApiInstallListAssistant {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string status;
    bool is_official = false;
    bool is_featured = false;
    std::uint32_t install_count = 0;
    double average_rating = 0;
    std::uint32_t rating_count = 0;
    ApiAuthor author;
    std::optional<ApiInstallAssistantVersion> current_version;
};

// The first seven members of every install record.
struct ApiInstallFields {
    std::string id;
    std::string user_id;
    std::string assistant_id;
    std::string installed_version_id;
    // "SUBSCRIBE" or "FORK" as the backend writes it; not checked.
    std::string type;
    std::string installed_at;
    std::optional<std::string> uninstalled_at;
};

struct ApiInstallResult : ApiInstallFields {
    ApiInstallAssistant assistant;
    ApiVersionDetail installed_version;
};

struct ApiDetachResult : ApiInstallFields {
    ApiDetachAssistant assistant;
    ApiVersionDetail installed_version;
};

struct ApiUpdateInstallResult : ApiInstallFields {
    ApiVersionDetail installed_version;
};

struct ApiInstallListItem : ApiInstallFields {
    ApiInstallListAssistant assistant;
    ApiVersionSummary installed_version;
};

// The answer to a removal.
struct ApiMessageResponse {
    std::string message;
};

std::optional<common::json::Error> read_json(const common::json::Value& v, ApiInstallAssistant& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiDetachAssistant& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiInstallListAssistant& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiInstallResult& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiDetachResult& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiUpdateInstallResult& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiInstallListItem& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiMessageResponse& out);

// ---------------------------------------------------------------- version history and builders

struct ApiVersionHistoryItem {
    std::string id;
    std::string assistant_id;
    std::uint32_t version_number = 0;
    std::string system_prompt;
    std::string created_at;
    std::optional<ApiVersionReview> review;
};

struct ApiBuilderUser {
    std::string id;
    std::string name;
    std::string created_at;
};

struct ApiBuilderStats {
    std::uint32_t published_count = 0;
    std::uint32_t total_installs = 0;
};

struct ApiBuilderAssistantItem {
    std::string id;
    std::string author_id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::string status;
    std::uint32_t install_count = 0;
    bool is_featured = false;
    bool is_official = false;
    double average_rating = 0;
    std::uint32_t rating_count = 0;
    std::string created_at;
    std::string updated_at;
    std::optional<ApiInstallAssistantVersion> current_version;
};

// One page of a builder's listings: the page record under its own name.
struct ApiBuilderAssistants : PaginatedResult<ApiBuilderAssistantItem> {};

struct ApiBuilderProfile {
    ApiBuilderUser user;
    ApiBuilderStats stats;
    ApiBuilderAssistants assistants;
};

std::optional<common::json::Error> read_json(const common::json::Value& v, ApiVersionHistoryItem& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiBuilderUser& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiBuilderStats& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiBuilderAssistantItem& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiBuilderAssistants& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiBuilderProfile& out);

// ---------------------------------------------------------------------------------------- client

// An error whose text is the backend's error document (an `HttpError` or an `ApiResponse` error)
// becomes the `ApiResponse` error "code:message" with the same status; any other error, and one
// whose text does not read as that document, is returned unchanged (an unknown outcome marked as
// one the user can check).
InfrastructureError enhance_api_error(InfrastructureError error);

class MarketplaceHttpClient {
public:
    // `client` is the authenticated client: its middleware adds the signed-in user's token.
    explicit MarketplaceHttpClient(ResilientHttpClient client) : client_(std::move(client)) {}

    // The catalogue.
    InfraResult<PaginatedResult<ApiBrowseListItem>> browse(const std::optional<std::string>& query,
                                                           const std::optional<std::string>& sort,
                                                           const std::optional<std::string>& cursor,
                                                           std::optional<std::uint32_t> limit) const;
    InfraResult<std::vector<ApiBrowseListItem>> featured(std::optional<std::uint32_t> limit) const;
    InfraResult<ApiBrowseDetail> get_detail(const std::string& assistant_id) const;

    // Installs.
    InfraResult<ApiInstallResult> subscribe(const std::string& assistant_id) const;
    InfraResult<ApiInstallResult> fork(const std::string& assistant_id) const;
    InfraResult<ApiUpdateInstallResult> update_install(const std::string& assistant_id) const;
    InfraResult<ApiDetachResult> detach(const std::string& assistant_id) const;
    InfraResult<ApiMessageResponse> unsubscribe(const std::string& assistant_id) const;
    InfraResult<PaginatedResult<ApiInstallListItem>> list_installs(const std::optional<std::string>& cursor,
                                                                   std::optional<std::uint32_t> limit) const;
    InfraResult<ApiMessageResponse> uninstall(const std::string& install_record_id) const;

    // The user's own listings.
    InfraResult<ApiMyAssistantDetail> create_assistant(const std::string& name,
                                                       const std::optional<std::string>& description,
                                                       const std::optional<std::string>& icon,
                                                       const std::string& system_prompt) const;
    InfraResult<PaginatedResult<ApiMyAssistantListItem>> list_my_assistants(const std::optional<std::string>& cursor,
                                                                            std::optional<std::uint32_t> limit) const;
    InfraResult<ApiMyAssistantDetail> get_my_assistant(const std::string& assistant_id) const;
    InfraResult<ApiMyAssistantDetail> edit_assistant_prompt(const std::string& assistant_id,
                                                            const std::string& system_prompt) const;
    InfraResult<ApiMyAssistantDetail> edit_assistant_metadata(const std::string& assistant_id,
                                                              const std::optional<std::string>& name,
                                                              const std::optional<std::string>& description,
                                                              const std::optional<std::string>& icon) const;
    InfraResult<ApiMyAssistantDetail> unpublish_assistant(const std::string& assistant_id) const;
    InfraResult<ApiMyAssistantDetail> republish_assistant(const std::string& assistant_id) const;

    // Version histories and builders.
    InfraResult<PaginatedResult<ApiVersionHistoryItem>> get_version_history(const std::string& assistant_id,
                                                                            const std::optional<std::string>& cursor,
                                                                            std::optional<std::uint32_t> limit) const;
    InfraResult<ApiBuilderProfile> get_builder_profile(const std::string& user_id,
                                                       const std::optional<std::string>& cursor,
                                                       std::optional<std::uint32_t> limit) const;

private:
    ResilientHttpClient client_;
};

}  // namespace lanternix::infrastructure::http
