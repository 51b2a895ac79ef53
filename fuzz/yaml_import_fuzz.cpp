// Fuzz harness of the import of export documents. For each input it checks that
//   - reading it never crashes; a document it reads, written again and read back, is the same
//     document (without its items that did not read, which have nothing exact to write);
//   - importing the document into an empty library under Rename, then again under Overwrite,
//     leaves no item half imported: every stored prompt holds exactly the versions of a prompt of
//     the document of its name, every flow as many steps as a flow of the document of its name,
//     every assistant the kind of link an assistant of its name asks for, to an entity that exists;
//     and after the first import the library holds exactly the items the result counts;
//   - the validation names exactly the items each import refuses, with the same reasons: the
//     first import under Rename, checked against the empty library, and the second under
//     Overwrite, checked against the library the first one left.
// The library is one set of stores on a temporary directory (in memory where /dev/shm exists),
// emptied before each input. Logs show errors only, unless SPDLOG_LEVEL is set.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "application/services/import_service.hpp"
#include "common/utf8.hpp"
#include "domain/entities/export.hpp"
#include "fuzz.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_flow_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"
#include "infrastructure/storage/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lanternix;
namespace repos = infrastructure::repositories;
namespace storage = infrastructure::storage;

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "yaml_import_fuzz: %s\ninput (%zu bytes): ", what, input.size());
    for (const unsigned char c : input) std::fprintf(stderr, "%02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

template <class T, class E>
T need(std::expected<T, E> r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "yaml_import_fuzz: %s: %s\n", what, r.error().display().c_str());
        std::abort();
    }
    return std::move(*r);
}

struct Library {
    fs::path dir;
    std::shared_ptr<repos::SqlitePromptRepository> prompts;
    std::shared_ptr<repos::SqliteFlowRepository> flows;
    std::shared_ptr<repos::SqliteAssistantRepository> assistants;
    std::shared_ptr<storage::FileConversationRepository> conversations;

