/*
 * Answers the marketplace's HTTP routes for tests from in-memory lists of builders, listings and
 * installs. A request under the root is caught by a prefix handler, which locks the shared state,
 * plays a queued interruption if one matches, and otherwise splits the path and hands it to the
 * browse, assistants, builders or installs routes. Those routes find records by linear search,
 * change them in place and build JSON from a few shared record shapes, cut into pages by a
 * position cursor. The public methods let a test fill or inspect the same state under the same
 * lock. Builders should be added before anything refers to them, because an unknown author gets a
 * made-up record.
 */
#include "fakes/fake_marketplace_service.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/time.hpp"

namespace lanternix::fakes {
namespace {

using nlohmann::ordered_json;

// Applies when the query has no "limit"; a limit that is given replaces it, with no upper bound.
constexpr std::size_t kDefaultPageSize = 20;
constexpr std::size_t kDefaultFeatured = 10;

// Wraps a successful answer as {"success": true, "data": ...}. The ordered JSON type keeps members
// in the order they were inserted, so the output follows the order in which the builders below
// fill their records.
ScriptedAnswer ok(int status, ordered_json data) {
    ordered_json body = ordered_json::object();
    body["success"] = true;
    body["data"] = std::move(data);
    return ScriptedAnswer::json(status, body.dump());
}

// Answers 0 to 15 for a hexadecimal digit of either case and -1 for any other character, which
// percent_decode takes as "not an escape".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes, and '+' as a space when asked, which suits query strings but not paths. A
// malformed or cut-off escape is kept as it stands: "a%2Fb" gives "a/b", while "%zz" and a
// trailing "%4" come out unchanged.
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: in "%41" the index is 0 and 0 + 2 < 3 holds, in
        // "%4" it does not.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two digits; the loop's own increment then passes the percent sign.
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && text[i] == '+' ? ' ' : text[i]);
    }
    return out;
}

// Cuts at each separator and keeps empty parts, so "a//b" gives three parts and an empty text
// gives one empty part. The result therefore has at least one element, which lets callers read the
// first without a check.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The decoded query parameters of a request target; the first of a repeated key wins.
std::map<std::string, std::string> query_of(const RecordedRequest& r) {
    std::map<std::string, std::string> out;
    const auto mark = r.target.find('?');
    // A target without '?' has no parameters, and callers fall back to their defaults.
    if (mark == std::string::npos) return out;
    // The text is split before it is decoded, so an escaped "%26" or "%3D" inside a value stays
    // part of that value instead of acting as a separator.
    for (const auto& pair : split(std::string_view(r.target).substr(mark + 1), '&')) {
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        // emplace leaves an existing key alone, which is what makes the first of a repeated key
        // win. A pair without '=' is stored with an empty value, because substr(0, npos) takes the
        // whole pair as the key.
        out.emplace(percent_decode(pair.substr(0, eq), true),
                    eq == std::string::npos ? std::string() : percent_decode(pair.substr(eq + 1), true));
    }
    return out;
}

// Reads the user id from the "sub" claim of a three-part bearer token. The middle part is decoded
// from base64url and parsed as JSON; the other two parts are merely counted. A missing header,
// another scheme, a wrong number of parts, a character outside the alphabet or a claim that is no
// string gives nothing, and user_of then falls back to the default user.
std::optional<std::string> bearer_subject(const RecordedRequest& r) {
    auto value = r.header("Authorization");
    if (!value || !value->starts_with("Bearer ")) return std::nullopt;
    const auto parts = split(std::string_view(*value).substr(7), '.');
    if (parts.size() != 3) return std::nullopt;
    // base64url without padding
    std::string payload;
    // Collects six bits per character and gives out a byte whenever eight are ready. Older bits
    // shifted out at the top do no harm, since at most the lowest 12 are still needed.
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : parts[1]) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        if (c >= '0' && c <= '9') v = c - '0' + 52;
        if (c == '-') v = 62;
        if (c == '_') v = 63;
        // A '=' also ends up here, so a padded payload is refused.
        if (v < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // For "eyJ" the values are 30, 50 and 9. After two characters the buffer holds 1970 with
        // 12 bits, and 1970 >> 4 is 123, the '{'. The third brings the count from 4 to 10 and
        // yields 34, the double quote, with 2 bits left over.
        if (bits >= 8) {
            bits -= 8;
            payload.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // With exceptions turned off, a parse failure gives a discarded value, which is not an object
    // and so fails the next test.
    auto claims = nlohmann::json::parse(payload, nullptr, false);
    if (!claims.is_object() || !claims.contains("sub") || !claims["sub"].is_string()) return std::nullopt;
    return claims["sub"].get<std::string>();
}

// Folds case byte by byte for the search. The cast to unsigned char is needed because std::tolower
// is undefined for negative values, which the bytes of UTF-8 text can be where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string now_text() { return common::format_json_time(common::now()); }

// Writes an absent value as JSON null, so the member is present in the record either way.
ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The full review as the version history shows it; the author's own list gives the verdict alone.
ordered_json review_json(const FakeReview& r) {
    ordered_json j = ordered_json::object();
    j["verdict"] = r.verdict;
    j["confidence"] = r.confidence ? ordered_json(*r.confidence) : ordered_json(nullptr);
    j["reasoning"] = optional_text(r.reasoning);
    j["rejectionReason"] = optional_text(r.rejection_reason);
    j["reviewedAt"] = r.reviewed_at;
    return j;
}

// A page of `items` from the cursor (an item position); answers nothing for a cursor that is none.
std::optional<ordered_json> page_of(const std::vector<ordered_json>& items,
                                    const std::map<std::string, std::string>& q) {
    std::size_t start = 0;
    std::size_t limit = kDefaultPageSize;
    if (auto it = q.find("cursor"); it != q.end()) {
        const auto& text = it->second;
        // Parsing into an unsigned type refuses a minus sign, an empty text and a number too large
        // for it. Comparing `end` with the end of the text also refuses trailing characters, as in
        // "20x".
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), start);
        // A start equal to the number of items is accepted and gives an empty last page; one
        // beyond it is refused.
        if (ec != std::errc() || end != text.data() + text.size() || start > items.size()) return std::nullopt;
    }
    if (auto it = q.find("limit"); it != q.end()) {
        const auto& text = it->second;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    }
    // With 45 items and the default limit the first page covers positions 0 to 19 and names cursor
    // "20", the next names "40", and the third stops at 45 with a null cursor. The cursor is a
    // plain position in a list rebuilt for each request, so a listing added or removed between two
    // requests shifts what the next page shows.
    const std::size_t stop = std::min(items.size(), start + limit);
    ordered_json page = ordered_json::object();
    page["items"] = ordered_json::array();
    for (std::size_t i = start; i < stop; ++i) page["items"].push_back(items[i]);
    const bool more = stop < items.size();
    page["nextCursor"] = more ? ordered_json(std::to_string(stop)) : ordered_json(nullptr);
    page["hasMore"] = more;
    return page;
}

}  // namespace

