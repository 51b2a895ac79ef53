#pragma once
// The seven kinds of library entity that cloud sync exchanges, in the order it pushes and pulls them.

#include <array>
#include <string_view>

namespace lanternix::domain {

enum class EntityType { Prompt, PromptVersion, PromptFlow, TestCase, Assistant, RefinementSession, RefinementMessage };

inline constexpr std::array<EntityType, 7> kAllEntityTypes{
    EntityType::Prompt,    EntityType::PromptVersion,     EntityType::PromptFlow,        EntityType::TestCase,
    EntityType::Assistant, EntityType::RefinementSession, EntityType::RefinementMessage,
};

// The kind's name for people and logs: "Prompt", "PromptVersion", ...
std::string_view as_str(EntityType type);
// The kind's key for storage and transport: "prompt", "prompt_version", ...
std::string_view entity_type_key(EntityType type);

}  // namespace lanternix::domain
