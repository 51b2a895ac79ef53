#pragma once
// The maker's marketplace service on a FakeBackend, everything under "/api/v1/marketplace": the
// catalogue (search, sort, pages, featured listings, one listing in full), the signed-in user's own
// listings (create, edit prompt or metadata, unpublish, republish, read, list), installs per user
// (subscribe, fork, list, update, detach, unsubscribe, uninstall; a second install of the same
// listing is refused with ALREADY_INSTALLED), version histories with reviews and builder profiles, with the backend's envelope {"success", "data"} and error
// documents {"success": false, "error": {"code", "message"}}.
//
// Ids in the path arrive percent-encoded and are decoded segment by segment, query values likewise.
// Pages use the item's position as cursor text; without a limit a page holds 20 items. The user
// of a request is the subject of its bearer token (a token of FakeAccountService) or, without one,
// the default user. Listings are kept in the order they were added; the catalogue shows the
// published ones ("PUBLISHED") and sorts by "newest", "popular" or "rating" (other sort keys keep
// the order; "most_installed" and "highest_rated" are the same as "popular" and "rating"). New
// versions of an own listing are approved at once and become current, unless the service holds
// them for review (then they wait as the pending version).
//
// Tests can add builders and listings, interrupt a route (exact path as sent) for a number of
// requests with any scripted answer, and read what the service holds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_backend.hpp"

namespace lanternix::fakes {

struct FakeReview {
    std::string verdict = "APPROVED";
    std::optional<double> confidence;
    std::optional<std::string> reasoning;
    std::optional<std::string> rejection_reason;
    std::string reviewed_at = "2025-01-01T00:00:00.000Z";
};

struct FakeVersion {
    std::string id;
    std::uint32_t number = 1;
    std::string system_prompt;
    std::string created_at = "2025-01-01T00:00:00.000Z";
    std::optional<FakeReview> review;
};

struct FakeBuilder {
    std::string id;
    std::string name;
    std::optional<std::string> email;
    std::string created_at = "2024-06-01T00:00:00.000Z";
};

struct FakeListing {
    std::string id;
    std::string author_id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::string status = "PUBLISHED";
    std::uint32_t install_count = 0;
    bool is_featured = false;
    bool is_official = false;
    double average_rating = 0;
    std::uint32_t rating_count = 0;
    std::optional<std::string> suspension_reason;
    std::string created_at = "2025-01-01T00:00:00.000Z";
    std::string updated_at = "2025-01-01T00:00:00.000Z";
    // Oldest first. The current version is the one numbered `current_version`; a pending one is
    // waiting for review.
    std::vector<FakeVersion> versions;
    std::optional<std::uint32_t> current_version;
    std::optional<std::uint32_t> pending_version;
};

// One user's install of a listing.
struct FakeInstall {
    std::string id;
    std::string user_id;
    std::string assistant_id;
    std::uint32_t version_number = 1;
    // "SUBSCRIBE" or "FORK".
    std::string type;
    std::string installed_at;
};

class FakeMarketplaceService {
public:
    static constexpr std::string_view kRoot = "/api/v1/marketplace";

    // Adds the marketplace routes to `backend`; they keep working after this object is gone.
    explicit FakeMarketplaceService(FakeBackend& backend);

    // Three builders and eight listings (published, featured, official, unpublished, without
    // current version, with reviews), for tests and for the fake backend process.
    void seed_catalogue();

    void add_builder(FakeBuilder builder);
    // A listing whose versions are given; without `current_version` the newest version is current.
    void add_listing(FakeListing listing);
    std::optional<FakeListing> listing(std::string_view id) const;
    std::vector<FakeListing> listings() const;
    // A new version of the listing, approved at once and current.
    void publish_version(std::string_view listing_id, std::string system_prompt);
    std::vector<FakeInstall> installs() const;
    // When true, a new prompt sent for an own listing becomes its pending version, not yet reviewed.
    void hold_new_versions_for_review(bool hold);

    // The user of requests without a bearer token (default "usr_builder_1").
    void set_default_user(std::string user_id);

    // The next `count` requests to the route (method and exact path as sent) get `answer`.
    void interrupt(std::string method, std::string path, ScriptedAnswer answer, int count = 1);

    // The error document {"success": false, "error": {"code", "message"}} with a status.
    static ScriptedAnswer error(int status, std::string_view code, std::string_view message);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lanternix::fakes
