/*
 * Scripts replies for one search route on a shared fake server and reads back the requests it
 * received; the static builders make the result elements to pass in.
 */
#include "fakes/fake_search_service.hpp"

namespace lanternix::fakes {

FakeSearchService::FakeSearchService(FakeBackend& server) : server_(&server) {
    // Scripts an empty result list at once, so the route has an answer before a test sets one.
    answer_results(nlohmann::json::array());
}

void FakeSearchService::answer(std::vector<ScriptedAnswer> answers) {
    server_->script("POST", std::string(kPath), std::move(answers));
}

// The outer type stays "web" even when the results hold news elements.
void FakeSearchService::answer_results(const nlohmann::json& results, std::string_view query) {
    const nlohmann::json body = {{"query", query}, {"type", "web"}, {"results", results}};
    answer({ScriptedAnswer::json(200, body.dump())});
}

std::vector<RecordedRequest> FakeSearchService::requests() const { return server_->requests("POST", kPath); }

nlohmann::json FakeSearchService::web_result(std::string_view title, std::string_view url,
                                             std::string_view description) {
    return {{"type", "web"}, {"title", title}, {"url", url}, {"description", description}, {"age", "2 days"}};
}

nlohmann::json FakeSearchService::news_result(std::string_view title, std::string_view url) {
    return {{"type", "news"}, {"title", title}, {"url", url}, {"source", "Daily"}};
}

}  // namespace lanternix::fakes
