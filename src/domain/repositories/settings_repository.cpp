/*
 * Turns a settings export into checked values and writes them to the store in two separate steps,
 * so a refused value is found before the first write. An optional that is absent in the export
 * stays empty in the checked copy and then deletes the stored value instead of leaving it.
 */
#include "domain/repositories/settings_repository.hpp"

#include "common/utf8.hpp"

namespace lanternix::domain {

DomainResult<CheckedSettingsImport> CheckedSettingsImport::from_export(const SettingsExport& e) {
    CheckedSettingsImport out;
    if (e.prompt_id) {
        auto id = PromptId::create(*e.prompt_id);
        if (!id) return std::unexpected(std::move(id.error()));
        out.prompt_id = std::move(*id);
    }
    if (e.assistant_id) {
        auto id = AssistantId::create(*e.assistant_id);
        if (!id) return std::unexpected(std::move(id.error()));
        out.assistant_id = std::move(*id);
    }
    // Copied without a check: a present but empty model is saved, not deleted.
    out.model = e.model;
    // A text of only spaces counts as absent, so the import deletes the stored one.
    if (e.system_prompt && !common::utf8::trim(*e.system_prompt).empty()) out.system_prompt = e.system_prompt;
    if (e.temperature) {
        auto t = Temperature::create(*e.temperature);
        if (!t) return std::unexpected(std::move(t.error()));
        out.temperature = *t;
    }
    if (e.max_tokens) {
        auto m = MaxTokens::create(*e.max_tokens);
        if (!m) return std::unexpected(std::move(m.error()));
        out.max_tokens = *m;
    }
    out.updated_at = e.updated_at;
    out.change_hash = e.change_hash;
    return out;
}

// Stops at the first call that fails and returns its error; the writes before it are not undone
// here.
DomainResult<void> SettingsRepository::write_import(const CheckedSettingsImport& import) {
    DomainResult<void> r = import.prompt_id ? save_prompt_id(*import.prompt_id) : delete_prompt_id();
    if (!r) return r;
    r = import.assistant_id ? save_assistant_id(*import.assistant_id) : delete_assistant_id();
    if (!r) return r;
    r = import.model ? save_model(*import.model) : delete_model();
    if (!r) return r;
    r = import.system_prompt ? save_system_prompt(*import.system_prompt) : delete_system_prompt();
    if (!r) return r;
    r = import.temperature ? save_temperature(*import.temperature) : delete_temperature();
    if (!r) return r;
    r = import.max_tokens ? save_max_tokens(*import.max_tokens) : delete_max_tokens();
    if (!r) return r;
    // Has to come last: each save or delete above stamps its own update time and hash, which would
    // replace the imported ones.
    return apply_import_metadata(import.updated_at, import.change_hash);
}

}  // namespace lanternix::domain
