/*
 * Plays a knowledge base and a feedback inbox on a shared fake server. The constructor seeds the
 * articles and registers four handlers, which read the request, work on one shared State and wrap
 * the outcome in a success or error envelope. Feedback filed through the POST route is kept in
 * memory, shows up in the GET list, and can be given replies by a test in between. A single mutex
 * guards the articles, the feedback and the reply counter, for handlers and test calls alike.
 */
#include "fakes/fake_support_service.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

namespace lanternix::fakes {
namespace {

using nlohmann::ordered_json;

struct Reply {
    std::string id;
    std::string content;
    std::string author_name;
};

// One accepted submission: the JSON as sent, plus what the service assigned to it. Its status is
// not stored but worked out from the replies when listing.
struct Filed {
    nlohmann::json submission;
    std::string id;
    std::string user_id;
    std::vector<Reply> replies;
};

// ordered_json keeps members in the order they are added, so "success" comes before "data" in the
// text.
ScriptedAnswer ok(int status, ordered_json data) {
    ordered_json body = ordered_json::object();
    body["success"] = true;
    body["data"] = std::move(data);
    return ScriptedAnswer::json(status, body.dump());
}

// Gives -1 for a character that is no hex digit, which the decoder uses to tell a real escape from
// a plain '%'.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "dark%20mode" into "dark mode". A '%' without two hex digits after it is kept as it is,
// and '+' is not turned into a space.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// Splits at '&' and '=' before decoding, so an encoded %26 or %3D stays part of its name or value.
// A name without '=' gets an empty value.
std::map<std::string, std::string> query_of(const RecordedRequest& r) {
    std::map<std::string, std::string> out;
    const auto mark = r.target.find('?');
    if (mark == std::string::npos) return out;
    std::string_view rest = std::string_view(r.target).substr(mark + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        // emplace keeps the first value of a repeated name: "q=a&q=b" yields q = "a".
        out.emplace(percent_decode(pair.substr(0, eq)),
                    eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only the space character separates words, so punctuation stays attached: "Dark  mode?" gives
// "dark" and "mode?". Runs of spaces give no empty words, which would otherwise match every
// article.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty()) words.push_back(lower(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(lower(word));
    return words;
}

// "kb_dark_mode" becomes "dark-mode"; an id without the "kb_" prefix only has its underscores
// replaced.
std::string slug_of(std::string_view id) {
    std::string out(id.starts_with("kb_") ? id.substr(3) : id);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

ordered_json categories() {
    return ordered_json::array({ordered_json{{"id", "cat_general"}, {"name", "General"}, {"slug", "general"}}});
}

// Reads the "sub" claim from the middle of a token's three dot-separated parts. A missing header,
// another scheme, a malformed payload or a "sub" that is not a string gives nullopt, and the
// caller then picks a default. The signature part is not examined.
std::optional<std::string> bearer_subject(const RecordedRequest& r) {
    auto value = r.header("Authorization");
    if (!value || !value->starts_with("Bearer ")) return std::nullopt;
    const std::string_view token = std::string_view(*value).substr(7);
    const auto first = token.find('.');
    // With no first dot, first + 1 wraps to 0 and this search finds nothing either, so the test
    // below catches both cases.
    const auto second = token.find('.', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    std::string payload;
    std::uint32_t buffer = 0;
    int bits = 0;
    // Decodes base64url by hand: each character adds 6 bits, and a byte is taken once 8 are
    // waiting. "e30" has the values 30, 55, 52: after two characters 12 bits wait and give '{',
    // after the third 10 wait and give '}', and the last 2 bits are dropped.
    for (const char c : token.substr(first + 1, second - first - 1)) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        if (c >= '0' && c <= '9') v = c - '0' + 52;
        if (c == '-') v = 62;
        if (c == '_') v = 63;
        // Any character outside the alphabet ends the attempt, the '=' padding included, since
        // tokens of this form are written without it.
        if (v < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The buffer is never cleared: older bits stay above the waiting ones, and the mask
            // cuts them off.
            payload.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // With exceptions turned off, bad JSON gives a discarded value, which fails the is_object
    // test.
    auto claims = nlohmann::json::parse(payload, nullptr, false);
    if (!claims.is_object() || !claims.contains("sub") || !claims["sub"].is_string()) return std::nullopt;
    return claims["sub"].get<std::string>();
}

}  // namespace

// Held by shared_ptr, apart from the service object, so that the route handlers can refer to it
// weakly. The methods that handle requests take the mutex themselves and must not be called with
// it held.
struct FakeSupportService::State {
    mutable std::mutex mutex;
    std::vector<FakeArticle> articles;
    std::vector<Filed> feedback;
    std::size_t next_reply = 1;

    ordered_json search(const RecordedRequest& r) {
        const auto q = query_of(r);
        const auto query = q.find("q");
        const std::vector<std::string> words = query == q.end() ? std::vector<std::string>() : words_of(query->second);
        std::size_t limit = SIZE_MAX;
        // A limit that is not a number reads as 0: hits are still counted, but none is listed.
        if (auto l = q.find("limit"); l != q.end()) limit = std::strtoul(l->second.c_str(), nullptr, 10);
        std::lock_guard lock(mutex);
        ordered_json items = ordered_json::array();
        std::size_t total = 0;
        for (const auto& a : articles) {
            const std::string haystack = lower(a.title + " " + a.content);
            int found = 0;
            // Matches substrings, so "start" finds "started", and a word repeated in the query
            // counts each time. Without query words the count stays 0 and no article is a hit.
            for (const auto& w : words) found += haystack.find(w) != std::string::npos ? 1 : 0;
            if (found == 0) continue;
            ++total;
            // Goes on past the limit so that "total" counts all hits: "q=assistant&limit=1" on the
            // seeded articles lists one item with total 2. Hits keep the article order and are not
            // sorted by score.
            if (items.size() >= limit) continue;
            ordered_json item = ordered_json::object();
            item["id"] = a.id;
            item["title"] = a.title;
            item["slug"] = slug_of(a.id);
            item["type"] = a.type;
            item["publishedAt"] = a.published_at;
            item["snippet"] = a.content.substr(0, 80);
            item["score"] = static_cast<double>(found);
            item["categories"] = categories();
            items.push_back(std::move(item));
        }
        return ordered_json{{"items", std::move(items)}, {"total", total}};
    }

    ScriptedAnswer article(const RecordedRequest& r) {
        // Decodes after cutting off the prefix. A further '/' stays in the id, so a deeper path
        // matches only an article whose id contains it.
        const std::string id = percent_decode(std::string_view(r.path).substr(kArticlePrefix.size()));
        std::lock_guard lock(mutex);
        for (const auto& a : articles) {
            if (a.id != id) continue;
            ordered_json data = ordered_json::object();
            data["id"] = a.id;
            data["title"] = a.title;
            data["slug"] = slug_of(a.id);
            data["type"] = a.type;
            data["content"] = a.content;
            data["publishedAt"] = a.published_at;
            data["categories"] = categories();
            return ok(200, std::move(data));
        }
        return error(404, "NOT_FOUND", "Article not found");
    }

    ScriptedAnswer submit(const RecordedRequest& r) {
        // Unparsable text gives a discarded value instead of an exception, so it gets the same 400
        // as a missing title or body.
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("title") || !body["title"].is_string() || !body.contains("body") ||
            !body["body"].is_string()) {
            return error(400, "VALIDATION_ERROR", "title and body are required");
        }
        std::lock_guard lock(mutex);
        // The number comes from the current list size, so the lock must be held from here to the
        // push_back, and entries must never be removed, or two submissions could share an id. The
        // first one is "fb_1".
        Filed filed{body, "fb_" + std::to_string(feedback.size() + 1), bearer_subject(r).value_or("usr_support"), {}};
        // An optional member that is missing or not a string is answered as an empty string; the
        // stored submission keeps what was sent.
        const auto text = [&](const char* key) {
            return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
        };
        ordered_json data = ordered_json::object();
        data["id"] = filed.id;
        data["title"] = text("title");
        data["status"] = "OPEN";
        data["category"] = text("category");
        data["severity"] = text("severity");
        data["sentiment"] = text("sentiment");
        data["featureArea"] = text("featureArea");
        data["userEmail"] = "user@example.com";
        data["displayName"] = text("displayName");
        data["createdAt"] = "2025-03-01T12:00:00.000Z";
        data["body"] = text("body");
        data["appVersion"] = text("appVersion");
        data["os"] = text("os");
        data["userId"] = filed.user_id;
        data["updatedAt"] = "2025-03-01T12:00:00.000Z";
        // Comes after the answer has taken the id and user id, because the move empties them.
        feedback.push_back(std::move(filed));
        return ok(201, std::move(data));
    }

    ScriptedAnswer list() {
        std::lock_guard lock(mutex);
        ordered_json items = ordered_json::array();
        for (const auto& f : feedback) {
            const auto text = [&](const char* key) {
                return f.submission.contains(key) && f.submission[key].is_string()
                           ? f.submission[key].get<std::string>()
                           : std::string();
            };
            ordered_json replies = ordered_json::array();
            for (const auto& reply : f.replies) {
                replies.push_back(ordered_json{{"id", reply.id},
                                               {"content", reply.content},
                                               {"authorName", reply.author_name},
                                               {"createdAt", "2025-03-02T09:00:00.000Z"}});
            }
            ordered_json item = ordered_json::object();
            item["id"] = f.id;
            item["title"] = text("title");
            // One reply is enough to change the status, so add_reply has no status to update.
            item["status"] = f.replies.empty() ? "OPEN" : "ANSWERED";
            item["category"] = text("category");
            item["severity"] = text("severity");
            item["sentiment"] = text("sentiment");
            item["featureArea"] = text("featureArea");
            item["replyCount"] = f.replies.size();
            item["replies"] = std::move(replies);
            item["createdAt"] = "2025-03-01T12:00:00.000Z";
            items.push_back(std::move(item));
        }
        return ok(200, ordered_json{{"items", std::move(items)}});
    }
};

FakeSupportService::FakeSupportService(FakeBackend& backend) : state_(std::make_shared<State>()) {
    state_->articles = {
        FakeArticle{"kb_getting_started", "Getting started with Lanternix",
                    "Create your first assistant from the home screen, give it a name and a system prompt, then "
                    "start a chat with it."},
        FakeArticle{"kb_export_assistants", "Exporting assistants",
                    "Open the assistant's menu and choose Export to save it as a file that can be imported on "
                    "another computer."},
        FakeArticle{"kb_dark_mode", "Switching to dark mode",
                    "Open Settings, then Appearance, and choose the dark theme. The choice is kept for the next "
                    "start."},
    };
    // Handlers hold the state weakly, so the server does not keep it alive. Once the last service
    // object sharing it is gone, lock() gives null and the routes answer 503; during a request,
    // the locked pointer keeps it alive.
    std::weak_ptr<State> weak = state_;
    backend.handle("GET", std::string(kSearchPath), [weak](const RecordedRequest& r) {
        auto state = weak.lock();
        return state ? ok(200, state->search(r)) : ScriptedAnswer::json(503, "{}");
    });
    backend.handle_prefix("GET", std::string(kArticlePrefix), [weak](const RecordedRequest& r) {
        auto state = weak.lock();
        return state ? state->article(r) : ScriptedAnswer::json(503, "{}");
    });
    backend.handle("POST", std::string(kFeedbackPath), [weak](const RecordedRequest& r) {
        auto state = weak.lock();
        return state ? state->submit(r) : ScriptedAnswer::json(503, "{}");
    });
    backend.handle("GET", std::string(kFeedbackPath), [weak](const RecordedRequest&) {
        auto state = weak.lock();
        return state ? state->list() : ScriptedAnswer::json(503, "{}");
    });
}

// Takes the lock because a request may be reading the list; an article added here can be found by
// the next search.
void FakeSupportService::add_article(FakeArticle article) {
    std::lock_guard lock(state_->mutex);
    state_->articles.push_back(std::move(article));
}

// An unknown feedback id is ignored without a sign to the caller. Moving the strings inside the
// loop relies on ids being unique, so that at most one entry matches. Reply numbers run across all
// feedback, not per entry.
void FakeSupportService::add_reply(std::string_view feedback_id, std::string content, std::string author_name) {
    std::lock_guard lock(state_->mutex);
    for (auto& f : state_->feedback) {
        if (f.id == feedback_id) {
            f.replies.push_back(
                Reply{"rp_" + std::to_string(state_->next_reply++), std::move(content), std::move(author_name)});
        }
    }
}

// Returns copies made under the lock, so the caller can go through them while more feedback
// arrives. Rejected requests are not among them.
std::vector<nlohmann::json> FakeSupportService::submissions() const {
    std::lock_guard lock(state_->mutex);
    std::vector<nlohmann::json> out;
    for (const auto& f : state_->feedback) out.push_back(f.submission);
    return out;
}

// Touches no state and takes no lock, so the article handler can call it while holding the mutex.
ScriptedAnswer FakeSupportService::error(int status, std::string_view code, std::string_view message) {
    ordered_json body = ordered_json::object();
    body["success"] = false;
    body["error"] = ordered_json{{"code", code}, {"message", message}};
    return ScriptedAnswer::json(status, body.dump());
}

}  // namespace lanternix::fakes