    Library() {
        // The stores and the import log every step at info; a run shows only their faults unless
        // SPDLOG_LEVEL asks for more.
        ::setenv("SPDLOG_LEVEL", "error", 0);
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string templ = (base / "lanternix-fuzz-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        dir = templ;
        prompts = need(repos::SqlitePromptRepository::with_user_dir(dir), "prompt store");
        flows = need(repos::SqliteFlowRepository::with_user_dir(dir), "flow store");
        assistants = need(repos::SqliteAssistantRepository::with_user_dir(dir), "assistant store");
        conversations = std::make_shared<storage::FileConversationRepository>(
            need(storage::FileConversationRepository::create(dir / "conversations"), "conversation store"));
        std::atexit([] { remove(); });
    }

    static void remove();

    void clear() const {
        auto c = storage::Connection::open(prompts->db_path());
        if (!c || !c->execute_batch("DELETE FROM assistants; DELETE FROM flow_steps; DELETE FROM prompt_flows; "
                                    "DELETE FROM prompt_versions; DELETE FROM prompts;")) {
            std::fprintf(stderr, "yaml_import_fuzz: could not empty the library\n");
            std::abort();
        }
    }

    application::ImportService importer() const {
        return application::ImportService(assistants, prompts, flows, conversations);
    }
};

Library& library() {
    static Library l;
    return l;
}

void Library::remove() {
    std::error_code ec;
    fs::remove_all(library().dir, ec);
}

// A document equal to itself also where a temperature is not a number.
domain::LanternixExport comparable(domain::LanternixExport doc) {
    auto fix = [](domain::AssistantExportData& a) {
        if (a.temperature && std::isnan(*a.temperature)) a.temperature = -1.0;
    };
    if (doc.assistant) fix(*doc.assistant);
    for (auto& a : doc.assistants) fix(a);
    return doc;
}

// The document without the items that did not read.
domain::LanternixExport readable(domain::LanternixExport doc) {
    auto drop = [](auto& items) { std::erase_if(items, [](const auto& item) { return item.defect.has_value(); }); };
    if (doc.assistant && doc.assistant->defect) doc.assistant.reset();
    drop(doc.assistants);
    drop(doc.prompts);
    drop(doc.flows);
    return doc;
}

// The names a document item may be stored under: its trimmed name, or a name a rename gave it.
class Names {
public:
    Names(const domain::ImportResult& first, const domain::ImportResult& second) {
        for (const auto* r : {&first, &second}) {
            for (const auto& e : r->renamed) renamed_[e.entity_type + "\n" + e.new_name].insert(e.original_name);
        }
    }
    // The document names that may stand behind a stored name of this kind.
    std::set<std::string> originals(std::string_view kind, const std::string& stored) const {
        std::set<std::string> out;
        if (auto it = renamed_.find(std::string(kind) + "\n" + stored); it != renamed_.end()) out = it->second;
        return out;
    }
    static bool same_name(const std::string& document_name, const std::string& stored) {
        return std::string(common::utf8::trim(document_name)) == stored;
    }

private:
    std::map<std::string, std::set<std::string>> renamed_;
};

template <class Item>
std::vector<const Item*> candidates(const std::vector<Item>& items, const Names& names, std::string_view kind,
                                    const std::string& stored) {
    const auto renamed = names.originals(kind, stored);
    std::vector<const Item*> out;
    for (const auto& item : items) {
        if (Names::same_name(item.name, stored) || renamed.count(item.name) > 0) out.push_back(&item);
    }
    return out;
}

// "<kind> '<name>': <reason>" of an item the validation warns the import under `resolution` will
// refuse ("cannot be imported: ", or "cannot be imported with <resolutions>: " naming it), or of
// one the import failed; empty for any other text.
std::string refused_item(const std::string& text, bool warning, std::string_view resolution) {
    if (warning) {
        static constexpr std::string_view kWarned = "' cannot be imported";
        const auto at = text.find(kWarned);
        if (at == std::string::npos || text.empty()) return {};
        std::size_t reason = at + kWarned.size();
        if (text.compare(reason, 2, ": ") == 0) {
            reason += 2;
        } else {
            static constexpr std::string_view kWith = " with ";
            if (text.compare(reason, kWith.size(), kWith) != 0) return {};
            const auto colon = text.find(": ", reason);
            if (colon == std::string::npos) return {};
            if (text.substr(reason + kWith.size(), colon - reason - kWith.size()).find(resolution) ==
                std::string::npos) {
                return {};
            }
            reason = colon + 2;
        }
        std::string out = text.substr(0, at) + "': " + text.substr(reason);
        out[0] = static_cast<char>(out[0] - 'A' + 'a');
        return out;
    }
    static constexpr std::string_view kFailed = "Failed to import ";
    if (text.rfind(kFailed, 0) != 0 || text.size() == kFailed.size() || text[kFailed.size()] == ':') return {};
    return text.substr(kFailed.size());
}

void check_agreement(const domain::ImportValidation& validation, const domain::ImportResult& result,
                     domain::ConflictResolution resolution, std::string_view input) {
    const std::string_view name = domain::display_name(resolution);
    std::multiset<std::string> warned;
    for (const auto& w : validation.warnings) {
        // A text that several items share is given once, with " (N times)" after it.
        std::string text = w;
        std::size_t times = 1;
        if (const auto open = text.rfind(" ("); open != std::string::npos && text.ends_with(" times)")) {
            const std::string count = text.substr(open + 2, text.size() - open - 2 - 7);
            if (!count.empty() && count.find_first_not_of("0123456789") == std::string::npos) {
                times = std::stoul(count);
                text.resize(open);
            }
        }
        if (auto item = refused_item(text, true, name); !item.empty()) {
            for (std::size_t i = 0; i < times; ++i) warned.insert(item);
        }
    }
    std::multiset<std::string> refused;
    for (const auto& e : result.errors) {
        if (auto item = refused_item(e, false, name); !item.empty()) refused.insert(std::move(item));
    }
    if (warned != refused) {
        // What each said, for the one who reads the failure.
        for (const auto& w : validation.warnings) std::fprintf(stderr, "W %s\n", w.c_str());
        for (const auto& e : result.errors) std::fprintf(stderr, "E %s\n", e.c_str());
        fail("the validation and the import differ on the items refused", input);
    }
}

// `fresh`: the library held nothing before the import, so every link must also be the one the
// document asks for (an Overwrite may leave older items whose prompt was replaced without links).
void check_library(const domain::LanternixExport& doc, const Names& names, bool fresh, std::string_view input) {
    auto& lib = library();
    const auto prompts = need(lib.prompts->list_prompts(), "list prompts");
    std::map<std::string, std::string> prompt_names;
    for (const auto& p : prompts) {
        prompt_names[p.id().as_str()] = p.name();
        auto versions = need(lib.prompts->get_versions(p.id()), "versions");
        std::map<std::uint32_t, std::string> stored;
        for (const auto& v : versions) stored[v.version_number()] = v.content();
        bool matched = false;
        for (const auto* d : candidates(doc.prompts, names, "prompt", p.name())) {
            std::map<std::uint32_t, std::string> wanted;
            for (const auto& v : d->versions) wanted[v.version_number] = v.content;
            if (wanted == stored && wanted.size() == d->versions.size()) matched = true;
        }
        if (!matched) fail("a stored prompt is not a whole prompt of the document", input);
    }
    std::map<std::string, std::string> flow_names;
    for (const auto& f : need(lib.flows->list_flows(), "list flows")) {
        flow_names[f.id().as_str()] = f.name();
        bool matched = false;
        for (const auto* d : candidates(doc.flows, names, "flow", f.name())) {
            if (d->steps.size() == f.steps().size()) matched = true;
        }
        if (!matched) fail("a stored flow is not a whole flow of the document", input);
        for (const auto& step : f.steps()) {
            if (fresh && prompt_names.count(step.prompt_id) == 0) {
                fail("a flow step names a prompt that is not stored", input);
            }
        }
    }
    std::vector<domain::AssistantExportData> listed = doc.assistants;
    if (doc.export_type == domain::ExportType::Assistant) {
        listed.clear();
        if (doc.assistant) listed.push_back(*doc.assistant);
    }
    for (const auto& a : need(lib.assistants->list_assistants(), "list assistants")) {
        if (a.prompt_id() && prompt_names.count(a.prompt_id()->as_str()) == 0) {
            fail("an assistant is linked to a prompt that is not stored", input);
        }
        if (a.flow_id() && flow_names.count(a.flow_id()->as_str()) == 0) {
            fail("an assistant is linked to a flow that is not stored", input);
        }
        bool matched = false;
        for (const auto* d : candidates(listed, names, "assistant", a.name())) {
            const bool wants_prompt = d->prompt_name.has_value();
            const bool wants_flow = !wants_prompt && d->flow_name.has_value();
            if (!fresh || (wants_prompt == a.prompt_id().has_value() && wants_flow == a.flow_id().has_value())) {
                matched = true;
            }
        }
        if (!matched) fail("a stored assistant is not a whole assistant of the document", input);
    }
}

}  // namespace

