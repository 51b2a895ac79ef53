#pragma once
// The support assistant's four agent tools, each holding a clone of the shared support client and
// nothing else, so one instance serves any number of calls at once:
//
//   kb_search          searches the knowledge base (limit 5) and answers short hits
//   article_retrieval  answers one article's title and text (cut after 4000 characters)
//   feedback_submit    files a feedback item; the application's version and the running system
//                      are attached by the tool
//   feedback_history   lists the user's feedback with its status and the first reply
//
// Their results are JSON values (objects with members in name order when written). Their argument
// schemas are fixed; the registry cleans them for strict function calling.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/services/tool.hpp"
#include "infrastructure/agent/default_registry.hpp"
#include "infrastructure/http/support_client.hpp"

namespace lanternix::infrastructure::agents {

// The category every support tool declares.
inline constexpr std::string_view kSupportToolCategory = "support";
inline constexpr std::size_t kArticleCharacterLimit = 4000;
inline constexpr std::string_view kTruncationMarker = "\n[Content truncated...]";

// The running system as feedback names it ("Linux" on this platform).
std::string_view feedback_os_name();

class KbSearchTool final : public domain::Tool {
public:
    explicit KbSearchTool(std::shared_ptr<const http::SupportHttpClient> client) : client_(std::move(client)) {}
    std::string name() const override;
    std::string description() const override;
    std::vector<std::string> categories() const override;
    nlohmann::json parameters_schema() const override;
    ToolResult<nlohmann::json> execute(const nlohmann::json& arguments, std::stop_token stop) override;

private:
    std::shared_ptr<const http::SupportHttpClient> client_;
};

class ArticleRetrievalTool final : public domain::Tool {
public:
    explicit ArticleRetrievalTool(std::shared_ptr<const http::SupportHttpClient> client) : client_(std::move(client)) {}
    std::string name() const override;
    std::string description() const override;
    std::vector<std::string> categories() const override;
    nlohmann::json parameters_schema() const override;
    ToolResult<nlohmann::json> execute(const nlohmann::json& arguments, std::stop_token stop) override;

private:
    std::shared_ptr<const http::SupportHttpClient> client_;
};

class FeedbackSubmitTool final : public domain::Tool {
public:
    explicit FeedbackSubmitTool(std::shared_ptr<const http::SupportHttpClient> client) : client_(std::move(client)) {}
    std::string name() const override;
    std::string description() const override;
    std::vector<std::string> categories() const override;
    nlohmann::json parameters_schema() const override;
    ToolResult<nlohmann::json> execute(const nlohmann::json& arguments, std::stop_token stop) override;

private:
    std::shared_ptr<const http::SupportHttpClient> client_;
};

class FeedbackHistoryTool final : public domain::Tool {
public:
    explicit FeedbackHistoryTool(std::shared_ptr<const http::SupportHttpClient> client) : client_(std::move(client)) {}
    std::string name() const override;
    std::string description() const override;
    std::vector<std::string> categories() const override;
    nlohmann::json parameters_schema() const override;
    ToolResult<nlohmann::json> execute(const nlohmann::json& arguments, std::stop_token stop) override;

private:
    std::shared_ptr<const http::SupportHttpClient> client_;
};

// The registry of the four tools, built once; never changed afterwards.
std::shared_ptr<agent::DefaultToolRegistry> create_support_tool_registry(
    std::shared_ptr<const http::SupportHttpClient> client);

}  // namespace lanternix::infrastructure::agents