// Holds all the data of the service together with the route code that works on it. The handlers
// reach it through a weak pointer, the service object through a shared one. Its methods expect the
// mutex to be held already and never take it themselves, since locking a std::mutex twice on one
// thread is undefined. Pointers and references that the find methods return point into the vectors
// and become invalid when those grow or lose elements.
struct FakeMarketplaceService::State {
    mutable std::mutex mutex;
    std::vector<FakeBuilder> builders;
    // Kept in the order of insertion, which is also the order of browse results when no known sort
    // is asked for.
    std::vector<FakeListing> listings;
    // The user that a request without a readable token counts as.
    std::string default_user = "usr_builder_1";
    // Numbers the listings made through POST assistants, giving "mkt_new_1" and so on; it is not
    // reset, so an id is not handed out twice.
    std::uint64_t next_id = 1;
    // Prepared answers by method and path, each queue played from the front. A queue that has run
    // empty stays in the map and counts as no interruption.
    std::map<std::pair<std::string, std::string>, std::deque<ScriptedAnswer>> interruptions;
    // Holds at most one record per user and listing, because subscribe and fork refuse a second
    // one. An uninstall removes the record rather than marking it.
    std::vector<FakeInstall> installs;
    std::uint64_t next_install = 1;
    // While true, a new prompt sent by PATCH becomes a pending version; new listings and
    // publish_version are approved regardless.
    bool hold_for_review = false;

    // Takes the next prepared answer for exactly this method and path, or nothing. Taking it uses
    // it up, so with two queued answers the third request gets through to the real route.
    std::optional<ScriptedAnswer> interruption(const RecordedRequest& r) {
        auto it = interruptions.find({r.method, r.path});
        if (it == interruptions.end() || it->second.empty()) return std::nullopt;
        ScriptedAnswer answer = std::move(it->second.front());
        it->second.pop_front();
        return answer;
    }

    std::string user_of(const RecordedRequest& r) const { return bearer_subject(r).value_or(default_user); }

    // Finds a listing whatever its status; a caller that must hide unpublished ones tests the
    // status itself. The pointer goes stale as soon as a listing is appended.
    FakeListing* find_listing(std::string_view id) {
        for (auto& l : listings) {
            if (l.id == id) return &l;
        }
        return nullptr;
    }

    // Finds a builder or creates one, so each listing can be shown with an author: an unknown
    // "usr_x" becomes "User usr_x". The append may move the vector, so an earlier reference to a
    // builder must not be used after this call.
    FakeBuilder& builder(std::string_view id) {
        for (auto& b : builders) {
            if (b.id == id) return b;
        }
        builders.push_back(FakeBuilder{std::string(id), "User " + std::string(id), std::string(id) + "@example.com"});
        return builders.back();
    }
    // The lookup that does not create, for the public profile route, where an unknown id has to
    // answer 404.
    const FakeBuilder* find_builder(std::string_view id) const {
        for (const auto& b : builders) {
            if (b.id == id) return &b;
        }
        return nullptr;
    }

    // Looks a version up by its number, not by its position in the vector. No number, or a number
    // that no version has, gives null, which the record builders write as null or as empty text.
    // The pointer is valid until a version is appended.
    static const FakeVersion* version(const FakeListing& l, std::optional<std::uint32_t> number) {
        if (!number) return nullptr;
        for (const auto& v : l.versions) {
            if (v.number == *number) return &v;
        }
        return nullptr;
    }

    // The sixteen leading members of every listing record.
    static ordered_json listing_fields(const FakeListing& l) {
        const FakeVersion* current = version(l, l.current_version);
        const FakeVersion* pending = version(l, l.pending_version);
        ordered_json j = ordered_json::object();
        j["id"] = l.id;
        j["authorId"] = l.author_id;
        j["name"] = l.name;
        j["description"] = optional_text(l.description);
        j["icon"] = optional_text(l.icon);
        j["status"] = l.status;
        // The listing stores version numbers while the records carry ids, so the number is
        // resolved here.
        j["currentVersionId"] = current ? ordered_json(current->id) : ordered_json(nullptr);
        j["pendingVersionId"] = pending ? ordered_json(pending->id) : ordered_json(nullptr);
        j["installCount"] = l.install_count;
        j["isFeatured"] = l.is_featured;
        j["isOfficial"] = l.is_official;
        j["averageRating"] = l.average_rating;
        j["ratingCount"] = l.rating_count;
        j["suspensionReason"] = optional_text(l.suspension_reason);
        j["createdAt"] = l.created_at;
        j["updatedAt"] = l.updated_at;
        return j;
    }

    // Not const, because an author without a record is created on the way. The e-mail is included
    // just for the owner's detail view; a builder without one gets an address made from the id.
    ordered_json author(const FakeListing& l, bool with_email) {
        const FakeBuilder& b = builder(l.author_id);
        ordered_json j = ordered_json::object();
        j["id"] = b.id;
        j["name"] = b.name;
        if (with_email) j["email"] = b.email.value_or(b.id + "@example.com");
        return j;
    }

