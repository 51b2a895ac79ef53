#pragma once
// `ImportService`: reads export documents, checks them against themselves and the library, and
// imports their prompts, then flows, then assistants, one item at a time. Each item is built and
// checked by the entity rules before it is written and then stored (in place of a clashing local
// item under Overwrite) in a savepoint of its own, so a failing item leaves nothing behind and the
// import goes on with the next one; the whole import is one transaction of the library's
// database, committed at the end. The validation builds every item the same way and resolves its
// references the same way, under each of the three resolutions, so that it names each item the
// import would refuse, with the reason the import would give and the resolutions it would give it
// under, while the rest of the document stays importable. An item with a value that did not read
// is refused like one that breaks an entity rule. Built for each command call on the stores
// current at that moment; keeps nothing between calls. Confined to the calling thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/entities/export.hpp"
#include "domain/repositories/assistant_repository.hpp"
#include "domain/repositories/conversation_repository.hpp"
#include "domain/repositories/flow_repository.hpp"
#include "domain/repositories/prompt_repository.hpp"
#include "error.hpp"

namespace lanternix::application {

class ImportService {
public:
    static constexpr int kMaxRenameAttempts = 1000;

    // `max_assistants`: the most assistants the library may hold after an import
    // (`domain::kMaxLibraryAssistants`).
    ImportService(std::shared_ptr<domain::AssistantRepository> assistants,
                  std::shared_ptr<domain::PromptRepository> prompts, std::shared_ptr<domain::FlowRepository> flows,
                  std::shared_ptr<domain::ConversationRepository> conversations,
                  std::size_t max_assistants = domain::kMaxLibraryAssistants);

    // OperationFailed "YAML parsing failed: <description>" when the text is not a document; the
    // infrastructure's Cancelled when the sign-in of the calling thread ends while it is read.
    [[nodiscard]] static AppResult<domain::LanternixExport> parse_yaml(std::string_view content);

    // The names that already exist in the library (looked up by the name as it will be stored,
    // i.e. trimmed) unless `look_up_library` is false (nobody signed in: there is no library to
    // clash with). Only a document that holds nothing of what its type says is invalid; each item
    // the import will refuse is a warning, the reason being the one the import will report, beside
    // the notes on the format version and on prompts without versions. The check does not know the
    // resolution the user will choose: it goes through the import under each of the three, and an
    // item refused whatever the resolution is "<Kind> '<name>' cannot be imported: <reason>", one
    // refused under some only (a clashing item is skipped by Skip, and stored, or refused, by the
    // others; an item that refers to it may follow it) "<Kind> '<name>' cannot be imported with
    // Rename or Overwrite: <reason>", naming those resolutions. A warning that several items share
    // word for word is given once, with " (N times)" after it, and a clashing name once. A document
    // of more assistants than a library may hold is invalid, with that error alone; an assistant the
    // import would add past the library's bound is refused like any other ("Domain error: Business
    // rule violated: the library holds N assistants, the most it may hold"). Once the
    // sign-in of the calling thread has ended the check stops where it stands, with the
    // infrastructure's Cancelled.
    [[nodiscard]] AppResult<domain::ImportValidation> validate_import(const domain::LanternixExport& document,
                                                                      bool look_up_library = true);

    // Imports every item; a failing item is reported in the result and the import goes on. When the
    // transaction cannot begin or be committed, or the document holds more assistants than a
    // library may, nothing is imported and the result says so. An assistant that would take the
    // library past its bound is refused.
    [[nodiscard]] domain::ImportResult execute_import(const domain::LanternixExport& document,
                                                      domain::ConflictResolution resolution);

    // The names this service has looked up so far, in the library or among those its validations
    // and imports meet on their way: what the names of the documents it was given cost.
    std::size_t name_lookups() const { return name_lookups_; }

private:
    // The local entity that now stands for an item, and whether the import created it (a skipped
    // item stands for the local one it clashed with).
    struct Imported {
        std::string id;
        bool created = false;
        // An assistant replaced under Overwrite: its id and name.
        std::optional<std::pair<std::string, std::string>> replaced{};
        // A prompt or flow replaced under Overwrite: its id.
        std::optional<std::string> replaced_id{};
        // The clash step's decision, which the result reports once the item stands.
        bool skipped = false;
        std::optional<domain::RenamedEntity> renamed{};
    };
    // What the clash step decided: skip to an existing id, or create under a name (a new one under
    // Rename), perhaps in place of an existing entity.
    struct Target {
        std::optional<std::string> skip_to;
        std::string name;
        std::optional<std::string> replaces;
        std::optional<domain::RenamedEntity> renamed{};
    };
    using PromptVersionNumbers = std::vector<std::pair<std::uint32_t, std::string>>;

