/*
 * Converts the marketplace client's records into the interface's records. Three helpers build on
 * each other: copy_standing sets nine shared members, copy_owned_listing adds the icon and times,
 * and copy_listing adds the author. A listing conversion calls the helper that fits its form and
 * then sets what differs, above all the current version, whose type depends on the target. Absent
 * versions and reviews go through map, so they stay absent instead of turning into default
 * records.
 */
#include "application/dto/marketplace.hpp"

namespace lanternix::application::dto {
namespace {

// The members every listing form shares: its name, state and standing.
template <class Dto, class Record>
void copy_standing(Dto& out, const Record& in) {
    // Members are matched by name, not by position, so a form that declares them in another order,
    // such as InstallAssistantInfoDto, can share this helper.
    out.id = in.id;
    out.name = in.name;
    out.description = in.description;
    out.status = in.status;
    out.install_count = in.install_count;
    out.is_featured = in.is_featured;
    out.is_official = in.is_official;
    out.average_rating = finite_or_null(in.average_rating);
    out.rating_count = in.rating_count;
}

// The standing with the icon and the times, as the author's own listings carry them.
template <class Dto, class Record>
void copy_owned_listing(Dto& out, const Record& in) {
    copy_standing(out, in);
    out.icon = in.icon;
    out.created_at = in.created_at;
    out.updated_at = in.updated_at;
}

// Adds the author for the two catalogue forms. It leaves current_version absent, so the caller has
// to set it afterwards.
template <class Dto, class Record>
void copy_listing(Dto& out, const Record& in) {
    copy_owned_listing(out, in);
    out.author_id = in.author_id;
    out.author = AuthorDto::from(in.author);
}

// The two overloads let the generic lambdas below call summary without naming the record's version
// type.
VersionSummaryDto summary(const api::ApiVersionSummary& version) {
    return VersionSummaryDto{version.version_number, version.created_at};
}

// A version known by number only: its creation time is the empty text.
VersionSummaryDto summary(const api::ApiInstallAssistantVersion& version) {
    return VersionSummaryDto{version.version_number, ""};
}

// Converts the value inside an optional and does not call convert when there is none. To has to be
// named by the caller. Convert is deduced, so an overloaded function such as
// VersionDetailDto::from cannot be passed directly and is wrapped in a lambda with a typed
// parameter.
template <class To, class From, class Convert>
std::optional<To> map(const std::optional<From>& value, Convert convert) {
    return value ? std::optional<To>(convert(*value)) : std::nullopt;
}

}  // namespace

VersionDetailDto VersionDetailDto::from(const api::ApiVersionDetail& version) {
    return VersionDetailDto{version.id, version.version_number, version.system_prompt, version.created_at};
}

VersionDetailDto VersionDetailDto::from(const api::ApiMyAssistantVersionDetail& version) {
    return VersionDetailDto{version.id, version.version_number, version.system_prompt, version.created_at};
}

AuthorDto AuthorDto::from(const api::ApiAuthor& author) { return AuthorDto{author.id, author.name}; }

BrowseListItemDto BrowseListItemDto::from(const api::ApiBrowseListItem& item) {
    BrowseListItemDto out;
    copy_listing(out, item);
    out.current_version = map<VersionSummaryDto>(item.current_version, [](const auto& v) { return summary(v); });
    return out;
}

BrowseDetailDto BrowseDetailDto::from(const api::ApiBrowseDetail& detail) {
    BrowseDetailDto out;
    copy_listing(out, detail);
    out.current_version = map<VersionDetailDto>(
        detail.current_version, [](const api::ApiVersionDetail& v) { return VersionDetailDto::from(v); });
    return out;
}

MyAssistantListItemDto MyAssistantListItemDto::from(const api::ApiMyAssistantListItem& item) {
    MyAssistantListItemDto out;
    copy_owned_listing(out, item);
    // Two levels can be absent on their own: no current version gives null for the whole member,
    // while a version without a review keeps its number and has a null review.
    out.current_version = map<MyAssistantCurrentVersionDto>(item.current_version, [](const auto& v) {
        return MyAssistantCurrentVersionDto{v.version_number, map<MyAssistantReviewDto>(v.review, [](const auto& r) {
                                                return MyAssistantReviewDto{r.verdict};
                                            })};
    });
    return out;
}

MyAssistantDetailDto MyAssistantDetailDto::from(const api::ApiMyAssistantDetail& detail) {
    auto version = [](const api::ApiMyAssistantVersionDetail& v) { return VersionDetailDto::from(v); };
    MyAssistantDetailDto out;
    copy_owned_listing(out, detail);
    out.suspension_reason = detail.suspension_reason;
    out.current_version = map<VersionDetailDto>(detail.current_version, version);
    out.pending_version = map<VersionDetailDto>(detail.pending_version, version);
    out.author = AuthorWithEmailDto{detail.author.id, detail.author.name, detail.author.email};
    return out;
}

InstallAssistantInfoDto InstallAssistantInfoDto::from(const api::ApiInstallListAssistant& a) {
    InstallAssistantInfoDto out;
    copy_standing(out, a);
    out.author = AuthorDto::from(a.author);
    out.current_version = map<VersionSummaryDto>(a.current_version, [](const auto& v) { return summary(v); });
    return out;
}

InstallListItemDto InstallListItemDto::from(const api::ApiInstallListItem& item) {
    InstallListItemDto out;
    out.id = item.id;
    out.assistant_id = item.assistant_id;
    out.install_type = item.type;
    out.installed_at = item.installed_at;
    out.assistant = InstallAssistantInfoDto::from(item.assistant);
    out.installed_version = summary(item.installed_version);
    // The check for a current version must come before the dereference. A "SUBSCRIBE" install at 2
    // with a current version 3 has an update; at 3 and 3 it has none, nor has an install of
    // another type.
    out.has_update = item.type == "SUBSCRIBE" && item.assistant.current_version &&
                     item.installed_version.version_number < item.assistant.current_version->version_number;
    return out;
}

DetachResultDto DetachResultDto::from(const api::ApiDetachResult& result) {
    return DetachResultDto{result.id, result.type, VersionDetailDto::from(result.installed_version)};
}

VersionReviewDto VersionReviewDto::from(const api::ApiVersionReview& review) {
    // Confidence becomes null in two cases: the backend sent none, or the number is not finite. A
    // confidence of 0 is a value and is kept.
    return VersionReviewDto{review.verdict, review.confidence ? finite_or_null(*review.confidence) : std::nullopt,
                            review.reasoning, review.rejection_reason, review.reviewed_at};
}

VersionHistoryItemDto VersionHistoryItemDto::from(const api::ApiVersionHistoryItem& item) {
    // This from has no overloads, so it can be passed to map without a lambda.
    return VersionHistoryItemDto{item.id, item.version_number, item.system_prompt, item.created_at,
                                 map<VersionReviewDto>(item.review, VersionReviewDto::from)};
}

BuilderAssistantItemDto BuilderAssistantItemDto::from(const api::ApiBuilderAssistantItem& item) {
    BuilderAssistantItemDto out;
    copy_owned_listing(out, item);
    out.current_version = map<VersionSummaryDto>(item.current_version, [](const auto& v) { return summary(v); });
    return out;
}

BuilderProfileDto BuilderProfileDto::from(api::ApiBuilderProfile profile) {
    BuilderProfileDto out;
    out.user = BuilderUserDto{profile.user.id, profile.user.name, profile.user.created_at};
    out.stats = BuilderStatsDto{profile.stats.published_count, profile.stats.total_installs};
    // The page is moved out of the by-value profile, while user and stats are copied above. Its
    // items are then converted through a const reference, so their texts are copied.
    out.assistants = PaginatedDto<BuilderAssistantItemDto>::from(
        api::PaginatedResult<api::ApiBuilderAssistantItem>(std::move(profile.assistants)),
        [](const api::ApiBuilderAssistantItem& i) { return BuilderAssistantItemDto::from(i); });
    return out;
}

}  // namespace lanternix::application::dto
