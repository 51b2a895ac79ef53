// The tool registry, the function-calling records it produces, the agent service, and the shared
// parts of answering a function call (error outputs, the time limit).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "application/services/agent_service.hpp"
#include "fakes/log_capture.hpp"
#include "infrastructure/agent/default_registry.hpp"
#include "infrastructure/agent/tool_call.hpp"
#include "infrastructure/agents/web_search_tool.hpp"

namespace lanternix::infrastructure::agent {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A tool whose run is steered by its arguments: "run_ms" sets how long it works and "fail" makes
// it end in an error. The default schema has a "title" and no "properties", so the tests can see
// what the registry takes out and adds.
class StubTool final : public domain::Tool {
public:
    StubTool(std::string name, std::vector<std::string> categories = {"chat"},
             json schema = json{{"type", "object"}, {"title", "Stub"}})
        : name_(std::move(name)), categories_(std::move(categories)), schema_(std::move(schema)) {}

    std::string name() const override { return name_; }
    std::string description() const override { return "Stub " + name_; }
    std::vector<std::string> categories() const override { return categories_; }
    json parameters_schema() const override { return schema_; }

    // Works in steps of 1 ms and looks at the stop token before each, so a stop ends it soon after
    // it is asked for. With "run_ms" 0 the loop is normally skipped and the token is never looked
    // at. The arguments must be a JSON object, as value() throws on other kinds.
    ToolResult<json> execute(const json& arguments, std::stop_token stop) override {
        const auto run_for = std::chrono::milliseconds(arguments.value("run_ms", 0));
        const auto until = std::chrono::steady_clock::now() + run_for;
        while (std::chrono::steady_clock::now() < until) {
            if (stop.stop_requested()) return std::unexpected(ToolError::execution_failed("stopped"));
            std::this_thread::sleep_for(1ms);
        }
        if (arguments.value("fail", false)) return std::unexpected(ToolError::execution_failed("it broke"));
        // The name in the result shows which tool ran.
        return json{{"ran", name_}};
    }

private:
    std::string name_;
    std::vector<std::string> categories_;
    json schema_;
};

std::vector<std::string> names(const std::vector<std::shared_ptr<domain::Tool>>& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t->name());
    return out;
}

// Takes a copy, so the caller's order is kept; used where the registry's own order is not part of
// the check.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The JSON library keeps object keys in alphabetical order, so the texts can be compared whole,
// whatever order the members were set in.
std::vector<std::string> dumps(const std::vector<ai::ToolDefinition>& defs) {
    std::vector<std::string> out;
    for (const auto& d : defs) out.push_back(json(d).dump());
    return out;
}

// Fills a constructor argument; no test here sends a request through it.
http::ResilientHttpClient unused_client() { return http::ResilientHttpClient::create(3, 30s).value(); }

// A missing tool is a null pointer, not an error, and the lists are simply empty.
TEST(DefaultToolRegistryTest, EmptyRegistryHasNothing) {
    DefaultToolRegistry registry;
    EXPECT_EQ(registry.get("web_search"), nullptr);
    EXPECT_TRUE(registry.list().empty());
    EXPECT_TRUE(registry.list_by_category("chat").empty());
    EXPECT_TRUE(registry.to_openai_tools().empty());
    EXPECT_TRUE(registry.to_openai_tools_filtered("chat").empty());
}

TEST(DefaultToolRegistryTest, LookupIsByExactNameAndTheLastRegistrationWins) {
    // Must stand before the registrations, as the capture sees only lines written after it is
    // built.
    fakes::LogCapture log("agent_registry");
    DefaultToolRegistry registry;
    auto first = std::make_shared<StubTool>("lookup");
    auto second = std::make_shared<StubTool>("lookup");
    registry.register_tool(first);
    registry.register_tool(std::make_shared<StubTool>("other", std::vector<std::string>{"support"}));
    registry.register_tool(second);

    EXPECT_EQ(registry.get("lookup"), second);
    // One owner is left, the test's own pointer; a registry that still held the first tool would
    // make it two.
    EXPECT_EQ(first.use_count(), 1) << "the replaced tool is released";
    EXPECT_EQ(sorted(names(registry.list())), (std::vector<std::string>{"lookup", "other"}));
    EXPECT_EQ(names(registry.list_by_category("chat")), std::vector<std::string>{"lookup"});
    EXPECT_EQ(registry.to_openai_tools().size(), 2u);
    // Neither case nor blanks are evened out before the lookup.
    for (const auto& miss : {"Lookup", "LOOKUP", " lookup", "lookup ", ""}) {
        EXPECT_EQ(registry.get(miss), nullptr) << "'" << miss << "'";
    }
    // A replacement is logged just like a first registration, so two tools leave three lines.
    EXPECT_EQ(
        log.texts(spdlog::level::info),
        (std::vector<std::string>{"Registering tool: lookup", "Registering tool: other", "Registering tool: lookup"}));
}