extern "C" int lanternix_fuzz_one(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto& lib = library();  // first, so that its log level holds from the first line

    auto doc = domain::read_export_yaml(text);
    if (!doc) return 0;

    // What was read, written and read again.
    const auto clean = readable(*doc);
    auto written = domain::write_export_yaml(clean);
    if (!written) fail("a document that was read cannot be written", text);
    auto again = domain::read_export_yaml(*written);
    if (!again) fail("a written document does not read", text);
    if (comparable(*again) != comparable(clean)) fail("a document changed on its way out and back", text);

    lib.clear();
    auto importer = lib.importer();
    const auto validation = need(importer.validate_import(*doc, false), "validate");
    const auto first = importer.execute_import(*doc, domain::ConflictResolution::Rename);
    check_agreement(validation, first, domain::ConflictResolution::Rename, text);
    const auto count = [](auto r) { return r ? r->size() : std::size_t{0}; };
    if (count(lib.prompts->list_prompts()) != first.prompts_imported ||
        count(lib.flows->list_flows()) != first.flows_imported ||
        count(lib.assistants->list_assistants()) != first.assistants_imported) {
        fail("the library does not hold what the import counts", text);
    }
    check_library(*doc, Names(first, first), true, text);
    const auto clashing = need(lib.importer().validate_import(*doc, true), "validate again");
    const auto second = lib.importer().execute_import(*doc, domain::ConflictResolution::Overwrite);
    check_agreement(clashing, second, domain::ConflictResolution::Overwrite, text);
    check_library(*doc, Names(first, second), false, text);
    return 0;
}
