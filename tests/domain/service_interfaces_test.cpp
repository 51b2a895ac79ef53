/*
 * Checks the `Tool` interface through a base pointer, as a caller would use it: one tool keeps the
 * default timeout, a second derived from it sets its own, and a call returns its arguments
 * unchanged.
 */
#include <gtest/gtest.h>

#include "domain/services/auth_service.hpp"
#include "domain/services/model_router.hpp"
#include "domain/services/token_repository.hpp"
#include "domain/services/tool.hpp"
#include "domain/services/tool_registry.hpp"

namespace lanternix::domain {
namespace {

class EchoTool : public Tool {
public:
    std::string name() const override { return "echo"; }
    std::string description() const override { return "Echoes its arguments"; }
    std::vector<std::string> categories() const override { return {"test"}; }
    nlohmann::json parameters_schema() const override { return {{"type", "object"}}; }
    // Ignores the stop token, since it returns at once.
    ToolResult<nlohmann::json> execute(const nlohmann::json& arguments, std::stop_token) override { return arguments; }
};

class QuickTool final : public EchoTool {
public:
    // Overrides only the timeout; everything else comes from `EchoTool`.
    std::uint64_t timeout_secs() const override { return 10; }
};

TEST(ToolTest, TimeoutDefaultsToThirtySeconds) {
    std::shared_ptr<Tool> plain = std::make_shared<EchoTool>();
    std::shared_ptr<Tool> quick = std::make_shared<QuickTool>();
    EXPECT_EQ(plain->timeout_secs(), 30u);
    EXPECT_EQ(quick->timeout_secs(), 10u);
    EXPECT_EQ(plain->execute({{"q", 1}}, {}), (nlohmann::json{{"q", 1}}));
}

}  // namespace
}  // namespace lanternix::domain