TEST(DefaultToolRegistryTest, CategoriesMatchWholeEntriesByteForByte) {
    DefaultToolRegistry registry;
    // Each tool tests one way to match wrongly: "b" differs from "chat" by case and by a longer
    // word, "c" has an empty category and "d" has none at all. Asking for "" must therefore find
    // "c" but not "d".
    registry.register_tool(std::make_shared<StubTool>("a", std::vector<std::string>{"chat", "research"}));
    registry.register_tool(std::make_shared<StubTool>("b", std::vector<std::string>{"Chat", "chats"}));
    registry.register_tool(std::make_shared<StubTool>("c", std::vector<std::string>{""}));
    registry.register_tool(std::make_shared<StubTool>("d", std::vector<std::string>{}));

    EXPECT_EQ(names(registry.list_by_category("chat")), std::vector<std::string>{"a"});
    EXPECT_EQ(names(registry.list_by_category("")), std::vector<std::string>{"c"});
    EXPECT_TRUE(registry.list_by_category("cha").empty());
    // The stub's schema held only "type" and "title": the offered one has lost the title and
    // gained empty "properties" and "required".
    EXPECT_EQ(
        dumps(registry.to_openai_tools_filtered("research")),
        std::vector<std::string>{
            R"({"description":"Stub a","name":"a","parameters":{"properties":{},"required":[],"type":"object"},"strict":true,"type":"function"})"});
}

TEST(DefaultToolRegistryTest, WebSearchIsOfferedToTheChatWithItsCleanedStrictSchema) {
    DefaultToolRegistry registry;
    registry.register_tool(std::make_shared<agents::WebSearchTool>(unused_client()));

    // The second delimiter, J, is needed because the text "(1-5)" is followed by a quote, which
    // would end a plain raw string. The whole definition is compared, so a change of wording in
    // the tool shows up here as well.
    const auto expected = std::vector<std::string>{
        R"({"description":"Search the web for domain-specific information to inform assistant configuration","name":"web_search",)"
        R"("parameters":{"additionalProperties":false,"description":"Arguments for web search","properties":{)"
        R"J("count":{"description":"Number of results to return (1-5)","type":"integer"},)J"
        R"("query":{"description":"Search query for domain research","type":"string"}},"required":["count","query"],"type":"object"},)"
        R"("strict":true,"type":"function"})"};
    EXPECT_EQ(dumps(registry.to_openai_tools_filtered("chat")), expected);
    EXPECT_EQ(dumps(registry.to_openai_tools()), expected);
    EXPECT_TRUE(registry.to_openai_tools_filtered("support").empty());
}

// A null or a string has no members to clean, so it must come through as it is and not be turned
// into an empty object. The texts are sorted first, as the order of the definitions is not what is
// tested.
TEST(DefaultToolRegistryTest, SchemasThatAreNotObjectsAreOfferedUnchanged) {
    DefaultToolRegistry registry;
    registry.register_tool(std::make_shared<StubTool>("n", std::vector<std::string>{"chat"}, json(nullptr)));
    registry.register_tool(std::make_shared<StubTool>("s", std::vector<std::string>{"chat"}, json("free text")));
    auto defs = dumps(registry.to_openai_tools());
    std::sort(defs.begin(), defs.end());
    EXPECT_EQ(defs,
              (std::vector<std::string>{
                  R"({"description":"Stub n","name":"n","parameters":null,"strict":true,"type":"function"})",
                  R"({"description":"Stub s","name":"s","parameters":"free text","strict":true,"type":"function"})"}));
}

// No particular order is asked for, only that a second call repeats it and that the definitions
// follow the same order as the tools.
TEST(DefaultToolRegistryTest, ListsKeepOneOrderWhileUnchanged) {
    DefaultToolRegistry registry;
    for (int i = 0; i < 20; ++i) registry.register_tool(std::make_shared<StubTool>("tool_" + std::to_string(i)));
    const auto once = names(registry.list());
    EXPECT_EQ(names(registry.list()), once);
    std::vector<std::string> from_definitions;
    for (const auto& d : registry.to_openai_tools()) from_definitions.push_back(d.name);
    EXPECT_EQ(from_definitions, once);
}

TEST(DefaultToolRegistryTest, RegistrationsAndReadsFromManyThreads) {
    DefaultToolRegistry registry;
    std::atomic<int> seen = 0;
    {
        // The threads join when this inner scope ends, so the checks below run after the last
        // registration.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    // 200 is a multiple of 50, so each thread goes through the same 50 names four
                    // times: tool_3 comes at i = 3, 53, 103 and 153 in all four threads. The
                    // threads thus keep replacing each other's tools.
                    registry.register_tool(std::make_shared<StubTool>("tool_" + std::to_string((t * 200 + i) % 50)));
                    // A thread registers before it reads, and a replacement must not leave a gap,
                    // so each read finds at least one tool: 4 threads times 200 rounds give the
                    // 800 expected below.
                    seen += static_cast<int>(registry.to_openai_tools_filtered("chat").size() > 0);
                    (void)registry.get("tool_3");
                }
            });
        }
    }
    EXPECT_EQ(registry.list().size(), 50u);
    EXPECT_EQ(seen.load(), 800);
}