    // A browse entry: it names the current version's number and date but leaves out the prompt,
    // which the detail view adds.
    ordered_json list_item(const FakeListing& l) {
        ordered_json j = listing_fields(l);
        j["author"] = author(l, false);
        if (const FakeVersion* v = version(l, l.current_version)) {
            j["currentVersion"] = ordered_json{{"versionNumber", v->number}, {"createdAt", v->created_at}};
        } else {
            j["currentVersion"] = nullptr;
        }
        return j;
    }

    // The public view of one listing, with the current prompt. A pending version shows up through
    // its id alone; its prompt is left to own_detail.
    ordered_json detail(const FakeListing& l) {
        ordered_json j = listing_fields(l);
        j["author"] = author(l, false);
        if (const FakeVersion* v = version(l, l.current_version)) {
            j["currentVersion"] = ordered_json{{"id", v->id},
                                               {"versionNumber", v->number},
                                               {"systemPrompt", v->system_prompt},
                                               {"createdAt", v->created_at}};
        } else {
            j["currentVersion"] = nullptr;
        }
        return j;
    }

    // The version record for the author's views; a null pointer becomes JSON null, so callers can
    // pass the result of version() straight in.
    static ordered_json own_version(const FakeListing& l, const FakeVersion* v) {
        if (v == nullptr) return nullptr;
        return ordered_json{{"id", v->id},
                            {"assistantId", l.id},
                            {"versionNumber", v->number},
                            {"systemPrompt", v->system_prompt},
                            {"createdAt", v->created_at}};
    }

    // The author's view of a listing, returned by the routes that create, read and change it. It
    // carries the full pending version next to the current one, so the author can read a prompt
    // that still waits for review.
    ordered_json own_detail(const FakeListing& l) {
        ordered_json j = listing_fields(l);
        j["currentVersion"] = own_version(l, version(l, l.current_version));
        j["pendingVersion"] = own_version(l, version(l, l.pending_version));
        j["author"] = author(l, true);
        return j;
    }

    // An entry of the author's own list. It has no author member, and the review is cut down to
    // its verdict, or null when the current version has none.
    static ordered_json own_list_item(const FakeListing& l) {
        ordered_json j = listing_fields(l);
        if (const FakeVersion* v = version(l, l.current_version)) {
            j["currentVersion"] = ordered_json{
                {"versionNumber", v->number},
                {"review", v->review ? ordered_json{{"verdict", v->review->verdict}} : ordered_json(nullptr)}};
        } else {
            j["currentVersion"] = nullptr;
        }
        return j;
    }

    // One entry of the version history, with the prompt and the full review, so rejected and
    // pending versions can be read too.
    static ordered_json history_item(const FakeListing& l, const FakeVersion& v) {
        ordered_json j = ordered_json::object();
        j["id"] = v.id;
        j["assistantId"] = l.id;
        j["versionNumber"] = v.number;
        j["systemPrompt"] = v.system_prompt;
        j["createdAt"] = v.created_at;
        j["review"] = v.review ? review_json(*v.review) : ordered_json(nullptr);
        return j;
    }

    // An entry on a builder's public profile. Unlike listing_fields it leaves out the version ids
    // and the suspension reason, so the members are written out here instead of being shared.
    static ordered_json builder_item(const FakeListing& l) {
        ordered_json j = ordered_json::object();
        j["id"] = l.id;
        j["authorId"] = l.author_id;
        j["name"] = l.name;
        j["description"] = optional_text(l.description);
        j["icon"] = optional_text(l.icon);
        j["status"] = l.status;
        j["installCount"] = l.install_count;
        j["isFeatured"] = l.is_featured;
        j["isOfficial"] = l.is_official;
        j["averageRating"] = l.average_rating;
        j["ratingCount"] = l.rating_count;
        j["createdAt"] = l.created_at;
        j["updatedAt"] = l.updated_at;
        const FakeVersion* v = version(l, l.current_version);
        j["currentVersion"] = v ? ordered_json{{"versionNumber", v->number}} : ordered_json(nullptr);
        return j;
    }

    // A new version, approved at once and current.
    void add_version(FakeListing& l, std::string prompt) {
        FakeVersion v;
        // Counts on from the last version's number, not from how many there are, and so includes
        // pending and rejected ones: after versions 1, 2 and a pending 3 the next is 4, with id
        // "ver_<listing>_4".
        v.number = l.versions.empty() ? 1 : l.versions.back().number + 1;
        v.id = "ver_" + l.id + "_" + std::to_string(v.number);
        v.system_prompt = std::move(prompt);
        v.created_at = now_text();
        // The review carries the version's own creation time, so created_at has to be set before
        // this line.
        v.review = FakeReview{"APPROVED", 1.0, "Meets the guidelines", std::nullopt, v.created_at};
        // The new version replaces the current one at once; pending_version is left as it was.
        l.current_version = v.number;
        l.versions.push_back(std::move(v));
        l.updated_at = now_text();
    }

    // A new version that waits for review; the current one stays published.
    void add_pending_version(FakeListing& l, std::string prompt) {
        FakeVersion v;
        v.number = l.versions.empty() ? 1 : l.versions.back().number + 1;
        v.id = "ver_" + l.id + "_" + std::to_string(v.number);
        v.system_prompt = std::move(prompt);
        v.created_at = now_text();
        // The version gets no review, so the history shows null for it. A later pending version
        // takes over this number while the earlier one stays in the list of versions.
        l.pending_version = v.number;
        l.versions.push_back(std::move(v));
        l.updated_at = now_text();
    }

    // Finds the one record a user has for a listing, of either type; the caller tells "SUBSCRIBE"
    // from "FORK".
    FakeInstall* find_install(std::string_view user, std::string_view listing_id) {
        for (auto& i : installs) {
            if (i.user_id == user && i.assistant_id == listing_id) return &i;
        }
        return nullptr;
    }

    // The seven leading members of every install record.
    static ordered_json install_fields(const FakeInstall& i, const FakeListing& l) {
        const FakeVersion* v = version(l, i.version_number);
        ordered_json j = ordered_json::object();
        j["id"] = i.id;
        j["userId"] = i.user_id;
        j["assistantId"] = i.assistant_id;
        // Falls back to an empty text, not null, when the listing has no version with the
        // installed number.
        j["installedVersionId"] = v ? v->id : std::string();
        j["type"] = i.type;
        j["installedAt"] = i.installed_at;
        // Can be constant, because an uninstalled record is erased and no longer listed.
        j["uninstalledAt"] = nullptr;
        return j;
    }

