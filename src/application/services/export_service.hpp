#pragma once
// `ExportService`: one assistant, or every assistant of the library, as an export document with
// the prompts and flows they use, and the document as YAML text. Built for each command call on the
// stores current at that moment; it keeps nothing between calls and writes nothing. Confined to
// the calling thread (it only holds shared store handles).

#include <memory>
#include <optional>
#include <string>

#include "domain/entities/assistant.hpp"
#include "domain/entities/export.hpp"
#include "domain/repositories/assistant_repository.hpp"
#include "domain/repositories/flow_repository.hpp"
#include "domain/repositories/prompt_repository.hpp"
#include "error.hpp"

namespace lanternix::application {

class ExportService {
public:
    ExportService(std::shared_ptr<domain::AssistantRepository> assistants,
                  std::shared_ptr<domain::PromptRepository> prompts, std::shared_ptr<domain::FlowRepository> flows);

    // NotFound "Assistant with ID <id>" when there is none.
    [[nodiscard]] AppResult<domain::LanternixExport> export_assistant(const std::string& id);
    // The assistants in the store's list order; an empty library gives a document without any.
    [[nodiscard]] AppResult<domain::LanternixExport> export_all_assistants();

    // The assistant's record, its links by name (a pinned version by its number).
    [[nodiscard]] AppResult<domain::AssistantExportData> to_export_data(const domain::Assistant& assistant);
    // The assistant's prompt, or its flow with the prompts of its steps.
    [[nodiscard]] AppResult<void> collect_dependencies(domain::LanternixExport& document,
                                                       const domain::Assistant& assistant);
    // The prompt with the version the reference needs: the pinned one, or the latest when none is
    // pinned. A prompt already in the document gains that version when it does not carry it yet,
    // so every reference of the document finds its version on import.
    [[nodiscard]] AppResult<void> collect_prompt(domain::LanternixExport& document, const domain::LocalPromptId& id,
                                                 const std::optional<domain::VersionId>& version_id);
    // The prompts of the flow's steps, then the flow.
    [[nodiscard]] AppResult<void> collect_flow(domain::LanternixExport& document, const domain::FlowId& id);

    // OperationFailed "YAML serialization failed: <reason>" when the text cannot be written.
    [[nodiscard]] static AppResult<std::string> to_yaml(const domain::LanternixExport& document);

private:
    std::shared_ptr<domain::AssistantRepository> assistants_;
    std::shared_ptr<domain::PromptRepository> prompts_;
    std::shared_ptr<domain::FlowRepository> flows_;
};

}  // namespace lanternix::application