    // What an item becomes, built and checked by the entity rules: the import stores exactly this,
    // and the validation reports its refusals. `name` is the name to store it under.
    struct BuiltPrompt {
        domain::Prompt prompt;
        std::vector<domain::PromptVersion> versions;
    };
    struct AssistantLinks {
        std::optional<domain::LocalPromptId> prompt_id;
        std::optional<domain::VersionId> version_id;
        std::optional<domain::FlowId> flow_id;
    };
    static AppResult<BuiltPrompt> build_prompt(std::string_view name, const domain::PromptExportData& prompt);
    static AppResult<domain::PromptFlow> build_flow(std::string_view name, const domain::FlowExportData& flow,
                                                    std::vector<domain::FlowStep> steps);
    static AppResult<domain::Assistant> build_assistant(std::string_view name, const domain::AssistantExportData& a,
                                                        AssistantLinks links);

    // How the names an item gives become the ids of local entities: during an import the ids of
    // the entities that now stand for the document's names; during the validation stand-ins for
    // the names of the document's items that will be imported.
    struct References {
        std::function<std::optional<std::string>(const std::string& name)> prompt;
        std::function<std::optional<std::string>(const std::string& name)> flow;
        std::function<AppResult<std::optional<std::string>>(const std::string& prompt_id, std::uint32_t number)>
            version;
    };
    // NotFound "Prompt '<name>' not found in import" for a step whose prompt does not stand.
    static AppResult<std::vector<domain::FlowStep>> flow_steps(const domain::FlowExportData& flow,
                                                               const References& references);
    // The prompt (and version) the assistant names, else its flow; NotFound as for a step.
    static AppResult<AssistantLinks> assistant_links(const domain::AssistantExportData& a,
                                                     const References& references);

    References import_references();

    // The import under one resolution as it will go, writing nothing: per item of the document (its
    // prompts, flows and assistants, in this order), the display text of the import's refusal, or
    // nothing for an item it imports or skips. `in_library` tells whether the library holds a name
    // of a kind ("prompt", "flow", "assistant"); the names the import stores on its way are added
    // to those. The library holds `assistants_held` assistants before it.
    using NameTaken = std::function<AppResult<bool>(std::string_view kind, const std::string& name)>;
    AppResult<std::vector<std::optional<std::string>>> dry_run(const domain::LanternixExport& document,
                                                               domain::ConflictResolution resolution,
                                                               const NameTaken& in_library,
                                                               std::size_t assistants_held);

    // Where the search for a free "<name> (n)" starts, per name of a kind (compared as the store
    // compares names), within one import or one pass of the validation: at the number the last
    // search for that name found. Names are only added meanwhile (an item that fails takes back only
    // what it added itself), so every number below it is still taken, and the search finds the name
    // a search from 1 would without looking up again the names before it. After a search that found
    // no free name, the next one for that name finds none at once.
    using RenameStarts = std::map<std::string, int, std::less<>>;

    // "<base> (n)" for the first n from 1 to 1000 that names no entity of the kind ("prompt",
    // "flow" or "assistant"), searched from `rename_starts_`; InvalidState when all are taken.
    AppResult<std::string> generate_unique_name(std::string_view base, std::string_view entity_type);
    AppResult<Target> resolve_clash(std::string_view document_name, std::string_view entity_type,
                                    domain::ConflictResolution resolution);
    AppResult<std::optional<std::string>> find_by_name(std::string_view name, std::string_view entity_type);
    // The id of the version with this number of the prompt, if it has one.
    AppResult<std::optional<std::string>> version_id_of(const std::string& prompt_id, std::uint32_t number);

    // Each imports one item, or fails leaving what it wrote to the item's savepoint; a skip or a
    // rename is reported by the caller only for an item that stands.
    AppResult<Imported> import_prompt(const domain::PromptExportData& prompt, domain::ConflictResolution resolution);
    AppResult<Imported> import_flow(const domain::FlowExportData& flow, domain::ConflictResolution resolution);
    AppResult<Imported> import_assistant(const domain::AssistantExportData& assistant,
                                         domain::ConflictResolution resolution);
    void lock_conversations_of(const std::vector<std::pair<std::string, std::string>>& replaced);

    std::shared_ptr<domain::AssistantRepository> assistants_;
    std::shared_ptr<domain::PromptRepository> prompts_;
    std::shared_ptr<domain::FlowRepository> flows_;
    std::shared_ptr<domain::ConversationRepository> conversations_;
    std::size_t max_assistants_;
    // Of the import under way: the assistants the library holds.
    std::size_t assistants_held_ = 0;

    // Of the import under way: document names to local ids, and the version numbers of the prompts
    // read or written.
    std::map<std::string, std::string, std::less<>> prompt_map_;
    std::map<std::string, std::string, std::less<>> flow_map_;
    std::map<std::string, PromptVersionNumbers, std::less<>> versions_;
    RenameStarts rename_starts_;
    std::size_t name_lookups_ = 0;
};

}  // namespace lanternix::application
