/*
 * Reads assistants, prompts and flows from the repositories and builds one self-contained document
 * in which references are names and version numbers instead of local ids. Each export first turns
 * its assistants into records, creates the document from them, and then lets
 * `collect_dependencies` add the prompts and flows to that same document. The first store error or
 * dangling reference ends the export with an error, and the half-built document is dropped.
 * `to_yaml` is a separate last step on a finished document.
 */
#include "application/services/export_service.hpp"

#include <algorithm>
#include <utility>

#include "common/logging.hpp"

namespace lanternix::application {
namespace {

using domain::Assistant;
using domain::AssistantExportData;
using domain::LanternixExport;

// The logger is fetched on the first call and kept; initialization of a local static is
// thread-safe.
std::shared_ptr<spdlog::logger> export_service_log() {
    static const auto logger = common::logging::get("lanternix_lib::application::services::export_service");
    return logger;
}

}  // namespace

ExportService::ExportService(std::shared_ptr<domain::AssistantRepository> assistants,
                             std::shared_ptr<domain::PromptRepository> prompts,
                             std::shared_ptr<domain::FlowRepository> flows)
    : assistants_(std::move(assistants)), prompts_(std::move(prompts)), flows_(std::move(flows)) {}

// Lookups here have two layers: the outer result fails when the store does, the inner optional is
// empty when the id is unknown. Both have to be checked before `**found`.
AppResult<LanternixExport> ExportService::export_assistant(const std::string& id) {
    export_service_log()->info("Exporting assistant: {}", id);
    auto found = lift(assistants_->get_assistant(domain::LocalAssistantId(id)));
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found) return std::unexpected(ApplicationError::not_found("Assistant with ID " + id));
    auto data = to_export_data(**found);
    if (!data) return std::unexpected(std::move(data).error());
    LanternixExport document = LanternixExport::new_assistant(std::move(*data));
    if (auto r = collect_dependencies(document, **found); !r) return std::unexpected(std::move(r).error());
    export_service_log()->info("Export complete: {} prompts, {} flows", document.prompts.size(), document.flows.size());
    return document;
}

AppResult<LanternixExport> ExportService::export_all_assistants() {
    export_service_log()->info("Exporting all assistants");
    auto all = lift(assistants_->list_assistants());
    if (!all) return std::unexpected(std::move(all).error());
    // An empty library is a success, not an error.
    if (all->empty()) {
        export_service_log()->info("No assistants to export");
        return LanternixExport::new_library({});
    }
    export_service_log()->info("Found {} assistants to export", all->size());
    std::vector<AssistantExportData> data;
    data.reserve(all->size());
    // First pass: records only. The dependencies wait for a second pass because they are written
    // into the document, which is created from the complete list of records.
    for (const Assistant& a : *all) {
        auto one = to_export_data(a);
        if (!one) return std::unexpected(std::move(one).error());
        data.push_back(std::move(*one));
    }
    LanternixExport document = LanternixExport::new_library(std::move(data));
    // Assistants that share a prompt or flow do not duplicate it: the collectors look it up by
    // name in the document before adding.
    for (const Assistant& a : *all) {
        if (auto r = collect_dependencies(document, a); !r) return std::unexpected(std::move(r).error());
    }
    export_service_log()->info("Library export complete: {} assistants, {} prompts, {} flows",
                               document.assistants.size(), document.prompts.size(), document.flows.size());
    return document;
}

// Resolves each local id to a name, since ids mean nothing in another library. A reference that
// leads nowhere is an error, so a record never silently loses a link.
AppResult<AssistantExportData> ExportService::to_export_data(const Assistant& a) {
    AssistantExportData data;
    data.name = a.name();
    data.description = a.description();
    if (a.prompt_id()) {
        auto prompt = lift(prompts_->get_prompt(*a.prompt_id()));
        if (!prompt) return std::unexpected(std::move(prompt).error());
        if (!*prompt) {
            return std::unexpected(
                ApplicationError::not_found("Prompt " + a.prompt_id()->as_str() + " referenced by assistant"));
        }
        data.prompt_name = (*prompt)->name();
        // Looked at only inside the prompt branch: a version id without a prompt id is not
        // exported. Without a pinned version the number stays unset, though `collect_prompt` still
        // carries the latest one.
        if (a.prompt_version_id()) {
            auto version = lift(prompts_->get_version(*a.prompt_version_id()));
            if (!version) return std::unexpected(std::move(version).error());
            if (!*version) {
                return std::unexpected(
                    ApplicationError::not_found("Prompt version " + a.prompt_version_id()->as_str() + " not found"));
            }
            data.prompt_version_number = (*version)->version_number();
        }
    }
    if (a.flow_id()) {
        auto flow = lift(flows_->get_flow(*a.flow_id()));
        if (!flow) return std::unexpected(std::move(flow).error());
        if (!*flow) {
            return std::unexpected(
                ApplicationError::not_found("Flow " + a.flow_id()->as_str() + " referenced by assistant"));
        }
        data.flow_name = (*flow)->name();
    }
    data.model = a.model();
    data.system_prompt = a.system_prompt();
    data.temperature = a.temperature();
    data.max_tokens = a.max_tokens();
    data.is_favorite = a.is_favorite();
    return data;
}

