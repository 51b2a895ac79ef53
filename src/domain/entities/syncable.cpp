/*
 * Maps each entity kind to its display name and to its snake_case key through two separate
 * switches. A new kind needs a case in both.
 */
#include "domain/entities/syncable.hpp"

namespace lanternix::domain {

std::string_view as_str(EntityType type) {
    switch (type) {
        case EntityType::Prompt: return "Prompt";
        case EntityType::PromptVersion: return "PromptVersion";
        case EntityType::PromptFlow: return "PromptFlow";
        case EntityType::TestCase: return "TestCase";
        case EntityType::Assistant: return "Assistant";
        case EntityType::RefinementSession: return "RefinementSession";
        case EntityType::RefinementMessage: return "RefinementMessage";
    }
    // Reached only by a value outside the enum, which is then named like a prompt; the same
    // fallback ends entity_type_key().
    return "Prompt";
}

std::string_view entity_type_key(EntityType type) {
    switch (type) {
        case EntityType::Prompt: return "prompt";
        case EntityType::PromptVersion: return "prompt_version";
        case EntityType::PromptFlow: return "prompt_flow";
        case EntityType::TestCase: return "test_case";
        case EntityType::Assistant: return "assistant";
        case EntityType::RefinementSession: return "refinement_session";
        case EntityType::RefinementMessage: return "refinement_message";
    }
    return "prompt";
}

}  // namespace lanternix::domain
