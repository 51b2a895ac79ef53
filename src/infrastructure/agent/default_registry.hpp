#pragma once
// `DefaultToolRegistry`: the tools a model may call, keyed by name, shared by every chat that
// offers them.
//
// One reader-writer lock guards the map; lookups and lists run side by side, a registration waits
// for them. The map's hashing is seeded afresh for each registry, so the order of its lists is
// arbitrary: stable for one registry while it is unchanged, but not between registries or runs.

#include <cstddef>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/services/tool_registry.hpp"
#include "infrastructure/ai/types.hpp"

namespace lanternix::infrastructure::agent {

class DefaultToolRegistry final : public domain::ToolRegistry {
public:
    DefaultToolRegistry();

    // Adds the tool under the name it gives; a tool registered earlier under that name is replaced.
    void register_tool(std::shared_ptr<domain::Tool> tool);

    std::shared_ptr<domain::Tool> get(std::string_view name) const override;
    std::vector<std::shared_ptr<domain::Tool>> list() const override;
    std::vector<std::shared_ptr<domain::Tool>> list_by_category(std::string_view category) const override;

    // One strict definition per tool, its schema cleaned for the model (anew at every call).
    // Holds the read lock for the whole conversion.
    std::vector<ai::ToolDefinition> to_openai_tools() const;
    // The same for the tools of one category; converts after releasing the lock.
    std::vector<ai::ToolDefinition> to_openai_tools_filtered(std::string_view category) const;

private:
    struct SeededHash {
        using is_transparent = void;
        std::size_t seed;
        std::size_t operator()(std::string_view name) const;
    };
    using Map = std::unordered_map<std::string, std::shared_ptr<domain::Tool>, SeededHash, std::equal_to<>>;

    mutable std::shared_mutex mutex_;
    Map tools_;
};

// The strict definition of one tool, with its schema cleaned.
ai::ToolDefinition tool_definition(const domain::Tool& tool);

}  // namespace lanternix::infrastructure::agent