AppResult<void> ExportService::collect_dependencies(LanternixExport& document, const Assistant& a) {
    if (a.prompt_id()) {
        if (auto r = collect_prompt(document, *a.prompt_id(), a.prompt_version_id()); !r) return r;
    }
    // Not an alternative to the prompt above: an assistant that has both gets both collected.
    if (a.flow_id()) return collect_flow(document, *a.flow_id());
    return {};
}

AppResult<void> ExportService::collect_prompt(LanternixExport& document, const domain::LocalPromptId& id,
                                              const std::optional<domain::VersionId>& version_id) {
    auto prompt = lift(prompts_->get_prompt(id));
    if (!prompt) return std::unexpected(std::move(prompt).error());
    if (!*prompt) return std::unexpected(ApplicationError::not_found("Prompt " + id.as_str()));

    // Filled on each path that does not return early, so the dereference below is valid.
    std::optional<domain::PromptVersion> version;
    if (version_id) {
        auto found = lift(prompts_->get_version(*version_id));
        if (!found) return std::unexpected(std::move(found).error());
        if (!*found) return std::unexpected(ApplicationError::not_found("Version " + version_id->as_str()));
        version = std::move(**found);
    } else {
        auto latest = lift(prompts_->get_latest_version(id));
        if (!latest) return std::unexpected(std::move(latest).error());
        if (!*latest) return std::unexpected(ApplicationError::not_found("No versions for prompt " + id.as_str()));
        version = std::move(**latest);
    }
    domain::PromptVersionExportData carried{version->version_number(), version->content()};

    // The name is the key within the document. A prompt already there keeps its description, and
    // at most its list of versions grows.
    if (domain::PromptExportData* present = document.find_prompt((*prompt)->name())) {
        auto& versions = present->versions;
        // The binary search needs the versions in ascending order, and inserting at the found
        // place keeps them so. With 1 and 4 present, version 3 lands before 4; for version 4 the
        // search stops at the equal entry and nothing is added.
        auto at = std::lower_bound(versions.begin(), versions.end(), carried.version_number,
                                   [](const auto& v, std::uint32_t n) { return v.version_number < n; });
        // The end test comes first because `at` must not be dereferenced there.
        if (at == versions.end() || at->version_number != carried.version_number) {
            versions.insert(at, std::move(carried));
        }
        return {};
    }
    document.add_prompt(domain::PromptExportData{(*prompt)->name(), (*prompt)->description(), {std::move(carried)}});
    return {};
}

AppResult<void> ExportService::collect_flow(LanternixExport& document, const domain::FlowId& id) {
    auto flow = lift(flows_->get_flow(id));
    if (!flow) return std::unexpected(std::move(flow).error());
    if (!*flow) return std::unexpected(ApplicationError::not_found("Flow " + id.as_str()));
    // A flow enters the document only after its steps' prompts, so finding it means they are
    // already in place.
    if (document.find_flow((*flow)->name()) != nullptr) return {};

    domain::FlowExportData data{(*flow)->name(), (*flow)->description(), {}};
    for (const auto& step : (*flow)->steps()) {
        const domain::LocalPromptId prompt_id(step.prompt_id);
        std::optional<domain::VersionId> version_id;
        if (step.version_id) version_id = domain::VersionId(*step.version_id);
        if (auto r = collect_prompt(document, prompt_id, version_id); !r) return r;
        // Read again because `collect_prompt` reports only success or failure, and the step needs
        // the prompt's name.
        auto prompt = lift(prompts_->get_prompt(prompt_id));
        if (!prompt) return std::unexpected(std::move(prompt).error());
        if (!*prompt) return std::unexpected(ApplicationError::not_found("Prompt " + step.prompt_id + " in flow step"));
        // The number stays empty for a step that pins no version, so it remains unpinned in the
        // document even though the latest version travels along.
        domain::FlowStepExportData out{step.order, (*prompt)->name(), std::nullopt};
        if (version_id) {
            auto version = lift(prompts_->get_version(*version_id));
            if (!version) return std::unexpected(std::move(version).error());
            if (!*version) return std::unexpected(ApplicationError::not_found("Version " + version_id->as_str()));
            out.version_number = (*version)->version_number();
        }
        data.steps.push_back(std::move(out));
    }
    // Added last: a failing step returns before this, and the document never holds a flow with
    // only some of its steps.
    document.add_flow(std::move(data));
    return {};
}

AppResult<std::string> ExportService::to_yaml(const LanternixExport& document) {
    export_service_log()->info("Serializing export to YAML");
    auto text = domain::write_export_yaml(document);
    if (!text) {
        export_service_log()->error("Failed to serialize to YAML: {}", text.error());
        return std::unexpected(ApplicationError::operation_failed("YAML serialization failed: " + text.error()));
    }
    return std::move(*text);
}

}  // namespace lanternix::application
