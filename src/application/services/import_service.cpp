#include "application/services/import_service.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "common/sign_in.hpp"
#include "common/utf8.hpp"

namespace lanternix::application {
namespace {

using domain::ConflictResolution;
using domain::ImportResult;
using domain::ImportValidation;
using domain::LanternixExport;

std::shared_ptr<spdlog::logger> import_service_log() {
    static const auto logger = common::logging::get("lanternix_lib::application::services::import_service");
    return logger;
}

constexpr std::string_view kPrompt = "prompt";
constexpr std::string_view kFlow = "flow";
constexpr std::string_view kAssistant = "assistant";

// The name as the entity constructors store it: clashes are looked up by it, so that a document
// name with blanks around it meets the local entity it would collide with.
std::string stored_name(std::string_view name) { return std::string(common::utf8::trim(name)); }

// The validation is the work of the sign-in it was made in, as the import is: once that has ended it
// stops where it stands and answers as cancelled.
AppResult<void> validation_may_go_on() {
    if (common::sign_in_ended()) return std::unexpected(ApplicationError(InfrastructureError::cancelled()));
    return {};
}

// An item that did not read is refused as the entity rules refuse a value: the field and why.
template <class Item>
AppResult<void> readable(const Item& item) {
    if (!item.defect) return {};
    return std::unexpected(ApplicationError(DomainError::invalid_input(item.defect->field, item.defect->reason)));
}

// A document that holds more assistants than a library may: refused whole, before any item is
// looked at.
std::string too_many_assistants(std::size_t held, std::size_t bound) {
    return fmt::format("The export holds {} assistants, more than a library may hold ({})", held, bound);
}

// An assistant that would take the library past its bound.
ApplicationError library_full(std::size_t bound) {
    return ApplicationError(
        DomainError::business_rule(fmt::format("the library holds {} assistants, the most it may hold", bound)));
}

constexpr std::array kResolutions{ConflictResolution::Skip, ConflictResolution::Rename, ConflictResolution::Overwrite};

// "Rename", "Rename or Overwrite", "Skip, Rename or Overwrite".
std::string listed(const std::vector<ConflictResolution>& resolutions) {
    std::string out;
    for (std::size_t i = 0; i < resolutions.size(); ++i) {
        if (i > 0) out += i + 1 == resolutions.size() ? " or " : ", ";
        out += domain::display_name(resolutions[i]);
    }
    return out;
}

// A name of a kind as the store compares names: the ASCII letters without regard to case.
std::string name_key(std::string_view kind, std::string_view name) {
    std::string out(kind);
    out += '\n';
    for (const char c : name) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

// The names in use as an import meets them: those of the library and those the import has stored
// on its way, compared as the store compares names.
class NamesInUse {
public:
    using Lookup = std::function<AppResult<bool>(std::string_view kind, const std::string& name)>;
    explicit NamesInUse(const Lookup& library) : library_(library) {}

    AppResult<bool> taken(std::string_view kind, const std::string& name) const {
        if (stored_.contains(name_key(kind, name))) return true;
        return library_(kind, name);
    }
    void store(std::string_view kind, std::string_view name) { stored_.insert(name_key(kind, name)); }

private:
    const Lookup& library_;
    std::set<std::string, std::less<>> stored_;
};

// Each text once, in the order of its first occurrence, with " (N times)" after one given N times:
// the validation's answer grows with the kinds of warning and the names in it, not with how many
// items share them.
std::vector<std::string> given_once(std::vector<std::string> texts, bool with_count) {
    std::map<std::string_view, std::size_t, std::less<>> seen;
    std::vector<std::size_t> counts;
    std::vector<std::size_t> firsts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto [at, added] = seen.try_emplace(texts[i], counts.size());
        if (added) {
            counts.push_back(1);
            firsts.push_back(i);
        } else {
            ++counts[at->second];
        }
    }
    std::vector<std::string> out;
    out.reserve(firsts.size());
    for (std::size_t k = 0; k < firsts.size(); ++k) {
        std::string text = std::move(texts[firsts[k]]);
        if (with_count && counts[k] > 1) text += fmt::format(" ({} times)", counts[k]);
        out.push_back(std::move(text));
    }
    return out;
}

// Where the search for a free "<name> (n)" of this name starts (see `ImportService::RenameStarts`).
int& rename_start(std::map<std::string, int, std::less<>>& starts, std::string_view kind, std::string_view name) {
    return starts.try_emplace(name_key(kind, name), 1).first->second;
}

// An entity replaced under Overwrite may stand for other names of the document (" P " stored as
// "P" replaces the "P" imported before it): those names now stand for its replacement, the entity
// the library holds under that name.
void stand_for(std::map<std::string, std::string, std::less<>>& map, const std::string& replaced,
               const std::string& replacement) {
    for (auto& [name, id] : map) {
        if (id == replaced) id = replacement;
    }
}

// The items of the document that the import and the validation look at.
std::vector<const domain::AssistantExportData*> assistants_of(const LanternixExport& document) {
    std::vector<const domain::AssistantExportData*> out;
    if (document.export_type == domain::ExportType::Library) {
        for (const auto& a : document.assistants) out.push_back(&a);
    } else if (document.assistant) {
        out.push_back(&*document.assistant);
    }
    return out;
}

}  // namespace

ImportService::ImportService(std::shared_ptr<domain::AssistantRepository> assistants,
                             std::shared_ptr<domain::PromptRepository> prompts,
                             std::shared_ptr<domain::FlowRepository> flows,
                             std::shared_ptr<domain::ConversationRepository> conversations,
                             std::size_t max_assistants)
    : assistants_(assistants),
      prompts_(prompts),
      flows_(flows),
      conversations_(std::move(conversations)),
      max_assistants_(max_assistants) {}

AppResult<LanternixExport> ImportService::parse_yaml(std::string_view content) {
    import_service_log()->info("Parsing YAML import content");
    // The reading is the work of the sign-in it was made in, as the import's items are: its end (a
    // sign-out, another account's sign-in, the quit) stops it where it stands.
    const std::shared_ptr<const common::SignIn> sign_in = common::current_sign_in();
    std::function<bool()> stopped;
    if (sign_in != nullptr) stopped = [&sign_in] { return sign_in->ended(); };
    auto document = domain::read_export_yaml(content, stopped);
    if (!document) {
        if (sign_in != nullptr && sign_in->ended()) {
            import_service_log()->info("The reading's sign-in has ended: the import's document is not read");
            return std::unexpected(ApplicationError(InfrastructureError::cancelled()));
        }
        import_service_log()->error("Failed to parse YAML: {}", document.error());
        return std::unexpected(ApplicationError::operation_failed("YAML parsing failed: " + document.error()));
    }
    return std::move(*document);
}

AppResult<std::optional<std::string>> ImportService::find_by_name(std::string_view name, std::string_view entity_type) {
    ++name_lookups_;
    if (entity_type == kPrompt) {
        auto found = lift(prompts_->get_prompt_by_name(name));
        if (!found) return std::unexpected(std::move(found).error());
        return *found ? std::optional<std::string>((*found)->id().as_str()) : std::nullopt;
    }
    if (entity_type == kFlow) {
        auto found = lift(flows_->get_flow_by_name(name));
        if (!found) return std::unexpected(std::move(found).error());
        return *found ? std::optional<std::string>((*found)->id().as_str()) : std::nullopt;
    }
    auto found = lift(assistants_->get_assistant_by_name(name));
    if (!found) return std::unexpected(std::move(found).error());
    return *found ? std::optional<std::string>((*found)->id().as_str()) : std::nullopt;
}

// ------------------------------------------------------------------------------------ validation

AppResult<ImportValidation> ImportService::validate_import(const LanternixExport& document, bool look_up_library) {
    import_service_log()->info("Validating import");
    ImportValidation v;
    if (document.lanternix_version != LanternixExport::kCurrentVersion) {
        v.warnings.push_back(fmt::format("Export version {} may not be fully compatible with current version {}",
                                         common::excerpt(document.lanternix_version),
                                         LanternixExport::kCurrentVersion));
    }
    if (document.export_type == domain::ExportType::Assistant && !document.assistant) {
        v.errors.emplace_back("Export type is 'assistant' but no assistant found");
    }
    if (const std::size_t held = assistants_of(document).size(); held > max_assistants_) {
        v.errors.push_back(too_many_assistants(held, max_assistants_));
        v.is_valid = false;
        import_service_log()->info("Validation complete: the document holds {} assistants, more than {}", held,
                                   max_assistants_);
        return v;
    }

    // Whether the library holds a name of a kind, each name looked up once (nobody signed in: no
    // library to clash with).
    std::map<std::string, bool, std::less<>> stored;
    const NameTaken in_library = [&](std::string_view kind, const std::string& name) -> AppResult<bool> {
        if (!look_up_library) return false;
        const std::string key = std::string(kind) + '\n' + name;
        if (auto known = stored.find(key); known != stored.end()) return known->second;
        auto found = find_by_name(name, kind);
        if (!found) return std::unexpected(std::move(found).error());
        stored.emplace(key, found->has_value());
        return found->has_value();
    };

    // A clash is recorded under the document's name as written.
    auto clash = [&](std::string_view name, std::string_view kind,
                     std::vector<std::string>& conflicts) -> AppResult<void> {
        if (auto going_on = validation_may_go_on(); !going_on) return going_on;
        ++name_lookups_;
        auto found = in_library(kind, stored_name(name));
        if (!found) return std::unexpected(std::move(found).error());
        if (*found) conflicts.emplace_back(name);
        return {};
    };
    const auto assistants = assistants_of(document);
    for (const auto& p : document.prompts) {
        if (auto r = clash(p.name, kPrompt, v.conflicts.prompts); !r) return std::unexpected(std::move(r).error());
    }
    for (const auto& f : document.flows) {
        if (auto r = clash(f.name, kFlow, v.conflicts.flows); !r) return std::unexpected(std::move(r).error());
    }
    for (const auto* a : assistants) {
        if (auto r = clash(a->name, kAssistant, v.conflicts.assistants); !r) {
            return std::unexpected(std::move(r).error());
        }
    }

    // What the import refuses under each resolution, the library holding what it holds now.
    std::size_t assistants_held = 0;
    if (look_up_library) {
        auto held = lift(assistants_->count());
        if (!held) return std::unexpected(std::move(held).error());
        assistants_held = *held;
    }
    std::array<std::vector<std::optional<std::string>>, kResolutions.size()> refusals;
    for (std::size_t r = 0; r < kResolutions.size(); ++r) {
        auto run = dry_run(document, kResolutions[r], in_library, assistants_held);
        if (!run) return std::unexpected(std::move(run).error());
        refusals[r] = std::move(*run);
    }

    // One warning for an item refused alike under every resolution; otherwise one per reason,
    // naming the resolutions it holds for.
    std::size_t index = 0;
    auto refused = [&](std::string_view kind, std::string_view name) {
        std::vector<std::pair<std::string, std::vector<ConflictResolution>>> reasons;
        for (std::size_t r = 0; r < kResolutions.size(); ++r) {
            const auto& reason = refusals[r][index];
            if (!reason) continue;
            auto same = std::find_if(reasons.begin(), reasons.end(), [&](const auto& e) { return e.first == *reason; });
            if (same == reasons.end()) same = reasons.insert(reasons.end(), {*reason, {}});
            same->second.push_back(kResolutions[r]);
        }
        ++index;
        if (reasons.size() == 1 && reasons.front().second.size() == kResolutions.size()) {
            v.warnings.push_back(
                fmt::format("{} '{}' cannot be imported: {}", kind, common::excerpt(name), reasons.front().first));
            return;
        }
        for (const auto& [reason, resolutions] : reasons) {
            v.warnings.push_back(fmt::format("{} '{}' cannot be imported with {}: {}", kind, common::excerpt(name),
                                             listed(resolutions), reason));
        }
    };
    for (const auto& p : document.prompts) {
        // Imported all the same, without versions: a note, not a refusal.
        if (p.versions.empty() && !p.defect) {
            v.warnings.push_back("Prompt '" + common::excerpt(p.name) + "' has no versions");
        }
        refused("Prompt", p.name);
    }
    for (const auto& f : document.flows) refused("Flow", f.name);
    for (const auto* a : assistants) refused("Assistant", a->name);

    v.warnings = given_once(std::move(v.warnings), true);
    for (auto* names : {&v.conflicts.assistants, &v.conflicts.prompts, &v.conflicts.flows}) {
        *names = given_once(std::move(*names), false);
    }
    v.is_valid = v.errors.empty();
    import_service_log()->info("Validation complete: valid={}, errors={}, conflicts={}", v.is_valid, v.errors.size(),
                               v.conflicts.assistants.size() + v.conflicts.prompts.size() + v.conflicts.flows.size());
    return v;
}

AppResult<std::vector<std::optional<std::string>>> ImportService::dry_run(const LanternixExport& document,
                                                                          ConflictResolution resolution,
                                                                          const NameTaken& in_library,
                                                                          std::size_t assistants_held) {
    NamesInUse names(in_library);
    // The items go through the import's own steps in its order: references find only the items
    // of the document that pass before them, so an item that refers to a refused one is refused
    // too, with the import's words. Which local entity a reference will find has no bearing on
    // the rules: a stand-in id takes its place, and a version number finds none (a step or an
    // assistant without its version is imported all the same).
    std::set<std::string, std::less<>> passing_prompts;
    std::set<std::string, std::less<>> passing_flows;
    const std::string stand_in = domain::LocalPromptId::generate().as_str();
    auto stand_in_for = [&](const std::set<std::string, std::less<>>& passing) {
        return [&passing, &stand_in](const std::string& name) -> std::optional<std::string> {
            if (passing.contains(name)) return stand_in;
            return std::nullopt;
        };
    };
    const References references{
        stand_in_for(passing_prompts), stand_in_for(passing_flows),
        [](const std::string&, std::uint32_t) -> AppResult<std::optional<std::string>> { return std::nullopt; }};

    // The clash step: the name to store the item under, none when Skip passes it by, or the
    // import's refusal when Rename finds no free name.
    struct Step {
        std::optional<std::string> name;
        std::optional<std::string> refusal;
        // The item adds an entity (it replaces none).
        bool adds = false;
    };

    RenameStarts rename_starts;
    auto clash = [&](std::string_view document_name, std::string_view kind) -> AppResult<Step> {
        std::string name = stored_name(document_name);
        ++name_lookups_;
        auto in_use = names.taken(kind, name);
        if (!in_use) return std::unexpected(std::move(in_use).error());
        if (!*in_use || resolution == ConflictResolution::Overwrite) return Step{std::move(name), std::nullopt, !*in_use};
        if (resolution == ConflictResolution::Skip) return Step{};
        int& start = rename_start(rename_starts, kind, name);
        for (; start <= kMaxRenameAttempts; ++start) {
            std::string candidate = fmt::format("{} ({})", name, start);
            ++name_lookups_;
            auto candidate_in_use = names.taken(kind, candidate);
            if (!candidate_in_use) return std::unexpected(std::move(candidate_in_use).error());
            if (!*candidate_in_use) return Step{std::move(candidate), std::nullopt, true};
        }
        const auto exhausted = ApplicationError::invalid_state(
            fmt::format("Could not generate unique name after {} attempts", kMaxRenameAttempts));
        return Step{std::nullopt, exhausted.display()};
    };
    std::vector<std::optional<std::string>> out;
    // Runs one item: the clash step, then `build` under the name found; a stored item's name is
    // marked as in use, and `passing` learns its document name.
    auto item = [&](std::string_view document_name, std::string_view kind, std::set<std::string, std::less<>>* passing,
                    auto build) -> AppResult<void> {
        if (auto going_on = validation_may_go_on(); !going_on) return going_on;
        auto step = clash(document_name, kind);
        if (!step) return std::unexpected(std::move(step).error());
        if (step->refusal) {
            out.push_back(std::move(step->refusal));
            return {};
        }
        if (step->name) {
            if (auto built = build(*step->name); !built) {
                out.emplace_back(built.error().display());
                return {};
            }
            if (kind == kAssistant && step->adds) {
                if (assistants_held >= max_assistants_) {
                    out.emplace_back(library_full(max_assistants_).display());
                    return {};
                }
                ++assistants_held;
            }
            names.store(kind, *step->name);
        }
        if (passing != nullptr) passing->emplace(document_name);
        out.emplace_back();
        return {};
    };
    for (const auto& p : document.prompts) {
        auto r = item(p.name, kPrompt, &passing_prompts, [&](const std::string& name) -> AppResult<void> {
            if (auto read = readable(p); !read) return read;
            if (auto built = build_prompt(name, p); !built) return std::unexpected(std::move(built).error());
            return {};
        });
        if (!r) return std::unexpected(std::move(r).error());
    }
    for (const auto& f : document.flows) {
        auto r = item(f.name, kFlow, &passing_flows, [&](const std::string& name) -> AppResult<void> {
            if (auto read = readable(f); !read) return read;
            auto steps = flow_steps(f, references);
            if (!steps) return std::unexpected(std::move(steps).error());
            if (auto built = build_flow(name, f, std::move(*steps)); !built) {
                return std::unexpected(std::move(built).error());
            }
            return {};
        });
        if (!r) return std::unexpected(std::move(r).error());
    }
    for (const auto* a : assistants_of(document)) {
        auto r = item(a->name, kAssistant, nullptr, [&](const std::string& name) -> AppResult<void> {
            if (auto read = readable(*a); !read) return read;
            auto links = assistant_links(*a, references);
            if (!links) return std::unexpected(std::move(links).error());
            if (auto built = build_assistant(name, *a, std::move(*links)); !built) {
                return std::unexpected(std::move(built).error());
            }
            return {};
        });
        if (!r) return std::unexpected(std::move(r).error());
    }
    return out;
}

// ------------------------------------------------------------------------------------- execution

ImportResult ImportService::execute_import(const LanternixExport& document, ConflictResolution resolution) {
    import_service_log()->info("Executing import with resolution: {}", domain::display_name(resolution));
    ImportResult result;
    prompt_map_.clear();
    flow_map_.clear();
    versions_.clear();
    rename_starts_.clear();

    // The whole import is one transaction of the library's database, each item a savepoint in it:
    // an item that fails leaves nothing behind, the batch costs one commit, and an import that
    // ends half-way (the process killed) leaves the library as it was. (Stores on separate files
    // would each have a batch of their own, committed one after the other.)
    std::vector<std::shared_ptr<domain::WriteBatch>> batches;
    auto join = [&](DomainResult<std::shared_ptr<domain::WriteBatch>> batch) -> AppResult<void> {
        if (!batch) return std::unexpected(ApplicationError(std::move(batch).error()));
        if (*batch && std::find(batches.begin(), batches.end(), *batch) == batches.end()) {
            batches.push_back(std::move(*batch));
        }
        return {};
    };
    // The import is the work of the sign-in it was made in: once that has ended it stops where it
    // stands, and what it wrote goes with its transaction.
    const auto& sign_in = common::current_sign_in();
    const auto cancelled = [&] {
        import_service_log()->info("The import's sign-in has ended: the import is cancelled and nothing of it stays");
        ImportResult stopped;
        stopped.success = false;
        stopped.cancelled = true;
        stopped.errors.push_back("Request cancelled");
        return stopped;
    };
    if (const std::size_t held = assistants_of(document).size(); held > max_assistants_) {
        import_service_log()->error("Import refused: the document holds {} assistants, more than {}", held,
                                    max_assistants_);
        result.errors.push_back("Failed to import: " + too_many_assistants(held, max_assistants_));
        result.success = false;
        return result;
    }
    AppResult<void> begun = join(prompts_->write_batch());
    if (begun) begun = join(flows_->write_batch());
    if (begun) begun = join(assistants_->write_batch());
    if (begun) {
        // Counted inside the import's transaction: no other write of the library comes between.
        auto held = lift(assistants_->count());
        if (held) {
            assistants_held_ = *held;
        } else {
            begun = std::unexpected(std::move(held).error());
        }
    }
    if (common::sign_in_ended()) return cancelled();
    if (!begun) {
        import_service_log()->error("Import could not begin: {}", begun.error().display());
        result.errors.push_back("Failed to import: " + begun.error().display());
        result.success = false;
        return result;
    }
    // Runs one item's import in its own savepoint, kept when it succeeds and undone when it fails.
    auto item = [&](auto&& import_one) -> AppResult<Imported> {
        for (const auto& batch : batches) {
            if (auto r = batch->begin_item(); !r) return std::unexpected(ApplicationError(std::move(r).error()));
        }
        auto imported = import_one();
        for (const auto& batch : batches) {
            auto ended = batch->end_item(imported.has_value());
            if (!ended && imported) imported = std::unexpected(ApplicationError(std::move(ended).error()));
        }
        return imported;
    };
    // Assistants replaced under Overwrite, by id and name: their conversations are locked once the
    // replacement is permanent.
    std::vector<std::pair<std::string, std::string>> replaced_assistants;

    // A skip or a rename counts once the item stands: an item refused after its clash was settled
    // is an error only.
    auto settled = [&result](Imported& imported) {
        if (imported.skipped) ++result.skipped;
        if (imported.renamed) result.renamed.push_back(std::move(*imported.renamed));
    };
    for (const auto& p : document.prompts) {
        if (common::sign_in_ended()) return cancelled();
        auto imported = item([&] { return import_prompt(p, resolution); });
        if (!imported) {
            result.errors.push_back("Failed to import prompt '" + common::excerpt(p.name) +
                                    "': " + imported.error().display());
            continue;
        }
        settled(*imported);
        if (imported->replaced_id) stand_for(prompt_map_, *imported->replaced_id, imported->id);
        prompt_map_.insert_or_assign(p.name, imported->id);
        if (imported->created) ++result.prompts_imported;
    }
    for (const auto& f : document.flows) {
        if (common::sign_in_ended()) return cancelled();
        auto imported = item([&] { return import_flow(f, resolution); });
        if (!imported) {
            result.errors.push_back("Failed to import flow '" + common::excerpt(f.name) +
                                    "': " + imported.error().display());
            continue;
        }
        settled(*imported);
        if (imported->replaced_id) stand_for(flow_map_, *imported->replaced_id, imported->id);
        flow_map_.insert_or_assign(f.name, imported->id);
        if (imported->created) ++result.flows_imported;
    }
    for (const auto* a : assistants_of(document)) {
        if (common::sign_in_ended()) return cancelled();
        auto imported = item([&] { return import_assistant(*a, resolution); });
        if (!imported) {
            result.errors.push_back("Failed to import assistant '" + common::excerpt(a->name) +
                                    "': " + imported.error().display());
            continue;
        }
        settled(*imported);
        if (imported->created) ++result.assistants_imported;
        if (imported->replaced) replaced_assistants.push_back(std::move(*imported->replaced));
    }

    // The commit stands before the sign-in's end or does not happen: the end waits for a commit
    // under way, and no commit starts after it.
    std::optional<std::shared_lock<std::shared_mutex>> last_step;
    if (sign_in != nullptr) {
        last_step = sign_in->hold_end();
        if (!last_step) return cancelled();
    }
    for (const auto& batch : batches) {
        if (auto committed = batch->commit(); !committed) {
            // Nothing of the import stands: no item counts, and the failure is the import's.
            import_service_log()->error("Import could not be committed: {}", committed.error().display());
            ImportResult undone;
            undone.errors = std::move(result.errors);
            undone.errors.push_back("Failed to import: " + ApplicationError(std::move(committed).error()).display());
            undone.success = false;
            return undone;
        }
    }
    last_step.reset();
    lock_conversations_of(replaced_assistants);

    result.success = result.errors.empty();
    import_service_log()->info(
        "Import complete: {} assistants, {} prompts, {} flows, {} skipped, {} renamed, {} errors",
        result.assistants_imported, result.prompts_imported, result.flows_imported, result.skipped,
        result.renamed.size(), result.errors.size());
    return result;
}

AppResult<ImportService::Target> ImportService::resolve_clash(std::string_view document_name,
                                                              std::string_view entity_type,
                                                              ConflictResolution resolution) {
    const std::string name = stored_name(document_name);
    auto existing = find_by_name(name, entity_type);
    if (!existing) return std::unexpected(std::move(existing).error());
    if (!*existing) return Target{std::nullopt, name, std::nullopt};
    switch (resolution) {
        case ConflictResolution::Skip: return Target{std::move(*existing), name, std::nullopt};
        case ConflictResolution::Rename: {
            auto fresh = generate_unique_name(name, entity_type);
            if (!fresh) return std::unexpected(std::move(fresh).error());
            domain::RenamedEntity renamed{std::string(entity_type), std::string(document_name), *fresh};
            return Target{std::nullopt, std::move(*fresh), std::nullopt, std::move(renamed)};
        }
        case ConflictResolution::Overwrite: return Target{std::nullopt, name, std::move(*existing)};
    }
    return Target{std::nullopt, name, std::nullopt};
}

AppResult<std::string> ImportService::generate_unique_name(std::string_view base, std::string_view entity_type) {
    int& start = rename_start(rename_starts_, entity_type, base);
    for (; start <= kMaxRenameAttempts; ++start) {
        std::string candidate = fmt::format("{} ({})", base, start);
        auto taken = find_by_name(candidate, entity_type);
        if (!taken) return std::unexpected(std::move(taken).error());
        if (!*taken) return candidate;
    }
    return std::unexpected(ApplicationError::invalid_state(
        fmt::format("Could not generate unique name after {} attempts", kMaxRenameAttempts)));
}

AppResult<std::optional<std::string>> ImportService::version_id_of(const std::string& prompt_id, std::uint32_t number) {
    auto known = versions_.find(prompt_id);
    if (known == versions_.end()) {
        auto stored = lift(prompts_->get_versions(domain::LocalPromptId(prompt_id)));
        if (!stored) return std::unexpected(std::move(stored).error());
        PromptVersionNumbers numbers;
        for (const auto& v : *stored) numbers.emplace_back(v.version_number(), v.id().as_str());
        known = versions_.emplace(prompt_id, std::move(numbers)).first;
    }
    for (const auto& [n, id] : known->second) {
        if (n == number) return std::optional<std::string>(id);
    }
    return std::optional<std::string>{};
}

AppResult<ImportService::Imported> ImportService::import_prompt(const domain::PromptExportData& prompt,
                                                                ConflictResolution resolution) {
    auto target = resolve_clash(prompt.name, kPrompt, resolution);
    if (!target) return std::unexpected(std::move(target).error());
    if (target->skip_to) return Imported{std::move(*target->skip_to), false, std::nullopt, std::nullopt, true};
    if (auto read = readable(prompt); !read) return std::unexpected(std::move(read).error());

    auto built = build_prompt(target->name, prompt);
    if (!built) return std::unexpected(std::move(built).error());
    std::optional<domain::LocalPromptId> replaces;
    if (target->replaces) replaces = domain::LocalPromptId(*target->replaces);
    if (auto stored = lift(prompts_->replace_prompt(replaces, built->prompt, built->versions)); !stored) {
        return std::unexpected(std::move(stored).error());
    }
    // The versions just written, for the assistants and flows that name them: not read back.
    PromptVersionNumbers numbers;
    numbers.reserve(built->versions.size());
    for (const auto& v : built->versions) numbers.emplace_back(v.version_number(), v.id().as_str());
    versions_.insert_or_assign(built->prompt.id().as_str(), std::move(numbers));
    Imported imported{built->prompt.id().as_str(), true, std::nullopt, std::move(target->replaces)};
    imported.renamed = std::move(target->renamed);
    return imported;
}

AppResult<ImportService::Imported> ImportService::import_flow(const domain::FlowExportData& flow,
                                                              ConflictResolution resolution) {
    auto target = resolve_clash(flow.name, kFlow, resolution);
    if (!target) return std::unexpected(std::move(target).error());
    if (target->skip_to) return Imported{std::move(*target->skip_to), false, std::nullopt, std::nullopt, true};
    if (auto read = readable(flow); !read) return std::unexpected(std::move(read).error());

    auto steps = flow_steps(flow, import_references());
    if (!steps) return std::unexpected(std::move(steps).error());
    auto built = build_flow(target->name, flow, std::move(*steps));
    if (!built) return std::unexpected(std::move(built).error());
    std::optional<domain::FlowId> replaces;
    if (target->replaces) replaces = domain::FlowId(*target->replaces);
    if (auto stored = lift(flows_->replace_flow(replaces, *built)); !stored) {
        return std::unexpected(std::move(stored).error());
    }
    Imported imported{built->id().as_str(), true, std::nullopt, std::move(target->replaces)};
    imported.renamed = std::move(target->renamed);
    return imported;
}

AppResult<ImportService::Imported> ImportService::import_assistant(const domain::AssistantExportData& a,
                                                                   ConflictResolution resolution) {
    auto target = resolve_clash(a.name, kAssistant, resolution);
    if (!target) return std::unexpected(std::move(target).error());
    if (target->skip_to) return Imported{std::move(*target->skip_to), false, std::nullopt, std::nullopt, true};
    if (auto read = readable(a); !read) return std::unexpected(std::move(read).error());

    auto links = assistant_links(a, import_references());
    if (!links) return std::unexpected(std::move(links).error());
    auto built = build_assistant(target->name, a, std::move(*links));
    if (!built) return std::unexpected(std::move(built).error());
    const domain::Assistant& assistant = *built;

    Imported imported{assistant.id().as_str(), true, std::nullopt};
    imported.renamed = std::move(target->renamed);
    std::optional<domain::LocalAssistantId> replaces;
    if (target->replaces) {
        replaces = domain::LocalAssistantId(*target->replaces);
        auto loaded = lift(assistants_->get_assistant(*replaces));
        if (!loaded) return std::unexpected(std::move(loaded).error());
        imported.replaced.emplace(*target->replaces, *loaded ? (*loaded)->name() : stored_name(a.name));
    } else if (assistants_held_ >= max_assistants_) {
        return std::unexpected(library_full(max_assistants_));
    }
    if (auto stored = lift(assistants_->replace_assistant(replaces, assistant)); !stored) {
        return std::unexpected(std::move(stored).error());
    }
    if (!replaces) ++assistants_held_;
    return imported;
}

// As a deletion does: the conversations of each replaced assistant are locked, naming it. The
// replacement stands already, so a conversation that cannot be locked is only logged.
void ImportService::lock_conversations_of(const std::vector<std::pair<std::string, std::string>>& replaced) {
    if (replaced.empty()) return;
    const std::map<std::string, std::string, std::less<>> names(replaced.begin(), replaced.end());
    auto all = conversations_->find_all();
    if (!all) {
        import_service_log()->warn("Failed to lock the conversations of replaced assistants: {}",
                                   all.error().display());
        return;
    }
    std::map<std::string, std::uint32_t, std::less<>> locked;
    for (auto& conversation : *all) {
        if (!conversation.assistant_id) continue;
        auto name = names.find(*conversation.assistant_id);
        if (name == names.end()) continue;
        conversation.lock_for_deleted_assistant(name->second);
        if (auto saved = conversations_->save(conversation); !saved) {
            import_service_log()->warn("Failed to lock conversation {} of replaced assistant '{}': {}", conversation.id,
                                       name->second, saved.error().display());
            continue;
        }
        ++locked[name->second];
    }
    for (const auto& [name, count] : locked) {
        import_service_log()->info("Locked {} conversation(s) for deleted assistant '{}'", count, name);
    }
}

// ---------------------------------------------------------------------------------- item rules

AppResult<ImportService::BuiltPrompt> ImportService::build_prompt(std::string_view name,
                                                                  const domain::PromptExportData& prompt) {
    auto built = lift(domain::Prompt::create(name, prompt.description));
    if (!built) return std::unexpected(std::move(built).error());
    BuiltPrompt out{std::move(*built), {}};
    out.versions.reserve(prompt.versions.size());
    // A prompt numbers its versions once each: a repeated number is refused here, in the words of
    // the rules, rather than by the store's unique key.
    std::set<std::uint32_t> numbers;
    for (const auto& v : prompt.versions) {
        if (!numbers.insert(v.version_number).second) {
            return std::unexpected(ApplicationError(DomainError::invalid_input(
                "versions", fmt::format("version number {} occurs more than once", v.version_number))));
        }
        auto version = lift(domain::PromptVersion::create(out.prompt.id(), v.version_number, v.content));
        if (!version) return std::unexpected(std::move(version).error());
        out.versions.push_back(std::move(*version));
    }
    return out;
}

ImportService::References ImportService::import_references() {
    auto mapped = [](const std::map<std::string, std::string, std::less<>>& map) {
        return [&map](const std::string& name) -> std::optional<std::string> {
            auto found = map.find(name);
            if (found == map.end()) return std::nullopt;
            return found->second;
        };
    };
    return References{mapped(prompt_map_), mapped(flow_map_),
                      [this](const std::string& prompt_id, std::uint32_t number) {
                          return version_id_of(prompt_id, number);
                      }};
}

AppResult<std::vector<domain::FlowStep>> ImportService::flow_steps(const domain::FlowExportData& flow,
                                                                   const References& references) {
    std::vector<domain::FlowStep> steps;
    steps.reserve(flow.steps.size());
    for (const auto& step : flow.steps) {
        auto prompt_id = references.prompt(step.prompt_name);
        if (!prompt_id) {
            return std::unexpected(
                ApplicationError::not_found("Prompt '" + common::excerpt(step.prompt_name) + "' not found in import"));
        }
        std::optional<std::string> version_id;
        if (step.version_number) {
            auto found = references.version(*prompt_id, *step.version_number);
            if (!found) return std::unexpected(std::move(found).error());
            version_id = std::move(*found);
        }
        steps.push_back(domain::FlowStep{step.order, std::move(*prompt_id), std::move(version_id)});
    }
    return steps;
}

// At most one link is used: a prompt the assistant names wins over its flow.
AppResult<ImportService::AssistantLinks> ImportService::assistant_links(const domain::AssistantExportData& a,
                                                                        const References& references) {
    AssistantLinks links;
    if (a.prompt_name) {
        auto prompt_id = references.prompt(*a.prompt_name);
        if (!prompt_id) {
            return std::unexpected(
                ApplicationError::not_found("Prompt '" + common::excerpt(*a.prompt_name) + "' not found in import"));
        }
        if (a.prompt_version_number) {
            auto found = references.version(*prompt_id, *a.prompt_version_number);
            if (!found) return std::unexpected(std::move(found).error());
            if (*found) links.version_id = domain::VersionId(**found);
        }
        links.prompt_id = domain::LocalPromptId(std::move(*prompt_id));
    } else if (a.flow_name) {
        auto flow_id = references.flow(*a.flow_name);
        if (!flow_id) {
            return std::unexpected(
                ApplicationError::not_found("Flow '" + common::excerpt(*a.flow_name) + "' not found in import"));
        }
        links.flow_id = domain::FlowId(std::move(*flow_id));
    }
    return links;
}

AppResult<domain::PromptFlow> ImportService::build_flow(std::string_view name, const domain::FlowExportData& flow,
                                                        std::vector<domain::FlowStep> steps) {
    return lift(domain::PromptFlow::create(name, flow.description, std::move(steps)));
}

// The setters run in this order and only for the members the document gives.
AppResult<domain::Assistant> ImportService::build_assistant(std::string_view name, const domain::AssistantExportData& a,
                                                            AssistantLinks links) {
    auto built = lift(domain::Assistant::create(name, a.description, std::move(links.prompt_id),
                                                std::move(links.version_id), std::move(links.flow_id)));
    if (!built) return std::unexpected(std::move(built).error());
    domain::Assistant assistant = std::move(*built);
    if (auto refused = domain::Assistant::check_model(a.model)) {
        return std::unexpected(ApplicationError(std::move(*refused)));
    }
    if (a.model) assistant = std::move(assistant).set_model(a.model);
    if (a.system_prompt) {
        auto changed = lift(std::move(assistant).set_system_prompt(a.system_prompt));
        if (!changed) return std::unexpected(std::move(changed).error());
        assistant = std::move(*changed);
    }
    if (a.temperature) {
        auto changed = lift(std::move(assistant).set_temperature(a.temperature));
        if (!changed) return std::unexpected(std::move(changed).error());
        assistant = std::move(*changed);
    }
    if (a.max_tokens) {
        auto changed = lift(std::move(assistant).set_max_tokens(a.max_tokens));
        if (!changed) return std::unexpected(std::move(changed).error());
        assistant = std::move(*changed);
    }
    if (a.is_favorite) assistant = std::move(assistant).set_favorite(true);
    return assistant;
}

}  // namespace lanternix::application
