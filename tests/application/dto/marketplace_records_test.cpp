/*
 * Parses JSON as the marketplace backend would send it into the api types, converts those with
 * each record's `from`, and checks the JSON that the records write. The input deliberately has
 * missing, extra and odd values, so the checks show which are filled with null, dropped or passed
 * through. Key order is part of what is tested, hence ordered_json throughout. The install cases
 * also check a derived value, the flag for an available update.
 */
#include "application/dto/marketplace.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace lanternix::application::dto {
namespace {

using nlohmann::ordered_json;

// A fatal gtest assertion cannot be used in a function that returns a value, so a failed parse is
// recorded with its message and a default T is returned. T must therefore be default
// constructible, and later failures in the same test may just follow from the first.
template <class T>
T read(std::string_view text) {
    auto value = common::json::read_text<T>(text);
    EXPECT_TRUE(value) << (value ? "" : value.error().message);
    return value ? *value : T{};
}

std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(MarketplaceRecords, ListingsWriteEveryMemberInOrderWithNulls) {
    // The version ids and the suspension reason are read but must not be written. The absent
    // description, icon, author name and current version become null. The install count is the
    // largest 32-bit unsigned value, and the whole number 4 comes out as 4.0 because the rating is
    // a double.
    auto item = read<api::ApiBrowseListItem>(
        R"({"id":"l","authorId":"u","name":"N","status":"PUBLISHED","currentVersionId":"v","pendingVersionId":"p",
            "installCount":4294967295,"isFeatured":true,"isOfficial":false,"averageRating":4,"ratingCount":1,
            "suspensionReason":"s","createdAt":"c","updatedAt":"u2","author":{"id":"u"}})");
    ordered_json j = BrowseListItemDto::from(item);
    EXPECT_EQ(j.dump(),
              R"({"id":"l","authorId":"u","name":"N","description":null,"icon":null,"status":"PUBLISHED",)"
              R"("installCount":4294967295,"isFeatured":true,"isOfficial":false,"averageRating":4.0,"ratingCount":1,)"
              R"("createdAt":"c","updatedAt":"u2","author":{"id":"u","name":null},"currentVersion":null})");

    // A rating that is not finite is written as null.
    item.average_rating = std::numeric_limits<double>::infinity();
    // Infinity is set on the parsed item because JSON has no way to spell it. The comparison is on
    // the value before dumping, so the conversion itself has to store null; leaving it to the dump
    // would not be enough.
    EXPECT_EQ(ordered_json(BrowseListItemDto::from(item))["averageRating"], nullptr);
}

TEST(MarketplaceRecords, InstallItemsMarkSubscriptionsBehindTheListing) {
    // Doubled braces are literal for fmt. The arguments are passed in the order of the
    // placeholders, type, current, installed, which differs from the parameter order. `current` is
    // inserted as raw JSON, so it may be an object or null.
    auto item_with = [](std::string_view type, std::uint32_t installed, std::string_view current) {
        return read<api::ApiInstallListItem>(
            fmt::format(R"({{"id":"i","userId":"u","assistantId":"l","installedVersionId":"v","type":"{}",
                "installedAt":"t","assistant":{{"id":"l","name":"N","status":"PUBLISHED","isOfficial":true,
                "isFeatured":false,"installCount":1,"averageRating":5,"ratingCount":1,"author":{{"id":"a"}},
                "currentVersion":{}}},"installedVersion":{{"versionNumber":{},"createdAt":"c"}}}})",
                        type, current, installed));
    };
    struct Case {
        std::string_view type;
        std::uint32_t installed;
        std::string_view current;
        bool has_update;
    };
    // An update is flagged only for the exact type SUBSCRIBE with a listing version above the
    // installed one: 3 against 2 is true, while 2 against 2 and 2 against 3 are false. A null
    // current version, a fork and the lowercase type all give false.
    for (const Case& c :
         {Case{"SUBSCRIBE", 2, R"({"versionNumber":3})", true}, Case{"SUBSCRIBE", 2, R"({"versionNumber":2})", false},
          Case{"SUBSCRIBE", 3, R"({"versionNumber":2})", false}, Case{"SUBSCRIBE", 2, "null", false},
          Case{"FORK", 2, R"({"versionNumber":3})", false}, Case{"subscribe", 2, R"({"versionNumber":3})", false}}) {
        auto dto = InstallListItemDto::from(item_with(c.type, c.installed, c.current));
        EXPECT_EQ(dto.has_update, c.has_update) << c.type << " " << c.installed << " " << c.current;
    }

    ordered_json j = InstallListItemDto::from(item_with("FORK", 1, R"({"versionNumber":3,"createdAt":"x"})"));
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"id", "assistantId", "installType", "installedAt", "assistant",
                                                    "installedVersion", "hasUpdate"}));
    EXPECT_EQ(keys_of(j["assistant"]),
              (std::vector<std::string>{"id", "name", "description", "status", "isOfficial", "isFeatured",
                                        "installCount", "averageRating", "ratingCount", "author", "currentVersion"}));
    // The input has "x" as this version's creation date, but the record is expected to hold an
    // empty string there; only the number is carried over.
    EXPECT_EQ(j["assistant"]["currentVersion"], (ordered_json{{"versionNumber", 3}, {"createdAt", ""}}));
    EXPECT_EQ(j["installType"], "FORK");
}

TEST(MarketplaceRecords, ReviewsAndProfilesKeepTheBackendsValues) {
    // The spaces around the prompt and the verdict text must survive unchanged. Missing review
    // details become null, and the assistant id is dropped.
    auto history = read<api::ApiVersionHistoryItem>(
        R"({"id":"v","assistantId":"l","versionNumber":1,"systemPrompt":"  P  ","createdAt":"c",
            "review":{"verdict":"OK","reviewedAt":"r"}})");
    ordered_json j = VersionHistoryItemDto::from(history);
    EXPECT_EQ(j.dump(), R"({"id":"v","versionNumber":1,"systemPrompt":"  P  ","createdAt":"c",)"
                        R"("review":{"verdict":"OK","confidence":null,"reasoning":null,"rejectionReason":null,)"
                        R"("reviewedAt":"r"}})");

    // The assistants page is given as an array, which is read by position: items, next cursor, has
    // more. It is still written as an object with named keys. The email is an extra member and
    // must not reach the output.
    auto profile = read<api::ApiBuilderProfile>(
        R"({"user":{"id":"b","name":"B","createdAt":"c","email":"skip"},
            "stats":{"publishedCount":4294967295,"totalInstalls":0},
            "assistants":[[],null,false]})");
    EXPECT_EQ(ordered_json(BuilderProfileDto::from(profile)).dump(),
              R"({"user":{"id":"b","name":"B","createdAt":"c"},"stats":{"publishedCount":4294967295,)"
              R"("totalInstalls":0},"assistants":{"items":[],"nextCursor":null,"hasMore":false}})");
}

}  // namespace
}  // namespace lanternix::application::dto