    // The installed version with its prompt, as the install answers give it. The number is
    // repeated even when no such version exists; the other members are then empty texts.
    static ordered_json version_detail(const FakeListing& l, std::uint32_t number) {
        const FakeVersion* v = version(l, number);
        return ordered_json{{"id", v ? v->id : std::string()},
                            {"versionNumber", number},
                            {"systemPrompt", v ? v->system_prompt : std::string()},
                            {"createdAt", v ? v->created_at : std::string()}};
    }

    static ordered_json current_number(const FakeListing& l) {
        return l.current_version ? ordered_json{{"versionNumber", *l.current_version}} : ordered_json(nullptr);
    }

    // Shows the listing's present data beside the version the user installed. The two version
    // numbers differ once the author has published a newer prompt, which is how a client can tell
    // that an update is available.
    ordered_json install_list_item(const FakeInstall& i, const FakeListing& l) {
        ordered_json j = install_fields(i, l);
        ordered_json a = ordered_json::object();
        a["id"] = l.id;
        a["name"] = l.name;
        a["description"] = optional_text(l.description);
        a["status"] = l.status;
        a["isOfficial"] = l.is_official;
        a["isFeatured"] = l.is_featured;
        a["installCount"] = l.install_count;
        a["averageRating"] = l.average_rating;
        a["ratingCount"] = l.rating_count;
        a["author"] = author(l, false);
        a["currentVersion"] = current_number(l);
        j["assistant"] = std::move(a);
        const FakeVersion* v = version(l, i.version_number);
        j["installedVersion"] =
            ordered_json{{"versionNumber", i.version_number}, {"createdAt", v ? v->created_at : std::string()}};
        return j;
    }

    ScriptedAnswer install_route(const RecordedRequest& r, const std::vector<std::string>& path);
    ScriptedAnswer installs_route(const RecordedRequest& r, const std::vector<std::string>& path);
    ScriptedAnswer answer(const RecordedRequest& r);
    ScriptedAnswer browse(const RecordedRequest& r, const std::vector<std::string>& path);
    ScriptedAnswer own(const RecordedRequest& r, const std::vector<std::string>& path);
    ScriptedAnswer builders_route(const RecordedRequest& r, const std::vector<std::string>& path);
};

// Registers one prefix handler per method, all on the same state. They hold it weakly, so the
// backend may outlive this service: a request that arrives afterwards gets 503 instead of touching
// freed data, and locking the pointer keeps the state alive while an answer is made.
FakeMarketplaceService::FakeMarketplaceService(FakeBackend& backend) : state_(std::make_shared<State>()) {
    std::weak_ptr<State> weak = state_;
    for (const char* method : {"GET", "POST", "PATCH", "PUT", "DELETE"}) {
        backend.handle_prefix(method, std::string(kRoot) + "/", [weak](const RecordedRequest& r) {
            auto state = weak.lock();
            if (!state) return error(503, "UNAVAILABLE", "marketplace service stopped");
            // Held until the answer is complete, so requests and the public methods see each
            // other's changes whole. It is declared after `state` and is therefore released before
            // the state can be freed.
            std::lock_guard lock(state->mutex);
            // Interruptions come first, so an interrupted request changes nothing and a repeat of
            // it starts from the same state.
            if (auto interrupted = state->interruption(r)) return *interrupted;
            return state->answer(r);
        });
    }
}

// The error envelope matching ok(). It uses the plain JSON type, which sorts its keys, so "error"
// is written before "success"; the order has no meaning to a JSON reader.
ScriptedAnswer FakeMarketplaceService::error(int status, std::string_view code, std::string_view message) {
    nlohmann::json body{{"success", false}, {"error", {{"code", code}, {"message", message}}}};
    return ScriptedAnswer::json(status, body.dump());
}

ScriptedAnswer FakeMarketplaceService::State::answer(const RecordedRequest& r) {
    // "/api/v1/marketplace/browse/x%2Fy" -> {"browse", "x/y"}
    std::vector<std::string> path;
    // The path is split before it is decoded, so an escaped slash in an id stays inside its
    // segment. The prefix handler guarantees the slash after the root, and '+' is kept because it
    // has no special meaning in a path.
    for (const auto& segment : split(std::string_view(r.path).substr(kRoot.size() + 1), '/')) {
        path.push_back(percent_decode(segment, false));
    }
    // split gives at least one segment, so the first can be read even for a bare root with its
    // slash; it is then empty and ends in the 404.
    if (path[0] == "browse") return browse(r, path);
    if (path[0] == "assistants") return own(r, path);
    if (path[0] == "builders") return builders_route(r, path);
    if (path[0] == "installs") return installs_route(r, path);
    return error(404, "NOT_FOUND", "Route not found");
}

