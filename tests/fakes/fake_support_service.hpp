#pragma once
// The maker's knowledge-base and feedback services on a FakeBackend, with the backend's envelope
// {"success": true, "data": ...} and error documents {"success": false, "error": {"code", "message"}}:
//
//   GET  "/api/v1/knowledge-base/search?q=<query>[&limit=<n>]"
//        The articles (in their fixed order) whose title or content holds any word of the decoded
//        query, case-insensitively; "score" is the number of query words found, "total" the number
//        of hits before the limit. An empty query finds nothing. Answers 200 with
//        {"items": [KbSearchItem...], "total": n}.
//   GET  "/api/v1/knowledge-base/<id>"
//        The article whose id equals the decoded path segment, 200 with the KbArticle; any other id
//        (also one that would name a deeper path) 404 NOT_FOUND "Article not found".
//   POST "/api/v1/feedback"
//        Files the submission (a JSON object with at least "title" and "body" as strings, else
//        400 VALIDATION_ERROR) and answers 201 with the created item: id "fb_<n>" counted from 1,
//        status "OPEN", the submitted members, "userEmail" "user@example.com", "userId" the
//        bearer token's subject (or "usr_support"), and fixed times.
//   GET  "/api/v1/feedback"
//        The feedback filed so far, oldest first, 200 with {"items": [FeedbackItem...]}; each item
//        carries the replies added with `add_reply`.
//
// The seeded articles ("kb_getting_started", "kb_export_assistants", "kb_dark_mode") are fixed, so
// the answers are the same in every run. Tests can answer a route differently by scripting its
// exact path on the backend (an exact route wins over the article prefix).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_backend.hpp"

namespace lanternix::fakes {

struct FakeArticle {
    std::string id;
    std::string title;
    std::string content;
    std::string type = "guide";
    std::string published_at = "2025-01-15T10:00:00.000Z";
};

class FakeSupportService {
public:
    static constexpr std::string_view kSearchPath = "/api/v1/knowledge-base/search";
    static constexpr std::string_view kArticlePrefix = "/api/v1/knowledge-base/";
    static constexpr std::string_view kFeedbackPath = "/api/v1/feedback";

    // Adds the routes to `backend` with the seeded articles; they keep working after this object is
    // gone.
    explicit FakeSupportService(FakeBackend& backend);

    // Adds an article after the seeded ones.
    void add_article(FakeArticle article);
    // Adds a reply to filed feedback.
    void add_reply(std::string_view feedback_id, std::string content, std::string author_name = "Support team");
    // The submissions received, as sent.
    std::vector<nlohmann::json> submissions() const;

    // The error document with a status.
    static ScriptedAnswer error(int status, std::string_view code, std::string_view message);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lanternix::fakes
