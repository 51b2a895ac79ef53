/*
 * Keeps tools in a hash map under the name each one reports and turns them into function
 * definitions for a model. Readers take the shared lock and hand out shared pointers, so a tool
 * that is replaced later lives on while a caller still holds it. Registration takes the exclusive
 * lock. The filtered conversion builds on the category listing, and both conversions go through
 * `tool_definition`.
 */
#include "infrastructure/agent/default_registry.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <utility>

#include "common/logging.hpp"
#include "infrastructure/ai/schema.hpp"

namespace lanternix::infrastructure::agent {
namespace {

spdlog::logger& registry_log() {
    static const auto logger = common::logging::get("agent_registry");
    return *logger;
}

// Each thread has its own engine, seeded once, so drawing a seed needs no lock.
std::size_t random_seed() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    return static_cast<std::size_t>(engine());
}

}  // namespace

std::size_t DefaultToolRegistry::SeededHash::operator()(std::string_view name) const {
    // Mixes the seed into the name's hash (the finaliser of splitmix64) so that every registry
    // orders its buckets differently.
    std::uint64_t x = std::hash<std::string_view>{}(name) ^ seed;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(x ^ (x >> 31));
}

DefaultToolRegistry::DefaultToolRegistry() : tools_(0, SeededHash{random_seed()}) {}

void DefaultToolRegistry::register_tool(std::shared_ptr<domain::Tool> tool) {
    // A null pointer is dropped here, which lets the other methods dereference the entries without
    // a check.
    if (!tool) return;
    std::string name = tool->name();
    registry_log().info("Registering tool: {}", name);
    std::shared_ptr<domain::Tool> replaced;
    {
        std::unique_lock lock(mutex_);
        // `tool` is copied here, not moved, so it is still available for the exchange when the
        // name was already taken.
        auto [it, inserted] = tools_.try_emplace(std::move(name), tool);
        if (!inserted) replaced = std::exchange(it->second, std::move(tool));
    }
    // `replaced` goes out of scope here, after the lock: a tool's destructor never runs under it.
}

std::shared_ptr<domain::Tool> DefaultToolRegistry::get(std::string_view name) const {
    std::shared_lock lock(mutex_);
    // The transparent hash and `std::equal_to<>` allow a lookup by view without building a string.
    const auto it = tools_.find(name);
    return it == tools_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<domain::Tool>> DefaultToolRegistry::list() const {
    std::shared_lock lock(mutex_);
    std::vector<std::shared_ptr<domain::Tool>> out;
    out.reserve(tools_.size());
    for (const auto& [name, tool] : tools_) out.push_back(tool);
    return out;
}

std::vector<std::shared_ptr<domain::Tool>> DefaultToolRegistry::list_by_category(std::string_view category) const {
    std::shared_lock lock(mutex_);
    std::vector<std::shared_ptr<domain::Tool>> out;
    for (const auto& [name, tool] : tools_) {
        // Runs under the shared lock, so `categories()` must not register a tool here: the
        // exclusive lock would wait for this one.
        const auto categories = tool->categories();
        if (std::find(categories.begin(), categories.end(), category) != categories.end()) out.push_back(tool);
    }
    return out;
}

std::vector<ai::ToolDefinition> DefaultToolRegistry::to_openai_tools() const {
    std::shared_lock lock(mutex_);
    std::vector<ai::ToolDefinition> out;
    out.reserve(tools_.size());
    for (const auto& [name, tool] : tools_) out.push_back(tool_definition(*tool));
    return out;
}

std::vector<ai::ToolDefinition> DefaultToolRegistry::to_openai_tools_filtered(std::string_view category) const {
    // The shared pointers in this list keep the tools alive during the conversion, which runs
    // without the lock.
    const auto tools = list_by_category(category);
    std::vector<ai::ToolDefinition> out;
    out.reserve(tools.size());
    for (const auto& tool : tools) out.push_back(tool_definition(*tool));
    return out;
}

ai::ToolDefinition tool_definition(const domain::Tool& tool) {
    return ai::ToolDefinition::from_function(ai::FunctionDefinition::create(
        tool.name(), tool.description(), ai::clean_schema_for_openai(tool.parameters_schema())));
}

}  // namespace lanternix::infrastructure::agent