ScriptedAnswer FakeMarketplaceService::State::browse(const RecordedRequest& r, const std::vector<std::string>& path) {
    // Three segments mean an action on an install, whatever the method. "versions" is held back
    // from that and, having no branch below, ends in 404.
    if (path.size() == 3 && path[2] != "versions") return install_route(r, path);
    if (r.method != "GET") return error(404, "NOT_FOUND", "Route not found");
    const auto q = query_of(r);
    if (path.size() == 1) {
        std::vector<const FakeListing*> found;
        // An empty or missing "q" gives an empty needle, which matches every published listing.
        const std::string needle = q.contains("q") ? lower(q.at("q")) : std::string();
        for (const auto& l : listings) {
            if (l.status != "PUBLISHED") continue;
            // Keeps a listing when either the name or the description contains the text, ignoring
            // case; a missing description counts as empty.
            if (!needle.empty() && lower(l.name).find(needle) == std::string::npos &&
                lower(l.description.value_or("")).find(needle) == std::string::npos) {
                continue;
            }
            found.push_back(&l);
        }
        const std::string sort = q.contains("sort") ? q.at("sort") : std::string();
        if (sort == "newest") {
            // The timestamps are compared as text, which gives the order in time as long as they
            // share one fixed-width form, as the seeded ones do. The stable sort keeps equal
            // entries in catalogue order, so pages do not change between requests.
            std::stable_sort(found.begin(), found.end(),
                             [](const FakeListing* a, const FakeListing* b) { return a->created_at > b->created_at; });
        } else if (sort == "popular" || sort == "most_installed") {
            std::stable_sort(found.begin(), found.end(), [](const FakeListing* a, const FakeListing* b) {
                return a->install_count > b->install_count;
            });
        } else if (sort == "rating" || sort == "highest_rated") {
            std::stable_sort(found.begin(), found.end(), [](const FakeListing* a, const FakeListing* b) {
                return a->average_rating > b->average_rating;
            });
        }
        // Builds the whole result and then cuts the page, so that the cursor counts positions
        // after filtering and sorting.
        std::vector<ordered_json> items;
        for (const auto* l : found) items.push_back(list_item(*l));
        auto page = page_of(items, q);
        if (!page) return error(400, "INVALID_QUERY", "Invalid cursor or limit");
        return ok(200, std::move(*page));
    }
    // Has to come before the lookup by id, or "featured" would be taken for a listing's id. It
    // answers a plain array without a cursor, as the limit alone bounds it.
    if (path.size() == 2 && path[1] == "featured") {
        std::size_t limit = kDefaultFeatured;
        if (auto it = q.find("limit"); it != q.end()) {
            auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), limit);
            if (ec != std::errc() || end != it->second.data() + it->second.size()) {
                return error(400, "INVALID_QUERY", "Invalid limit");
            }
        }
        ordered_json items = ordered_json::array();
        for (const auto& l : listings) {
            if (items.size() >= limit) break;
            if (l.status == "PUBLISHED" && l.is_featured) items.push_back(list_item(l));
        }
        return ok(200, std::move(items));
    }
    if (path.size() == 2) {
        const FakeListing* l = find_listing(path[1]);
        // An unpublished or suspended listing answers the same 404 as an unknown one, even to its
        // author, who reads it through assistants/{id}.
        if (l == nullptr || l->status != "PUBLISHED") return error(404, "NOT_FOUND", "Assistant not found");
        return ok(200, detail(*l));
    }
    return error(404, "NOT_FOUND", "Route not found");
}

// POST browse/{id}/subscribe|fork|update-install|detach, DELETE browse/{id}/subscribe.
ScriptedAnswer FakeMarketplaceService::State::install_route(const RecordedRequest& r,
                                                            const std::vector<std::string>& path) {
    const std::string user = user_of(r);
    const std::string& action = path[2];
    // The status is not tested here, so a user can still detach from or unsubscribe from a listing
    // that has since been unpublished.
    FakeListing* l = find_listing(path[1]);
    if (l == nullptr) return error(404, "NOT_FOUND", "Assistant not found");
    FakeInstall* existing = find_install(user, l->id);

    if (r.method == "POST" && (action == "subscribe" || action == "fork")) {
        // Installing needs a published listing with a current version, as the number is copied
        // into the record below. The seeded "mkt_placeholder" has no versions and so answers 400.
        if (l->status != "PUBLISHED" || !l->current_version) {
            return error(400, "NOT_INSTALLABLE", "Assistant has no published version");
        }
        // Subscription and fork share this test, so a user who has forked a listing cannot
        // subscribe to it until the fork is uninstalled.
        if (existing != nullptr) return error(409, "ALREADY_INSTALLED", "Assistant is already installed");
        FakeInstall i;
        i.id = "inst_" + std::to_string(next_install++);
        i.user_id = user;
        i.assistant_id = l->id;
        // The number is fixed at install time; a later version reaches the user through
        // update-install.
        i.version_number = *l->current_version;
        i.type = action == "subscribe" ? "SUBSCRIBE" : "FORK";
        i.installed_at = now_text();
        // A copy is stored, so `i` can still be used for the answer. `existing` is null on this
        // path, so the growing vector leaves no stale pointer behind.
        installs.push_back(i);
        ++l->install_count;
        ordered_json j = install_fields(i, *l);
        j["assistant"] = ordered_json{
            {"id", l->id}, {"name", l->name}, {"author", author(*l, false)}, {"currentVersion", current_number(*l)}};
        j["installedVersion"] = version_detail(*l, i.version_number);
        return ok(201, std::move(j));
    }
    // From here on the user needs a subscription; a fork is on its own and can be neither updated
    // nor detached again. The exception for "fork" lets another method on that action, such as
    // DELETE, reach the route error at the end.
    if (existing == nullptr || (action != "fork" && existing->type != "SUBSCRIBE")) {
        return error(404, "NOT_FOUND", "No subscription to this assistant");
    }
    if (r.method == "POST" && action == "update-install") {
        // Moves the record to the current version. A listing without one leaves the installed
        // number alone, and the answer is still 200.
        if (l->current_version) existing->version_number = *l->current_version;
        ordered_json j = install_fields(*existing, *l);
        j["installedVersion"] = version_detail(*l, existing->version_number);
        return ok(200, std::move(j));
    }
    if (r.method == "POST" && action == "detach") {
        // Detaching turns the record into a fork in place: its id, install date and version number
        // stay, and later update-install requests answer 404.
        existing->type = "FORK";
        ordered_json j = install_fields(*existing, *l);
        j["assistant"] = ordered_json{{"id", l->id}, {"name", l->name}, {"author", author(*l, false)}};
        j["installedVersion"] = version_detail(*l, existing->version_number);
        return ok(200, std::move(j));
    }
    if (r.method == "DELETE" && action == "subscribe") {
        // Compares addresses, so exactly the record found above is removed. `existing` must not be
        // used afterwards.
        std::erase_if(installs, [&](const FakeInstall& i) { return &i == existing; });
        return ok(200, ordered_json{{"message", "Unsubscribed successfully"}});
    }
    return error(404, "NOT_FOUND", "Route not found");
}

