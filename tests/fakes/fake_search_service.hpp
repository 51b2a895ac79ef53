#pragma once
// The maker's web search route on the scripted fake server (127.0.0.1, ephemeral port):
//
//   POST "/native/v1/search"  answered from a script (in order, the last answer repeating);
//                             by default 200 with an empty result list
//
// and builders for the reply body and its result elements.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_backend.hpp"

namespace lanternix::fakes {

class FakeSearchService {
public:
    static constexpr std::string_view kPath = "/native/v1/search";

    // Adds its route to a shared server, which must outlive it.
    explicit FakeSearchService(FakeBackend& server);

    // The base address the search tool is given.
    std::string base_url() const { return server_->base_url(); }

    void answer(std::vector<ScriptedAnswer> answers);
    // 200 with the reply {"query", "results", "type": "web"}.
    void answer_results(const nlohmann::json& results, std::string_view query = "q");

    // Requests to the route, in arrival order.
    std::vector<RecordedRequest> requests() const;

    // Result elements.
    static nlohmann::json web_result(std::string_view title, std::string_view url, std::string_view description);
    static nlohmann::json news_result(std::string_view title, std::string_view url);

private:
    FakeBackend* server_;
};

}  // namespace lanternix::fakes