// The two ways to build a function differ in "strict": create sets it to true, new_lenient leaves
// the key out rather than writing false. The schema passes unchanged here, without the "required"
// list that the registry adds when it offers a tool.
TEST(FunctionCallingRecordsTest, ConstructorsAndJsonForms) {
    const json schema = json::parse(R"({"type":"object","properties":{}})");
    EXPECT_EQ(
        json(ai::ToolDefinition::from_function(ai::FunctionDefinition::create("f", "does f", schema))).dump(),
        R"({"description":"does f","name":"f","parameters":{"properties":{},"type":"object"},"strict":true,"type":"function"})");
    EXPECT_EQ(
        json(ai::ToolDefinition::from_function(ai::FunctionDefinition::new_lenient("f", "does f", schema))).dump(),
        R"({"description":"does f","name":"f","parameters":{"properties":{},"type":"object"},"type":"function"})");
    // The output is a string that holds JSON, not a nested object, hence the escaped quotes.
    EXPECT_EQ(json(ai::FunctionCallResult::create("call_9", tool_not_found_output("nope").dump())).dump(),
              R"({"call_id":"call_9","output":"{\"error\":\"Tool 'nope' not found\"}","type":"function_call_output"})");
}

// The name appears in the error exactly as it was asked for, with its capitals and its space.
TEST(ToolCallTest, ErrorOutputs) {
    DefaultToolRegistry registry;
    const std::string name = "Web Search";
    ASSERT_EQ(registry.get(name), nullptr);
    EXPECT_EQ(tool_not_found_output(name).dump(), R"({"error":"Tool 'Web Search' not found"})");
    EXPECT_EQ(tool_error_output(kMaxToolCallsExceeded).dump(), R"({"error":"Max tool calls exceeded"})");
    EXPECT_EQ(tool_error_output(ToolError::timeout().display()).dump(), R"({"error":"Tool execution timed out"})");
}

TEST(ToolCallTest, TimeLimitStopsTheToolAndReportsATimeout) {
    // A tool that returns at once beats a limit of a minute on any machine; one that runs for two
    // minutes unless stopped can only end early through the limit of 50 ms.
    StubTool tool("slow");
    struct Case {
        const char* name;
        json arguments;
        std::chrono::milliseconds limit;
        std::string outcome;
    };
    // The tool's own failure keeps its text. Past the limit, the stub ends with "stopped", but the
    // caller must see the timeout instead.
    const Case cases[] = {
        {"in time", json{{"run_ms", 0}}, 60s, R"({"ran":"slow"})"},
        {"own failure in time", json{{"fail", true}}, 60s, "Execution failed: it broke"},
        {"past the limit", json{{"run_ms", 120'000}}, 50ms, "Tool execution timed out"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto result = execute_with_time_limit(tool, c.arguments, c.limit);
        // Half of the two minutes that the slow case would run, so it holds only if the tool was
        // really stopped.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << c.name;
        EXPECT_EQ(result ? result->dump() : result.error().display(), c.outcome) << c.name;
    }
}

TEST(ToolCallTest, CallerStopReachesTheTool) {
    StubTool tool("slow");
    std::stop_source caller;
    // Declared after the stop source, so it is joined before the source is destroyed, even when an
    // assertion returns early.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);  // mostly while the tool runs; a stop before it ends it too
        caller.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto result = execute_with_time_limit(tool, json{{"run_ms", 120'000}}, 10min, caller.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    ASSERT_FALSE(result);
    // The limit of ten minutes is far off, so the stop is the caller's: the tool's own failure
    // comes through and is not renamed to a timeout.
    EXPECT_EQ(result.error().display(), "Execution failed: stopped");
}

// The service must keep the very registry it was given, not a copy, so tools registered later are
// seen through both. Nothing has run yet, so the breaker tracks no tool and the metrics are empty.
TEST(AgentServiceTest, HoldsTheSharedRegistryAndAnEmptyBreakerAndMetrics) {
    auto registry = std::make_shared<DefaultToolRegistry>();
    application::AgentService service(unused_client(), registry);
    EXPECT_EQ(service.tool_registry(), registry);
    ASSERT_TRUE(service.circuit_breaker());
    EXPECT_EQ(service.circuit_breaker()->config().failure_threshold, 3u);
    EXPECT_EQ(service.circuit_breaker()->config().reset_timeout, std::chrono::seconds(60));
    EXPECT_EQ(service.circuit_breaker()->tracked_tools(), 0u);
    ASSERT_TRUE(service.metrics());
    EXPECT_EQ(service.metrics()->size(), 0u);
}

}  // namespace
}  // namespace lanternix::infrastructure::agent