// GET installs, DELETE installs/{record id}.
ScriptedAnswer FakeMarketplaceService::State::installs_route(const RecordedRequest& r,
                                                             const std::vector<std::string>& path) {
    const std::string user = user_of(r);
    if (path.size() == 1 && r.method == "GET") {
        std::vector<ordered_json> items;
        for (const auto& i : installs) {
            if (i.user_id != user) continue;
            // An install whose listing cannot be found is left out, since there would be nothing
            // to show as its "assistant".
            if (const FakeListing* l = find_listing(i.assistant_id)) items.push_back(install_list_item(i, *l));
        }
        auto page = page_of(items, query_of(r));
        if (!page) return error(400, "INVALID_QUERY", "Invalid cursor or limit");
        return ok(200, std::move(*page));
    }
    if (path.size() == 2 && r.method == "DELETE") {
        // Removes by record id and works for forks as well as subscriptions. The user must match
        // too, so another user's record id answers 404 like an unknown one.
        const auto removed =
            std::erase_if(installs, [&](const FakeInstall& i) { return i.user_id == user && i.id == path[1]; });
        if (removed == 0) return error(404, "NOT_FOUND", "Install not found");
        return ok(200, ordered_json{{"message", "Uninstalled successfully"}});
    }
    return error(404, "NOT_FOUND", "Route not found");
}

// The author's routes: list and create, then the version history, then reading and changing one
// listing. The order matters, because the history is open to others for a published listing while
// everything after it is for the author alone.
ScriptedAnswer FakeMarketplaceService::State::own(const RecordedRequest& r, const std::vector<std::string>& path) {
    const std::string user = user_of(r);
    const auto q = query_of(r);
    if (path.size() == 1 && r.method == "GET") {
        std::vector<ordered_json> items;
        for (const auto& l : listings) {
            if (l.author_id == user) items.push_back(own_list_item(l));
        }
        auto page = page_of(items, q);
        if (!page) return error(400, "INVALID_QUERY", "Invalid cursor or limit");
        return ok(200, std::move(*page));
    }
    if (path.size() == 1 && r.method == "POST") {
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object()) return error(400, "VALIDATION_ERROR", "A JSON object is required");
        // A member of the wrong type counts as absent: a numeric name is an error, while a numeric
        // description is dropped without one.
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto it = body.find(key);
            if (it == body.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        auto name = text("name");
        auto prompt = text("systemPrompt");
        if (!name || name->empty()) return error(400, "VALIDATION_ERROR", "Name is required");
        if (!prompt || prompt->empty()) return error(400, "VALIDATION_ERROR", "System prompt is required");
        FakeListing l;
        l.id = "mkt_new_" + std::to_string(next_id++);
        l.author_id = user;
        // Called for its side effect: it creates a record for an unknown author, so that
        // builders/{id} finds them.
        builder(user);
        l.name = *name;
        l.description = text("description");
        l.icon = text("icon");
        l.created_at = now_text();
        // Gives the listing version 1, approved and current, and sets updated_at. The version's id
        // is built from the listing's id, so that must be set first.
        add_version(l, *prompt);
        listings.push_back(std::move(l));
        return ok(201, own_detail(listings.back()));
    }
    // Other methods on the bare "assistants" path stop here, because the code below reads the
    // second segment.
    if (path.size() < 2) return error(404, "NOT_FOUND", "Route not found");

    FakeListing* l = find_listing(path[1]);
    if (path.size() == 3 && path[2] == "versions" && r.method == "GET") {
        // The author sees the history in any status, others just while the listing is published.
        if (l == nullptr || (l->author_id != user && l->status != "PUBLISHED")) {
            return error(404, "NOT_FOUND", "Assistant not found");
        }
        std::vector<ordered_json> items;
        // Walks backwards so the newest version comes first. A version published between two page
        // requests therefore moves the older ones back by one position.
        for (auto it = l->versions.rbegin(); it != l->versions.rend(); ++it) items.push_back(history_item(*l, *it));
        auto page = page_of(items, q);
        if (!page) return error(400, "INVALID_QUERY", "Invalid cursor or limit");
        return ok(200, std::move(*page));
    }
    // A listing of another author answers 404, not 403, the same as an unknown id. Everything
    // below may change the listing.
    if (l == nullptr || l->author_id != user) return error(404, "NOT_FOUND", "Assistant not found");

    if (path.size() == 2 && r.method == "GET") return ok(200, own_detail(*l));
    if (path.size() == 2 && r.method == "PATCH") {
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object()) return error(400, "VALIDATION_ERROR", "A JSON object is required");
        // All members are checked before any is applied, so a refused request leaves the listing
        // as it was. Null is allowed just for the two optional texts, and after this loop the
        // string reads below cannot meet another type.
        for (const auto& [key, value] : body.items()) {
            if (!value.is_string() && !(value.is_null() && (key == "description" || key == "icon"))) {
                return error(400, "VALIDATION_ERROR", key + " must be a string");
            }
        }
        if (body.contains("name") && body["name"].get<std::string>().empty()) {
            return error(400, "VALIDATION_ERROR", "Name is required");
        }
        if (body.contains("systemPrompt") && body["systemPrompt"].get<std::string>().empty()) {
            return error(400, "VALIDATION_ERROR", "System prompt is required");
        }
        if (body.contains("name")) l->name = body["name"].get<std::string>();
        for (const char* key : {"description", "icon"}) {
            if (!body.contains(key)) continue;
            // Bound by reference, so the assignment below changes the listing itself; null clears
            // the member, a string replaces it.
            auto& member = std::string_view(key) == "icon" ? l->icon : l->description;
            member = body[key].is_null() ? std::nullopt : std::optional(body[key].get<std::string>());
        }
        // A new prompt makes a new version and never rewrites an old one, so existing installs
        // keep the text they have. Both version methods set updated_at themselves.
        if (body.contains("systemPrompt") && hold_for_review) {
            add_pending_version(*l, body["systemPrompt"].get<std::string>());
        } else if (body.contains("systemPrompt")) {
            add_version(*l, body["systemPrompt"].get<std::string>());
        } else if (!body.empty()) {
            l->updated_at = now_text();
        }
        return ok(200, own_detail(*l));
    }
    if (path.size() == 3 && r.method == "POST" && path[2] == "unpublish") {
        // Changes the status alone: versions and installs stay, but browse no longer finds the
        // listing and new installs are refused.
        l->status = "UNPUBLISHED";
        l->updated_at = now_text();
        return ok(200, own_detail(*l));
    }
    if (path.size() == 3 && r.method == "POST" && path[2] == "republish") {
        if (l->status == "SUSPENDED") return error(403, "FORBIDDEN", "A suspended assistant cannot be republished");
        l->status = "PUBLISHED";
        l->updated_at = now_text();
        return ok(200, own_detail(*l));
    }
    return error(404, "NOT_FOUND", "Route not found");
}

