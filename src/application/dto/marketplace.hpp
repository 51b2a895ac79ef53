/*
 * Defines plain value records, each with a table that pairs written names with member pointers.
 * Data enters as a client record, passes through a static from where the type has one, and leaves
 * through fields(). Lists of items travel in PaginatedDto, which takes its record name from the
 * item type. The struct, its table and its conversion are separate lists of the same members, so a
 * new member has to be added to each of them: left out of the table it is not written, left out of
 * the conversion it keeps its default.
 */
#pragma once
// The marketplace records sent to the interface: catalogue listings, the user's own listings,
// installs, version histories and builder profiles.
//
// Every member is always written, in table order; a member without a value is null. Counts and
// version numbers are the backend's unsigned 32-bit values widened to signed 64-bit; an average
// rating or a confidence that is not finite is written as null. Times, statuses, verdicts and
// install types are the backend's texts, unchanged. The conversions from the backend's records
// move the members over without checks and keep lists in the backend's order.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
#include "infrastructure/http/marketplace_client.hpp"

namespace lanternix::application::dto {

namespace record = common::record;
namespace api = infrastructure::http;

// A floating-point value as written to the interface: none (null) when it is not finite.
inline std::optional<double> finite_or_null(double value) {
    // Zero is finite and stays a value: 4.5 gives 4.5, 0.0 gives 0.0, while NaN and both
    // infinities give none. A reader can thus tell a rating of zero from a missing one.
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// One page of a list. Its record name is the item's `kPageName`, so that each page type has its
// own name in the interface's contract.
template <class T>
struct PaginatedDto {
    // Holds this page's items and not the whole list; an empty page is an empty list, not null.
    std::vector<T> items;
    // The backend's position for the next page, passed on as it came; null when the backend gave
    // none.
    std::optional<std::string> next_cursor;
    bool has_more = false;

    // Takes the page by value so that its items and cursor can be moved out. From is deduced from
    // the page and Convert from the argument, so callers name just the item type T.
    template <class From, class Convert>
    static PaginatedDto from(api::PaginatedResult<From> page, Convert convert) {
        PaginatedDto out;
        out.items.reserve(page.items.size());
        // Each item is handed over as an rvalue. A converter that takes it by value or by rvalue
        // reference can reuse its texts; one that takes a const reference copies them. The order
        // of the page is kept and nothing is filtered, so twenty records give twenty items.
        for (auto& item : page.items) out.items.push_back(convert(std::move(item)));
        out.next_cursor = std::move(page.next_cursor);
        // Copied independently of the cursor: no check is made that has_more and next_cursor
        // agree, so a reader sees the pair exactly as the backend reported it.
        out.has_more = page.has_more;
        return out;
    }
    // Compares the items in order as well as the cursor and the flag, so the same items in another
    // order make a different page.
    bool operator==(const PaginatedDto&) const = default;

    // An item type has to declare kPageName before its page can be named. The types that do so
    // here are the listing, install, history and builder items.
    static constexpr std::string_view kRecordName = T::kPageName;
    static constexpr auto fields() {
        using R = PaginatedDto;
        // The cursor carries Empty::Null because it is optional. Every optional member in these
        // records is marked this way in its table, and a new one needs the same mark to be written
        // as null.
        return record::fields(record::field("items", &R::items),
                              record::field("nextCursor", &R::next_cursor, record::Empty::Null),
                              record::field("hasMore", &R::has_more));
    }
};

// The short form of a version, without its id and prompt, used where a list would otherwise carry
// the whole prompt for every entry.
struct VersionSummaryDto {
    // Signed 64 bits hold the largest unsigned 32-bit number, 4294967295, unchanged, where a
    // signed 32-bit member could not.
    std::int64_t version_number = 0;
    // Empty text when the source knows the version by number alone, so a reader must not assume
    // that a time can be parsed from it.
    std::string created_at;

    bool operator==(const VersionSummaryDto&) const = default;

    static constexpr std::string_view kRecordName = "VersionSummaryDto";
    static constexpr auto fields() {
        using R = VersionSummaryDto;
        return record::fields(record::field("versionNumber", &R::version_number),
                              record::field("createdAt", &R::created_at));
    }
};

// The full form of a version, including its prompt. Both from overloads fill it by position, so
// changing the member order here means changing them too; id, system_prompt and created_at are all
// texts, and a swap among them would still compile.
struct VersionDetailDto {
    std::string id;
    std::int64_t version_number = 0;
    std::string system_prompt;
    std::string created_at;

    // For the version of a catalogue detail; the other overload serves the user's own listings.
    // The two source types are distinct but give the same four members.
    static VersionDetailDto from(const api::ApiVersionDetail& version);
    static VersionDetailDto from(const api::ApiMyAssistantVersionDetail& version);
    bool operator==(const VersionDetailDto&) const = default;

    static constexpr std::string_view kRecordName = "VersionDetailDto";
    static constexpr auto fields() {
        using R = VersionDetailDto;
        return record::fields(record::field("id", &R::id), record::field("versionNumber", &R::version_number),
                              record::field("systemPrompt", &R::system_prompt),
                              record::field("createdAt", &R::created_at));
    }
};

// An author as shown with catalogue listings and installs. It has no email member, so an address
// cannot slip out through these forms.
struct AuthorDto {
    std::string id;
    // Optional because an author may have no name; the id is then the one member that still tells
    // authors apart.
    std::optional<std::string> name;

    static AuthorDto from(const api::ApiAuthor& author);
    bool operator==(const AuthorDto&) const = default;

    // The written record name differs from the C++ type name. Readers of the contract know the
    // type by this text, so renaming the struct must not change it.
    static constexpr std::string_view kRecordName = "MarketplaceAuthorDto";
    static constexpr auto fields() {
        using R = AuthorDto;
        return record::fields(record::field("id", &R::id), record::field("name", &R::name, record::Empty::Null));
    }
};

// The author form that carries an address, used by MyAssistantDetailDto alone among these records.
// It has no from and is filled by position from id, name and email, in that order.
struct AuthorWithEmailDto {
    std::string id;
    std::optional<std::string> name;
    std::string email;

    bool operator==(const AuthorWithEmailDto&) const = default;

    static constexpr std::string_view kRecordName = "MarketplaceAuthorWithEmailDto";
    static constexpr auto fields() {
        using R = AuthorWithEmailDto;
        return record::fields(record::field("id", &R::id), record::field("name", &R::name, record::Empty::Null),
                              record::field("email", &R::email));
    }
};

// ------------------------------------------------------------------------------------ catalogue

// The fifteen members of a catalogue listing; the current version is a summary in a list and the
// whole version in a detail.
template <class Version>
struct ListingDto {
    // The members here are in the same order as the table below, which makes it easier to check
    // that none is missing.
    std::string id;
    std::string author_id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::string status;
    std::int64_t install_count = 0;
    bool is_featured = false;
    bool is_official = false;
    // Null stands for a rating that was not finite. Rating_count is copied separately and is not
    // adjusted to match, so the two have to be read together.
    std::optional<double> average_rating;
    std::int64_t rating_count = 0;
    std::string created_at;
    std::string updated_at;
    AuthorDto author;
    // Stays absent when the backend reports no current version, rather than appearing as a version
    // with number 0.
    std::optional<Version> current_version;

    // Ratings compare with the ordinary floating-point equality, under which NaN differs from
    // itself. As the conversion turns NaN into none, two conversions of the same record still
    // compare equal.
    bool operator==(const ListingDto&) const = default;

    // R is the class through which the member pointers are formed. Both derived types pass their
    // ListingDto base, where the members are declared, so one table serves both.
    template <class R>
    static constexpr auto listing_fields() {
        using record::Empty;
        return record::fields(
            record::field("id", &R::id), record::field("authorId", &R::author_id), record::field("name", &R::name),
            record::field("description", &R::description, Empty::Null), record::field("icon", &R::icon, Empty::Null),
            record::field("status", &R::status), record::field("installCount", &R::install_count),
            record::field("isFeatured", &R::is_featured), record::field("isOfficial", &R::is_official),
            record::field("averageRating", &R::average_rating, Empty::Null),
            record::field("ratingCount", &R::rating_count), record::field("createdAt", &R::created_at),
            record::field("updatedAt", &R::updated_at), record::field("author", &R::author),
            record::field("currentVersion", &R::current_version, Empty::Null));
    }
};

// Adds a conversion and two names to the shared listing but no data of its own, so the inherited
// equality covers it completely. A member added here would be missed by that equality and by the
// shared table.
struct BrowseListItemDto : ListingDto<VersionSummaryDto> {
    static BrowseListItemDto from(const api::ApiBrowseListItem& item);

    static constexpr std::string_view kRecordName = "BrowseListItemDto";
    static constexpr std::string_view kPageName = "BrowseListItemPage";
    // The template argument has to be the same base that this struct derives from, with the
    // summary as its version.
    static constexpr auto fields() { return listing_fields<ListingDto<VersionSummaryDto>>(); }
};

// The single-listing form: the same members as in the list, but the current version includes its
// prompt. It has no kPageName because it is not an item of a page.
struct BrowseDetailDto : ListingDto<VersionDetailDto> {
    static BrowseDetailDto from(const api::ApiBrowseDetail& detail);

    static constexpr std::string_view kRecordName = "BrowseDetailDto";
    static constexpr auto fields() { return listing_fields<ListingDto<VersionDetailDto>>(); }
};

// ---------------------------------------------------------------------------------- own listings

struct MyAssistantReviewDto {
    // The verdict is the one part of a review that the list of own listings shows;
    // VersionReviewDto holds the reasoning, confidence and time.
    std::string verdict;

    bool operator==(const MyAssistantReviewDto&) const = default;

    static constexpr std::string_view kRecordName = "MyAssistantReviewDto";
    static constexpr auto fields() { return record::fields(record::field("verdict", &MyAssistantReviewDto::verdict)); }
};

// A version as the user's own list shows it: its number and how its review went, without id,
// prompt or creation time.
struct MyAssistantCurrentVersionDto {
    std::int64_t version_number = 0;
    // Null means the backend sent no review for this version. A review that exists is an object,
    // even if its verdict text is empty.
    std::optional<MyAssistantReviewDto> review;

    bool operator==(const MyAssistantCurrentVersionDto&) const = default;

    static constexpr std::string_view kRecordName = "MyAssistantCurrentVersionDto";
    static constexpr auto fields() {
        using R = MyAssistantCurrentVersionDto;
        return record::fields(record::field("versionNumber", &R::version_number),
                              record::field("review", &R::review, record::Empty::Null));
    }
};

// Unlike a catalogue listing it has no author members, and its current version carries a review
// verdict in place of a creation time.
struct MyAssistantListItemDto {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::string status;
    std::int64_t install_count = 0;
    bool is_featured = false;
    bool is_official = false;
    std::optional<double> average_rating;
    std::int64_t rating_count = 0;
    std::string created_at;
    std::string updated_at;
    // Null for a listing without a current version. A reader has to check this before looking at
    // the review, which can be null by itself.
    std::optional<MyAssistantCurrentVersionDto> current_version;

    static MyAssistantListItemDto from(const api::ApiMyAssistantListItem& item);
    bool operator==(const MyAssistantListItemDto&) const = default;

    static constexpr std::string_view kRecordName = "MyAssistantListItemDto";
    static constexpr std::string_view kPageName = "MyAssistantListItemPage";
    static constexpr auto fields() {
        using R = MyAssistantListItemDto;
        using record::Empty;
        // The first twelve entries match those of BuilderAssistantItemDto; the two tables differ
        // in the type behind "currentVersion". A change to one has no effect on the other, as they
        // share no base.
        return record::fields(
            record::field("id", &R::id), record::field("name", &R::name),
            record::field("description", &R::description, Empty::Null), record::field("icon", &R::icon, Empty::Null),
            record::field("status", &R::status), record::field("installCount", &R::install_count),
            record::field("isFeatured", &R::is_featured), record::field("isOfficial", &R::is_official),
            record::field("averageRating", &R::average_rating, Empty::Null),
            record::field("ratingCount", &R::rating_count), record::field("createdAt", &R::created_at),
            record::field("updatedAt", &R::updated_at),
            record::field("currentVersion", &R::current_version, Empty::Null));
    }
};

// Joins the members of the own list with a suspension reason, a pending version and an author with
// email. Its two versions are whole VersionDetailDto values, so neither shows a review verdict.
struct MyAssistantDetailDto {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::string status;
    std::int64_t install_count = 0;
    bool is_featured = false;
    bool is_official = false;
    std::optional<double> average_rating;
    std::int64_t rating_count = 0;
    // Kept apart from status: the text is passed on as the backend sent it, and nothing here
    // checks that it fits the status.
    std::optional<std::string> suspension_reason;
    std::string created_at;
    std::string updated_at;
    std::optional<VersionDetailDto> current_version;
    // Independent of current_version, so either, both or neither can be present. A listing with a
    // pending version 1 and no current version is a valid value.
    std::optional<VersionDetailDto> pending_version;
    // Not optional, so an author object is present in every answer, with a null name at most.
    AuthorWithEmailDto author;

    static MyAssistantDetailDto from(const api::ApiMyAssistantDetail& detail);
    bool operator==(const MyAssistantDetailDto&) const = default;

    static constexpr std::string_view kRecordName = "MyAssistantDetailDto";
    static constexpr auto fields() {
        using R = MyAssistantDetailDto;
        using record::Empty;
        // The suspension reason stands between the rating count and the times, and the author
        // comes last. The positions follow the struct, so a member moved in one should be moved in
        // the other.
        return record::fields(
            record::field("id", &R::id), record::field("name", &R::name),
            record::field("description", &R::description, Empty::Null), record::field("icon", &R::icon, Empty::Null),
            record::field("status", &R::status), record::field("installCount", &R::install_count),
            record::field("isFeatured", &R::is_featured), record::field("isOfficial", &R::is_official),
            record::field("averageRating", &R::average_rating, Empty::Null),
            record::field("ratingCount", &R::rating_count),
            record::field("suspensionReason", &R::suspension_reason, Empty::Null),
            record::field("createdAt", &R::created_at), record::field("updatedAt", &R::updated_at),
            record::field("currentVersion", &R::current_version, Empty::Null),
            record::field("pendingVersion", &R::pending_version, Empty::Null), record::field("author", &R::author));
    }
};

// ------------------------------------------------------------------------------------- installs

// The listing inside an install: "isOfficial" before "isFeatured", and the current version by
// number only ("createdAt" the empty text).
struct InstallAssistantInfoDto {
    // There is no icon and no creation or update time here, which is why the conversion uses the
    // smallest of the copying helpers and adds the author and version itself.
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string status;
    bool is_official = false;
    bool is_featured = false;
    std::int64_t install_count = 0;
    std::optional<double> average_rating;
    std::int64_t rating_count = 0;
    AuthorDto author;
    // Null when the listing reports no current version; InstallListItemDto then reports no update.
    std::optional<VersionSummaryDto> current_version;

    static InstallAssistantInfoDto from(const api::ApiInstallListAssistant& assistant);
    bool operator==(const InstallAssistantInfoDto&) const = default;

    static constexpr std::string_view kRecordName = "InstallAssistantInfoDto";
    static constexpr auto fields() {
        using R = InstallAssistantInfoDto;
        using record::Empty;
        // This order is what the interface receives. The conversion assigns by name, so the order
        // can be kept apart from that of the other listings without touching it.
        return record::fields(record::field("id", &R::id), record::field("name", &R::name),
                              record::field("description", &R::description, Empty::Null),
                              record::field("status", &R::status), record::field("isOfficial", &R::is_official),
                              record::field("isFeatured", &R::is_featured),
                              record::field("installCount", &R::install_count),
                              record::field("averageRating", &R::average_rating, Empty::Null),
                              record::field("ratingCount", &R::rating_count), record::field("author", &R::author),
                              record::field("currentVersion", &R::current_version, Empty::Null));
    }
};

// One install with the listing it came from and the version in place. Its own id and the
// assistant's id are separate members, and assistant.id is copied from the nested record, with no
// check that it equals assistant_id.
struct InstallListItemDto {
    std::string id;
    std::string assistant_id;
    // The backend calls this member type; the text is compared exactly when has_update is worked
    // out, so a different spelling or case counts as no subscription.
    std::string install_type;
    std::string installed_at;
    InstallAssistantInfoDto assistant;
    // Not optional: an install has a version, while the listing's current version may be absent.
    VersionSummaryDto installed_version;
    // Computed during the conversion and not refreshed. After installed_version or assistant is
    // changed by hand, this flag has to be set again.
    bool has_update = false;

    // "hasUpdate": a subscription ("SUBSCRIBE" exactly) whose listing reports a current version
    // numbered above the installed one.
    static InstallListItemDto from(const api::ApiInstallListItem& item);
    bool operator==(const InstallListItemDto&) const = default;

    static constexpr std::string_view kRecordName = "InstallListItemDto";
    static constexpr std::string_view kPageName = "InstallListItemPage";
    static constexpr auto fields() {
        using R = InstallListItemDto;
        return record::fields(record::field("id", &R::id), record::field("assistantId", &R::assistant_id),
                              record::field("installType", &R::install_type),
                              record::field("installedAt", &R::installed_at), record::field("assistant", &R::assistant),
                              record::field("installedVersion", &R::installed_version),
                              record::field("hasUpdate", &R::has_update));
    }
};

// There is no from here, so the code that makes the install fills the members, including
// local_assistant_id. They are four texts and a version; naming them in the initializer avoids a
// silent swap.
struct InstallResultDto {
    std::string id;
    std::string assistant_id;
    std::string install_type;
    std::string local_assistant_id;
    VersionDetailDto installed_version;

    bool operator==(const InstallResultDto&) const = default;

    static constexpr std::string_view kRecordName = "InstallResultDto";
    static constexpr auto fields() {
        using R = InstallResultDto;
        return record::fields(record::field("id", &R::id), record::field("assistantId", &R::assistant_id),
                              record::field("installType", &R::install_type),
                              record::field("localAssistantId", &R::local_assistant_id),
                              record::field("installedVersion", &R::installed_version));
    }
};

// Carries the new version next to the earlier prompt, so a reader can compare or restore the text
// without another request.
struct UpdateInstallResultDto {
    VersionDetailDto installed_version;
    // Null says there is no earlier prompt to report, which differs from an empty prompt: that one
    // is written as empty text.
    std::optional<std::string> previous_system_prompt;

    bool operator==(const UpdateInstallResultDto&) const = default;

    static constexpr std::string_view kRecordName = "UpdateInstallResultDto";
    static constexpr auto fields() {
        using R = UpdateInstallResultDto;
        return record::fields(record::field("installedVersion", &R::installed_version),
                              record::field("previousSystemPrompt", &R::previous_system_prompt, record::Empty::Null));
    }
};

// The three members come straight from the backend's answer. The version is the full form, so the
// answer includes the installed prompt.
struct DetachResultDto {
    std::string id;
    std::string install_type;
    VersionDetailDto installed_version;

    static DetachResultDto from(const api::ApiDetachResult& result);
    bool operator==(const DetachResultDto&) const = default;

    static constexpr std::string_view kRecordName = "DetachResultDto";
    static constexpr auto fields() {
        using R = DetachResultDto;
        return record::fields(record::field("id", &R::id), record::field("installType", &R::install_type),
                              record::field("installedVersion", &R::installed_version));
    }
};

// The answer of a removal: the backend's message.
struct MarketplaceMessageDto {
    std::string message;

    bool operator==(const MarketplaceMessageDto&) const = default;

    static constexpr std::string_view kRecordName = "MarketplaceMessageDto";
    static constexpr auto fields() { return record::fields(record::field("message", &MarketplaceMessageDto::message)); }
};

// ---------------------------------------------------------------- version history and builders

struct VersionReviewDto {
    // The backend's own text, passed on without mapping it to a fixed set, so a reader has to cope
    // with a verdict it does not know.
    std::string verdict;
    // Null covers both a missing confidence and one that is not finite; the two cases cannot be
    // told apart after the conversion.
    std::optional<double> confidence;
    std::optional<std::string> reasoning;
    // Independent of the verdict: nothing here ensures that a reason comes with a rejection or is
    // absent otherwise.
    std::optional<std::string> rejection_reason;
    std::string reviewed_at;

    // Has a single overload, which lets the history conversion pass it on as a plain function;
    // adding a second would break that call.
    static VersionReviewDto from(const api::ApiVersionReview& review);
    bool operator==(const VersionReviewDto&) const = default;

    static constexpr std::string_view kRecordName = "VersionReviewDto";
    static constexpr auto fields() {
        using R = VersionReviewDto;
        using record::Empty;
        return record::fields(record::field("verdict", &R::verdict),
                              record::field("confidence", &R::confidence, Empty::Null),
                              record::field("reasoning", &R::reasoning, Empty::Null),
                              record::field("rejectionReason", &R::rejection_reason, Empty::Null),
                              record::field("reviewedAt", &R::reviewed_at));
    }
};

// One version in a history, with the prompt and the full review. The version number is the
// backend's and is not derived from the position in the page, so gaps are possible.
struct VersionHistoryItemDto {
    std::string id;
    std::int64_t version_number = 0;
    std::string system_prompt;
    std::string created_at;
    // Null for a version without a review. Here the review includes its reasoning, whereas the own
    // list shows the verdict only.
    std::optional<VersionReviewDto> review;

    static VersionHistoryItemDto from(const api::ApiVersionHistoryItem& item);
    bool operator==(const VersionHistoryItemDto&) const = default;

    static constexpr std::string_view kRecordName = "VersionHistoryItemDto";
    // This name does not follow the item type's name, so it cannot be derived from kRecordName and
    // has to be written out.
    static constexpr std::string_view kPageName = "VersionHistoryPage";
    static constexpr auto fields() {
        using R = VersionHistoryItemDto;
        return record::fields(record::field("id", &R::id), record::field("versionNumber", &R::version_number),
                              record::field("systemPrompt", &R::system_prompt),
                              record::field("createdAt", &R::created_at),
                              record::field("review", &R::review, record::Empty::Null));
    }
};

// The name is required here, unlike in AuthorDto, where it can be null. The conversion fills the
// three texts by position.
struct BuilderUserDto {
    std::string id;
    std::string name;
    std::string created_at;

    bool operator==(const BuilderUserDto&) const = default;

    static constexpr std::string_view kRecordName = "BuilderUserDto";
    static constexpr auto fields() {
        using R = BuilderUserDto;
        return record::fields(record::field("id", &R::id), record::field("name", &R::name),
                              record::field("createdAt", &R::created_at));
    }
};

struct BuilderStatsDto {
    // Both totals are the backend's figures for the builder. They are not counted from the page of
    // assistants, so a count of 40 beside a page of 20 items is consistent.
    std::int64_t published_count = 0;
    std::int64_t total_installs = 0;

    bool operator==(const BuilderStatsDto&) const = default;

    static constexpr std::string_view kRecordName = "BuilderStatsDto";
    static constexpr auto fields() {
        using R = BuilderStatsDto;
        return record::fields(record::field("publishedCount", &R::published_count),
                              record::field("totalInstalls", &R::total_installs));
    }
};

// The same members as MyAssistantListItemDto, but with a version summary, so a builder's public
// profile shows no review verdict.
struct BuilderAssistantItemDto {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::string status;
    std::int64_t install_count = 0;
    bool is_featured = false;
    bool is_official = false;
    std::optional<double> average_rating;
    std::int64_t rating_count = 0;
    std::string created_at;
    std::string updated_at;
    // The summary has a real creation time when the source version record has one, in contrast to
    // the number-only versions of installs.
    std::optional<VersionSummaryDto> current_version;

    static BuilderAssistantItemDto from(const api::ApiBuilderAssistantItem& item);
    bool operator==(const BuilderAssistantItemDto&) const = default;

    static constexpr std::string_view kRecordName = "BuilderAssistantItemDto";
    static constexpr std::string_view kPageName = "BuilderAssistantPage";
    static constexpr auto fields() {
        using R = BuilderAssistantItemDto;
        using record::Empty;
        return record::fields(
            record::field("id", &R::id), record::field("name", &R::name),
            record::field("description", &R::description, Empty::Null), record::field("icon", &R::icon, Empty::Null),
            record::field("status", &R::status), record::field("installCount", &R::install_count),
            record::field("isFeatured", &R::is_featured), record::field("isOfficial", &R::is_official),
            record::field("averageRating", &R::average_rating, Empty::Null),
            record::field("ratingCount", &R::rating_count), record::field("createdAt", &R::created_at),
            record::field("updatedAt", &R::updated_at),
            record::field("currentVersion", &R::current_version, Empty::Null));
    }
};

// A profile with the first-level data and one page of the builder's assistants. The paging members
// sit inside assistants, not at the top of the record.
struct BuilderProfileDto {
    BuilderUserDto user;
    BuilderStatsDto stats;
    // Embedded as a whole page, so the record is written with "items", "nextCursor" and "hasMore"
    // nested under "assistants".
    PaginatedDto<BuilderAssistantItemDto> assistants;

    // Takes the profile by value because its page is moved out; a caller that still needs the
    // profile passes a copy and keeps the original.
    static BuilderProfileDto from(api::ApiBuilderProfile profile);
    bool operator==(const BuilderProfileDto&) const = default;

    static constexpr std::string_view kRecordName = "BuilderProfileDto";
    static constexpr auto fields() {
        using R = BuilderProfileDto;
        // User, stats and assistants are records themselves, each described by its own table, so a
        // change to one of those tables also changes what a profile looks like to the interface.
        return record::fields(record::field("user", &R::user), record::field("stats", &R::stats),
                              record::field("assistants", &R::assistants));
    }
};

}  // namespace lanternix::application::dto
