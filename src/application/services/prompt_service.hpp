#pragma once
// `PromptService`: the prompts of the library with their numbered versions, and the flows that chain
// them. A thin layer over the prompt and flow stores: it builds and changes the entities, which
// check their own fields, and stores them. Built afresh for every command call on the stores current
// at that moment; it keeps no state between calls. Confined to the calling thread (it only holds
// shared store handles, which are safe to use from any thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/entities/flow.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/repositories/flow_repository.hpp"
#include "domain/repositories/prompt_repository.hpp"
#include "error.hpp"

namespace lanternix::application {

class PromptService {
public:
    PromptService(std::shared_ptr<domain::PromptRepository> prompts, std::shared_ptr<domain::FlowRepository> flows);

    // ------------------------------------------------------------------------------- prompts

    // Checks the name, the description and the first version's content, in that order, before
    // anything is written; then stores the prompt with its version 1 as one write.
    [[nodiscard]] AppResult<domain::Prompt> create_prompt(std::string name, std::optional<std::string> description,
                                                          std::string initial_content);
    // The prompt's next version: one more than its highest stored number (gaps stay unfilled).
    [[nodiscard]] AppResult<domain::PromptVersion> create_version(std::string prompt_id, std::string content);
    [[nodiscard]] AppResult<std::optional<domain::PromptVersion>> get_latest_version(const std::string& prompt_id);
    [[nodiscard]] AppResult<std::optional<domain::PromptVersion>> get_version(const std::string& version_id);
    // An unknown id is no error. Its versions go with it.
    [[nodiscard]] AppResult<void> delete_prompt(const std::string& prompt_id);

    // Only the given values change; a blank description removes it. Not-found: "Prompt not found: <id>".
    [[nodiscard]] AppResult<domain::Prompt> update_prompt_by_id(const std::string& id, std::optional<std::string> name,
                                                                std::optional<std::string> description);
    [[nodiscard]] AppResult<std::optional<domain::Prompt>> get_prompt(const std::string& id);
    // Most recently updated first.
    [[nodiscard]] AppResult<std::vector<domain::Prompt>> list_prompts();
    // Highest version number first.
    [[nodiscard]] AppResult<std::vector<domain::PromptVersion>> get_prompt_versions(const std::string& prompt_id);
    // The name as given (not trimmed), without regard to ASCII letter case.
    [[nodiscard]] AppResult<bool> name_exists(const std::string& name, const std::optional<std::string>& exclude_id);
    // Each flow with a step naming the prompt, once, with all its steps.
    [[nodiscard]] AppResult<std::vector<domain::PromptFlow>> find_flows_using_prompt(const std::string& prompt_id);

    // --------------------------------------------------------------------------------- flows

    [[nodiscard]] AppResult<domain::PromptFlow> create_flow(std::string name, std::optional<std::string> description,
                                                            std::vector<domain::FlowStep> steps);
    // Checks name, description and steps in that order on the loaded flow; stores it also when
    // nothing is given. Not-found: "Flow not found: <id>".
    [[nodiscard]] AppResult<domain::PromptFlow> update_flow_by_id(const std::string& id,
                                                                  std::optional<std::string> name,
                                                                  std::optional<std::string> description,
                                                                  std::optional<std::vector<domain::FlowStep>> steps);
    [[nodiscard]] AppResult<std::optional<domain::PromptFlow>> get_flow(const std::string& id);
    // Most recently updated first.
    [[nodiscard]] AppResult<std::vector<domain::PromptFlow>> list_flows();
    // An unknown id is no error. Its steps go with it.
    [[nodiscard]] AppResult<void> delete_flow(const std::string& id);
    [[nodiscard]] AppResult<std::uint64_t> flow_count();
    // The name and the excluded id as given (an empty id excludes nothing).
    [[nodiscard]] AppResult<bool> flow_name_exists(const std::string& name,
                                                   const std::optional<std::string>& exclude_id);

private:
    std::shared_ptr<domain::PromptRepository> prompts_;
    std::shared_ptr<domain::FlowRepository> flows_;
};

}  // namespace lanternix::application