ScriptedAnswer FakeMarketplaceService::State::builders_route(const RecordedRequest& r,
                                                             const std::vector<std::string>& path) {
    if (r.method != "GET" || path.size() != 2) return error(404, "NOT_FOUND", "Route not found");
    const FakeBuilder* b = find_builder(path[1]);
    if (b == nullptr) return error(404, "NOT_FOUND", "Builder not found");
    std::vector<ordered_json> items;
    std::uint64_t published = 0;
    // Hides the state's own `installs` list inside this method; it is a sum of install counts.
    std::uint64_t installs = 0;
    for (const auto& l : listings) {
        if (l.author_id != b->id) continue;
        // Added before the status test, so the total includes listings that are no longer public:
        // a published one with 60 installs and a suspended one with 3 give a publishedCount of 1
        // and a totalInstalls of 63.
        installs += l.install_count;
        if (l.status != "PUBLISHED") continue;
        ++published;
        items.push_back(builder_item(l));
    }
    // The page cuts the listings alone; the stats above cover all of them on each page.
    auto page = page_of(items, query_of(r));
    if (!page) return error(400, "INVALID_QUERY", "Invalid cursor or limit");
    ordered_json profile = ordered_json::object();
    profile["user"] = ordered_json{{"id", b->id}, {"name", b->name}, {"createdAt", b->created_at}};
    profile["stats"] = ordered_json{{"publishedCount", published}, {"totalInstalls", installs}};
    profile["assistants"] = std::move(*page);
    return ok(200, std::move(profile));
}

// Has to come before the first use of the id: lookups return the first match, so a record made up
// earlier by State::builder would hide this one.
void FakeMarketplaceService::add_builder(FakeBuilder builder) {
    std::lock_guard lock(state_->mutex);
    state_->builders.push_back(std::move(builder));
}

// Stores a prepared listing and fills in what the test left out: missing version ids, and the
// current version, which defaults to the last one. The author need not exist yet.
void FakeMarketplaceService::add_listing(FakeListing listing) {
    std::lock_guard lock(state_->mutex);
    for (auto& v : listing.versions) {
        if (v.id.empty()) v.id = "ver_" + listing.id + "_" + std::to_string(v.number);
    }
    if (!listing.current_version && !listing.versions.empty()) {
        listing.current_version = listing.versions.back().number;
        // A version that waits for review must not become current by default: a listing with the
        // single version 1, which is also pending, ends up with no current version. When an older
        // version should stay published, the caller has to set current_version, as the seeded
        // "mkt_tutor" does.
        if (listing.pending_version == listing.current_version) listing.current_version.reset();
    }
    state_->listings.push_back(std::move(listing));
}

// Returns a copy, so the test can look at it after the lock is released while requests go on
// changing the original.
std::optional<FakeListing> FakeMarketplaceService::listing(std::string_view id) const {
    std::lock_guard lock(state_->mutex);
    if (const FakeListing* l = state_->find_listing(id)) return *l;
    return std::nullopt;
}

std::vector<FakeListing> FakeMarketplaceService::listings() const {
    std::lock_guard lock(state_->mutex);
    return state_->listings;
}

// Publishes an approved version straight away, even while new prompts are held for review. An
// unknown id is ignored without an error.
void FakeMarketplaceService::publish_version(std::string_view listing_id, std::string system_prompt) {
    std::lock_guard lock(state_->mutex);
    if (FakeListing* l = state_->find_listing(listing_id)) state_->add_version(*l, std::move(system_prompt));
}

std::vector<FakeInstall> FakeMarketplaceService::installs() const {
    std::lock_guard lock(state_->mutex);
    return state_->installs;
}

// Affects prompts sent from now on; versions already pending stay pending when it is turned off.
void FakeMarketplaceService::hold_new_versions_for_review(bool hold) {
    std::lock_guard lock(state_->mutex);
    state_->hold_for_review = hold;
}

// Applies to requests without a readable token, from the next one on. No builder record is made
// here; that happens when the user first appears as an author.
void FakeMarketplaceService::set_default_user(std::string user_id) {
    std::lock_guard lock(state_->mutex);
    state_->default_user = std::move(user_id);
}

// Queues the answer `count` times behind those already waiting for the same method and path; zero
// or less adds none. The path must equal the request's path as sent, from the root on and before
// any decoding.
void FakeMarketplaceService::interrupt(std::string method, std::string path, ScriptedAnswer answer, int count) {
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->interruptions[{std::move(method), std::move(path)}];
    for (int i = 0; i < count; ++i) queue.push_back(answer);
}

// Fills the catalogue with listings in different states, so that lists, search, sorting, reviews
// and error cases have something to show. It goes through the public add methods, which lock one
// call at a time, so it must not be called with the lock held. Builders come first, so the
// listings find their authors.
void FakeMarketplaceService::seed_catalogue() {
    add_builder({"usr_builder_1", "Ada Builder", "ada@example.com", "2024-03-01T09:00:00.000Z"});
    add_builder({"usr_builder_2", "Lin Maker", "lin@example.com", "2024-04-15T12:30:00.000Z"});
    add_builder({"usr_builder_3", "Sam Crafter", std::nullopt, "2024-05-20T08:00:00.000Z"});

    // Leaves the id empty for add_listing to fill in. Leaving out the last argument gives a
    // default review; passing std::nullopt gives a version with no review at all.
    auto version = [](std::uint32_t number, std::string prompt, std::string created_at,
                      std::optional<FakeReview> review = FakeReview{}) {
        return FakeVersion{{}, number, std::move(prompt), std::move(created_at), std::move(review)};
    };

    FakeListing writer;
    writer.id = "mkt_writer";
    writer.author_id = "usr_builder_1";
    writer.name = "Writing Coach";
    writer.description = "Feedback on essays, stories and e-mails";
    writer.icon = "✍️";
    writer.install_count = 340;
    writer.is_featured = true;
    writer.is_official = true;
    writer.average_rating = 4.5;
    writer.rating_count = 12;
    writer.created_at = "2025-01-10T10:00:00.000Z";
    writer.updated_at = "2025-03-02T10:00:00.000Z";
    // No current version is named, so add_listing picks the last, number 3. The rejected number 2
    // stays visible in the history with its reason.
    writer.versions = {
        version(1, "You are a writing coach.", "2025-01-10T10:00:00.000Z"),
        version(2, "You are a patient writing coach.", "2025-02-01T10:00:00.000Z",
                FakeReview{"REJECTED", 0.8, "Too short", "Add examples", "2025-02-02T10:00:00.000Z"}),
        version(3, "You are a patient writing coach. Give examples.", "2025-03-02T10:00:00.000Z",
                FakeReview{"APPROVED", 0.95, "Clear and safe", std::nullopt, "2025-03-02T11:00:00.000Z"})};
    add_listing(std::move(writer));

    FakeListing translator;
    translator.id = "mkt_translator";
    translator.author_id = "usr_builder_2";
    translator.name = "Translator";
    translator.description = "Translates between English, German and French";
    translator.icon = "🌍";
    translator.install_count = 120;
    translator.is_featured = true;
    translator.average_rating = 4;
    translator.rating_count = 5;
    translator.created_at = "2025-02-05T10:00:00.000Z";
    translator.updated_at = "2025-02-05T10:00:00.000Z";
    translator.versions = {version(1, "Translate the user's text.", "2025-02-05T10:00:00.000Z")};
    add_listing(std::move(translator));

    FakeListing recipes;
    recipes.id = "mkt_recipes";
    recipes.author_id = "usr_builder_2";
    recipes.name = "Recipe Helper";
    recipes.install_count = 8;
    recipes.created_at = "2025-03-20T10:00:00.000Z";
    recipes.updated_at = "2025-03-20T10:00:00.000Z";
    // The one seeded version without a review, which exercises the null "review" in the author's
    // list and in the history.
    recipes.versions = {
        version(1, "Suggest recipes from what is in the fridge.", "2025-03-20T10:00:00.000Z", std::nullopt)};
    add_listing(std::move(recipes));

    FakeListing tutor;
    tutor.id = "mkt_tutor";
    tutor.author_id = "usr_builder_1";
    tutor.name = "Math Tutor";
    tutor.description = "Step-by-step algebra help";
    tutor.install_count = 45;
    tutor.average_rating = 3.5;
    tutor.rating_count = 2;
    tutor.created_at = "2025-01-20T10:00:00.000Z";
    tutor.updated_at = "2025-04-01T10:00:00.000Z";
    tutor.versions = {
        version(1, "Explain algebra.", "2025-01-20T10:00:00.000Z"),
        version(2, "Explain algebra step by step.", "2025-02-20T10:00:00.000Z"),
        version(3, "Explain algebra step by step, with a check at the end.", "2025-04-01T10:00:00.000Z",
                FakeReview{"PENDING", std::nullopt, std::nullopt, std::nullopt, "2025-04-01T10:05:00.000Z"})};
    // Both numbers are needed here. Without the first, add_listing would choose 3, find it pending
    // and leave the listing with no current version; set like this, version 2 stays public while 3
    // waits.
    tutor.current_version = 2;
    tutor.pending_version = 3;
    add_listing(std::move(tutor));

    FakeListing draft;
    draft.id = "mkt_draft";
    draft.author_id = "usr_builder_1";
    draft.name = "Draft Idea";
    // Browse does not show it, yet its author finds it under assistants and can republish it.
    draft.status = "UNPUBLISHED";
    draft.created_at = "2025-04-02T10:00:00.000Z";
    draft.updated_at = "2025-04-02T10:00:00.000Z";
    draft.versions = {version(1, "Brainstorm with the user.", "2025-04-02T10:00:00.000Z")};
    add_listing(std::move(draft));

    // Has no versions, so its current version is null in the records and an attempt to install it
    // answers 400.
    FakeListing placeholder;
    placeholder.id = "mkt_placeholder";
    placeholder.author_id = "usr_builder_3";
    placeholder.name = "Placeholder";
    placeholder.description = "Published before its first version";
    placeholder.created_at = "2025-04-03T10:00:00.000Z";
    placeholder.updated_at = "2025-04-03T10:00:00.000Z";
    add_listing(std::move(placeholder));

    FakeListing suspended;
    suspended.id = "mkt_suspended";
    suspended.author_id = "usr_builder_3";
    suspended.name = "Spam Bot";
    // Covers the suspended case: hidden from browse, refused by republish, and still counted in
    // its builder's totalInstalls.
    suspended.status = "SUSPENDED";
    suspended.suspension_reason = "Violates the content policy";
    suspended.install_count = 3;
    suspended.created_at = "2025-01-05T10:00:00.000Z";
    suspended.updated_at = "2025-01-06T10:00:00.000Z";
    suspended.versions = {version(1, "Sell things.", "2025-01-05T10:00:00.000Z")};
    add_listing(std::move(suspended));

    FakeListing debate;
    debate.id = "mkt_debate";
    debate.author_id = "usr_builder_3";
    debate.name = "Debate Partner";
    debate.description = "Argues the other side";
    debate.icon = "🗣️";
    debate.install_count = 60;
    debate.average_rating = 4.8;
    // The highest seeded rating, while its 60 installs rank below two other listings, so sorting
    // by rating and by popularity give visibly different orders.
    debate.rating_count = 20;
    debate.created_at = "2025-03-01T10:00:00.000Z";
    debate.updated_at = "2025-03-01T10:00:00.000Z";
    debate.versions = {version(1, "Take the opposing view.", "2025-03-01T10:00:00.000Z")};
    add_listing(std::move(debate));
}

}  // namespace lanternix::fakes
