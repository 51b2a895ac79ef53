// The default operations of the library and settings repositories, against small in-memory stores.
#include <gtest/gtest.h>

#include "common/ids.hpp"
#include "domain/repositories/assistant_repository.hpp"
#include "domain/repositories/flow_repository.hpp"
#include "domain/repositories/prompt_repository.hpp"
#include "domain/repositories/settings_repository.hpp"
#include "domain/repositories/test_case_repository.hpp"
#include "fakes/test_time.hpp"

namespace lanternix::domain {
namespace {

using namespace std::chrono_literals;

using ::lanternix::fakes::at;

// Assertions compare the whole error with a second call of this helper, so the message has to stay
// the same on both sides; a default that wrapped or replaced the error would no longer match.
DomainError storage_error() { return DomainError::business_rule("Storage error: SQLite error: disk I/O error"); }

// ------------------------------------------------------------------------------------------ settings

// The settings row in memory. Every single-value write stamps the time and takes a new random hash,
// and is recorded in `writes`; `fail_on` names a write that fails.
class MemorySettings : public SettingsRepository {
public:
    // Public so that tests can prepare and inspect state directly. Setting a field here goes round
    // `write`, so nothing is recorded in `writes` and the time and hash stay as they are.
    Settings row;
    // Holds the names of successful writes in call order. A write refused through `fail_on` leaves
    // no entry, so the list shows exactly what reached the row.
    std::vector<std::string> writes;
    // Must be the exact method name, such as "save_system_prompt"; a misspelt name matches nothing
    // and every write succeeds.
    std::string fail_on;

    // Starts from a fixed time and a hash that is not a UUID, so a changed stamp is easy to tell
    // from the starting one.
    MemorySettings() {
        row.updated_at = at("2024-01-01T00:00:00Z");
        row.change_hash = "initial";
    }

    DomainResult<void> save_assistant_id(const AssistantId& id) override {
        // The lambda captures `id` by reference, which is fine because `write` runs it before
        // returning and does not keep it. The same holds for the other savers.
        return write("save_assistant_id", [&] { row.assistant_id = id; });
    }
    DomainResult<std::optional<AssistantId>> get_assistant_id() override { return row.assistant_id; }
    DomainResult<void> delete_assistant_id() override {
        return write("delete_assistant_id", [&] { row.assistant_id.reset(); });
    }
    DomainResult<void> save_prompt_id(const PromptId& id) override {
        return write("save_prompt_id", [&] { row.prompt_id = id; });
    }
    DomainResult<std::optional<PromptId>> get_prompt_id() override { return row.prompt_id; }
    DomainResult<void> delete_prompt_id() override {
        return write("delete_prompt_id", [&] { row.prompt_id.reset(); });
    }
    DomainResult<void> save_system_prompt(std::string_view text) override {
        // The view may point at text that ends with the caller's expression, so the row takes its
        // own copy inside the lambda, and only if the write is not refused.
        return write("save_system_prompt", [&] { row.system_prompt = std::string(text); });
    }
    DomainResult<std::optional<std::string>> get_system_prompt() override { return row.system_prompt; }
    DomainResult<void> delete_system_prompt() override {
        return write("delete_system_prompt", [&] { row.system_prompt.reset(); });
    }
    DomainResult<void> save_temperature(Temperature t) override {
        return write("save_temperature", [&] { row.temperature = t; });
    }
    DomainResult<std::optional<Temperature>> get_temperature() override { return row.temperature; }
    DomainResult<void> delete_temperature() override {
        return write("delete_temperature", [&] { row.temperature.reset(); });
    }
    DomainResult<void> save_max_tokens(MaxTokens m) override {
        return write("save_max_tokens", [&] { row.max_tokens = m; });
    }
    DomainResult<std::optional<MaxTokens>> get_max_tokens() override { return row.max_tokens; }
    DomainResult<void> delete_max_tokens() override {
        return write("delete_max_tokens", [&] { row.max_tokens.reset(); });
    }
    DomainResult<void> save_show_test_panels(bool show) override {
        return write("save_show_test_panels", [&] { row.show_test_panels = show; });
    }
    DomainResult<std::optional<bool>> get_show_test_panels() override { return row.show_test_panels; }
    DomainResult<void> delete_show_test_panels() override {
        return write("delete_show_test_panels", [&] { row.show_test_panels.reset(); });
    }
    DomainResult<void> save_display_name(std::string_view name) override {
        return write("save_display_name", [&] { row.display_name = std::string(name); });
    }
    DomainResult<std::optional<std::string>> get_display_name() override { return row.display_name; }
    DomainResult<void> delete_display_name() override {
        return write("delete_display_name", [&] { row.display_name.reset(); });
    }
    DomainResult<void> save_locale(std::string_view locale) override {
        return write("save_locale", [&] { row.locale = std::string(locale); });
    }
    DomainResult<std::optional<std::string>> get_locale() override { return row.locale; }
    DomainResult<void> delete_locale() override {
        return write("delete_locale", [&] { row.locale.reset(); });
    }
    DomainResult<void> save_model(std::string_view model) override {
        return write("save_model", [&] { row.model = std::string(model); });
    }
    DomainResult<std::optional<std::string>> get_model() override { return row.model; }
    DomainResult<void> delete_model() override {
        return write("delete_model", [&] { row.model.reset(); });
    }
    DomainResult<std::optional<common::Timestamp>> get_updated_at() override { return row.updated_at; }
    DomainResult<std::optional<std::string>> get_change_hash() override { return row.change_hash; }
    // Hands out a copy of the row, so later writes to the store do not alter settings a caller
    // already holds.
    DomainResult<Settings> get_settings() override { return row; }
    // Does not go through `write`, because that would replace the imported time and hash with the
    // current time and a random one. It also has to be the last step of an import: a value written
    // after it would stamp the row again and lose "exported-hash".
    DomainResult<void> apply_import_metadata(common::Timestamp updated_at,
                                             const std::optional<std::string>& change_hash) override {
        // The failure check is repeated here since this method does not use `write`; without it
        // `fail_on` could not name this step.
        if (fail_on == "apply_import_metadata") return std::unexpected(storage_error());
        writes.emplace_back("apply_import_metadata");
        row.updated_at = updated_at;
        // A missing hash does not mean "keep the old one". The row gets a fresh UUID, so its
        // content after the import is never labelled with the hash of its content before.
        row.change_hash = change_hash ? *change_hash : common::new_uuid_v4();
        return {};
    }

private:
    // Shared path of the single-value saves and deletes: check for the injected failure, record
    // the name, apply the change, then stamp. Callers pass their own method name as text, so it
    // has to be kept in step when a method is renamed.
    template <class F>
    DomainResult<void> write(const std::string& name, F&& change) {
        // Has to come before the recording and the change, so that a refused write leaves the row,
        // its stamp and `writes` as they were.
        if (name == fail_on) return std::unexpected(storage_error());
        writes.push_back(name);
        change();
        // The stamp follows deletes as well as saves, even when the new value equals the old one.
        row.updated_at = common::now();
        row.change_hash = common::new_uuid_v4();
        return {};
    }
};

// A store that writes a checked import in one step of its own (as a transaction would).
class AtomicSettings final : public MemorySettings {
public:
    // Each accepted import is kept whole, in call order; an import refused by the checks adds
    // nothing.
    std::vector<CheckedSettingsImport> imports;

protected:
    // Takes the place of the default step that issues the single-value writes. It is called by
    // `import_settings` only after the checks have passed, so the values are already typed and
    // need no second check. The row is not touched here, so tests look at `imports` rather than
    // `row`.
    DomainResult<void> write_import(const CheckedSettingsImport& import) override {
        imports.push_back(import);
        return {};
    }
};

// GoogleTest builds a new fixture for each test, so the store starts empty every time and no test
// sees the writes of another.
struct SettingsImportTest : ::testing::Test {
    // Declared before `guard` because members are initialised in declaration order and `guard` is
    // built from this pointer. Destruction runs in reverse, so the guard goes first.
    std::shared_ptr<common::FixedClock> clock = std::make_shared<common::FixedClock>(at("2025-03-01T09:00:00Z"));
    common::ScopedClock guard{clock};
    MemorySettings store;

    // An export in which every value passes the checks. Tests copy it and spoil single fields, so
    // a new check in the import must accept these values or the failure cases would report the
    // wrong error.
    SettingsExport full_export() {
        SettingsExport e;
        e.prompt_id = "prompt_123";
        // Padded on purpose: the import trims identifiers, so the 14 characters here become the 10
        // of "asst_12345". The system prompt below is padded too but keeps its spaces.
        e.assistant_id = "  asst_12345  ";
        e.model = "gpt-4o";
        e.system_prompt = " Be brief. ";
        e.temperature = 0.5;
        e.max_tokens = 1024;
        // Differs from both the store's starting time and the fixture's clock, so the row shows
        // whether its time came from the export, from the old row or from a later stamp.
        e.updated_at = at("2024-06-01T12:00:00Z");
        e.change_hash = "exported-hash";
        return e;
    }

    // Fills the row without going through the write methods, so `writes` is still empty when the
    // import starts. The six values that an export can replace differ from those in `full_export`,
    // which makes a missed write visible.
    void seed() {
        // Dereferencing the result needs a valid value. Identifiers shorter than 10 characters are
        // refused; "prompt_old1" has 11.
        store.row.prompt_id = *PromptId::create("prompt_old1");
        store.row.assistant_id = *AssistantId::create("asst_old123");
        store.row.model = "old-model";
        store.row.system_prompt = "old prompt";
        store.row.temperature = *Temperature::create(1.5);
        store.row.max_tokens = *MaxTokens::create(512);
        store.row.show_test_panels = true;
        store.row.display_name = "Ada";
        store.row.locale = "de";
    }
};

// Starts from a filled row, so the values found afterwards must have been replaced and not merely
// set for the first time.
TEST_F(SettingsImportTest, WritesEveryValueThenTheExportedMetadata) {
    seed();
    ASSERT_TRUE(store.import_settings(full_export()));
    // The list is compared whole, so a missing, extra or reordered write fails the test. The
    // metadata must stand last, because each value write before it stamps the row with another
    // time and hash.
    EXPECT_EQ(store.writes,
              (std::vector<std::string>{"save_prompt_id", "save_assistant_id", "save_model", "save_system_prompt",
                                        "save_temperature", "save_max_tokens", "apply_import_metadata"}));
    EXPECT_EQ(store.row.prompt_id->as_str(), "prompt_123");
    // Trimming happens during the check, so the store receives the bare identifier.
    EXPECT_EQ(store.row.assistant_id->as_str(), "asst_12345");
    EXPECT_EQ(store.row.system_prompt, " Be brief. ");  // stored untrimmed
    EXPECT_EQ(store.row.temperature->value(), 0.5);
    EXPECT_EQ(store.row.max_tokens->value(), 1024u);
    // Still the exported time although six writes stamped the row before; it survives only because
    // the metadata is applied after them.
    EXPECT_EQ(store.row.updated_at, at("2024-06-01T12:00:00Z"));
    EXPECT_EQ(store.row.change_hash, "exported-hash");
    // What an export does not carry keeps its value.
    EXPECT_EQ(store.row.show_test_panels, true);
    EXPECT_EQ(store.row.display_name, "Ada");
    EXPECT_EQ(store.row.locale, "de");
}

// An import replaces the six values as a set: one that is absent from the export is deleted from
// the row and not left alone. The deletes come in the same order as the saves of a full import.
TEST_F(SettingsImportTest, AbsentAndBlankValuesDelete) {
    seed();
    SettingsExport e;
    // Present but made of spaces only, which counts as absent. The import calls
    // `delete_system_prompt` and does not store three spaces.
    e.system_prompt = "   ";
    // The hash is left unset here, so the metadata step has to make one while still taking this
    // time.
    e.updated_at = at("2024-06-01T12:00:00Z");
    ASSERT_TRUE(store.import_settings(e));
    EXPECT_EQ(store.writes, (std::vector<std::string>{"delete_prompt_id", "delete_assistant_id", "delete_model",
                                                      "delete_system_prompt", "delete_temperature", "delete_max_tokens",
                                                      "apply_import_metadata"}));
    EXPECT_FALSE(store.row.prompt_id || store.row.assistant_id || store.row.model || store.row.system_prompt ||
                 store.row.temperature || store.row.max_tokens);
    EXPECT_EQ(store.row.updated_at, at("2024-06-01T12:00:00Z"));
    ASSERT_TRUE(store.row.change_hash);
    // A UUID in text form has 32 hex digits and 4 hyphens. The hash before the import, "initial",
    // has 7 characters, so it cannot pass this check.
    EXPECT_EQ(store.row.change_hash->size(), 36u);  // a new random hash
}

// All values are checked before the first write. A check made just before each write would pass
// for a bad prompt id but fail for a bad `max_tokens`, because the five values ahead of it would
// already be stored.
TEST_F(SettingsImportTest, AnInvalidValueChangesNothing) {
    struct Case {
        // Changes an otherwise valid export in place, so the expected error can only come from the
        // fields the lambda touches.
        std::function<void(SettingsExport&)> spoil;
        DomainError error;
    };
    // The cases sit just outside the rules: "prompt_x" has 8 characters where 10 are needed,
    // "ASST_12345" is long enough but its prefix has the wrong case, 2.5 exceeds the upper limit
    // of 2, and 255 is one below the smallest allowed token count.
    const Case cases[] = {
        {[](SettingsExport& e) { e.prompt_id = "prompt_x"; },
         DomainError::invalid_length("prompt_id", 10, std::nullopt, 8)},
        {[](SettingsExport& e) { e.assistant_id = "ASST_12345"; },
         DomainError::invalid_format("assistant_id", "must start with 'asst_'")},
        // Later values too: nothing of the earlier ones is written.
        {[](SettingsExport& e) { e.temperature = 2.5; },
         DomainError::invalid_configuration("temperature", "must be between 0 and 2")},
        {[](SettingsExport& e) { e.max_tokens = 255; },
         DomainError::invalid_configuration("max_tokens", "must be between 256 and 16384")},
        {[](SettingsExport& e) {
             // Two bad values in one export: the error names the prompt id, so it is checked
             // before the temperature and the first problem found is the one reported.
             e.prompt_id = "prompt_x";
             e.temperature = 2.5;
         },
         DomainError::invalid_length("prompt_id", 10, std::nullopt, 8)},
    };
    seed();
    for (const auto& c : cases) {
        // Each case gets its own store with the seeded row, so a write made by one case cannot
        // blur the result of the next.
        MemorySettings fresh;
        fresh.row = store.row;
        // A full copy, including the time and the hash. The comparison at the end therefore also
        // catches an import that changes no value but still stamps the row.
        const auto before = fresh.row;
        auto e = full_export();
        c.spoil(e);
        auto result = fresh.import_settings(e);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(fresh.writes.empty());
        EXPECT_EQ(fresh.row, before);
    }
}

// The default import is not a transaction. With the fourth write failing, the first three stay in
// the store, the later values are not tried and the metadata is not applied.
TEST_F(SettingsImportTest, AFailedWriteStopsTheImport) {
    store.fail_on = "save_system_prompt";
    auto result = store.import_settings(full_export());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), storage_error());
    // The failing write itself is missing from the list because `write` returns before recording
    // it. No deletes follow either, so nothing is undone.
    EXPECT_EQ(store.writes, (std::vector<std::string>{"save_prompt_id", "save_assistant_id", "save_model"}));
}

TEST_F(SettingsImportTest, AStoreMayWriteTheCheckedImportItself) {
    AtomicSettings atomic;
    ASSERT_TRUE(atomic.import_settings(full_export()));
    ASSERT_EQ(atomic.imports.size(), 1u);
    // The override receives the trimmed identifier, which shows that it gets the result of the
    // checks and not the raw export.
    EXPECT_EQ(atomic.imports[0].assistant_id->as_str(), "asst_12345");
    EXPECT_EQ(atomic.imports[0].system_prompt, " Be brief. ");
    // No single-value write may happen beside the override, or the import would be partly written
    // outside its one step.
    EXPECT_TRUE(atomic.writes.empty());

    auto bad = full_export();
    // Above the limit of 16384, so the checks refuse the export before `write_import` is reached.
    // The count of imports stays at 1 from the good one.
    bad.max_tokens = 99999;
    EXPECT_FALSE(atomic.import_settings(bad));
    EXPECT_EQ(atomic.imports.size(), 1u);
}

TEST_F(SettingsImportTest, ExportAndHasDefaults) {
    // Comparing the result with a plain bool also covers failure: a result that holds an error
    // equals neither true nor false, so the expectation would fail.
    EXPECT_EQ(store.has_assistant_id(), false);
    EXPECT_EQ(store.has_prompt_id(), false);
    EXPECT_EQ(store.has_model(), false);
    seed();
    EXPECT_EQ(store.has_assistant_id(), true);
    EXPECT_EQ(store.has_prompt_id(), true);
    EXPECT_EQ(store.has_model(), true);

    auto e = store.export_settings();
    ASSERT_TRUE(e);
    // The default export has to match the conversion of the current row as a whole; the two checks
    // after it pin one copied value and the format version.
    EXPECT_EQ(*e, store.row.to_export());
    EXPECT_EQ(e->prompt_id, "prompt_old1");
    EXPECT_EQ(e->version, 1u);
}

// ---------------------------------------------------------------------------------------- library

class MemoryAssistants final : public AssistantRepository {
public:
    // Saving appends without looking for an existing id, so an assistant saved twice would be
    // counted twice. The tests save each one once.
    std::vector<Assistant> all;
    DomainResult<std::vector<Assistant>> list_assistants() override { return all; }
    // Not found is a success that holds an empty optional, not an error. The default `exists`
    // turns that into false and keeps errors for reads that really fail.
    DomainResult<std::optional<Assistant>> get_assistant(const LocalAssistantId& id) override {
        for (const auto& a : all) {
            if (a.id() == id) return std::optional<Assistant>(a);
        }
        return std::optional<Assistant>{};
    }
    // Name lookups, deletes and the default assistant have fixed answers that ignore their
    // arguments. A test that depends on them needs real behaviour here first.
    DomainResult<std::optional<Assistant>> get_assistant_by_name(std::string_view) override {
        return std::optional<Assistant>{};
    }
    DomainResult<void> save_assistant(const Assistant& a) override {
        all.push_back(a);
        return {};
    }
    DomainResult<void> delete_assistant(const LocalAssistantId&) override { return {}; }
    DomainResult<bool> name_exists(std::string_view, const std::optional<LocalAssistantId>&) override { return false; }
    // Returns every assistant whatever prompt is asked for; the flow variant below does the same.
    DomainResult<std::vector<Assistant>> find_by_prompt(const LocalPromptId&) override { return all; }
    DomainResult<std::vector<Assistant>> find_by_flow(const FlowId&) override { return all; }
    DomainResult<std::optional<Assistant>> get_default() override { return std::optional<Assistant>{}; }
    DomainResult<void> set_default(const LocalAssistantId&) override { return {}; }
    DomainResult<void> clear_default() override { return {}; }
};

class MemoryPrompts final : public PromptRepository {
public:
    std::vector<Prompt> prompts;
    // Versions of all prompts share this one list, so reading them for one prompt means filtering
    // by `prompt_id`.
    std::vector<PromptVersion> versions;
    // Makes `get_prompt` and `get_versions` fail while listing and saving go on working. These are
    // the two reads behind `exists` and `version_count`.
    bool broken = false;
    DomainResult<std::vector<Prompt>> list_prompts() override { return prompts; }
    DomainResult<std::optional<Prompt>> get_prompt(const LocalPromptId& id) override {
        // Checked before the search, so even a stored prompt yields the error while the flag is
        // set.
        if (broken) return std::unexpected(storage_error());
        for (const auto& p : prompts) {
            if (p.id() == id) return std::optional<Prompt>(p);
        }
        return std::optional<Prompt>{};
    }
    DomainResult<std::optional<Prompt>> get_prompt_by_name(std::string_view) override {
        return std::optional<Prompt>{};
    }
    DomainResult<void> save_prompt(const Prompt& p) override {
        prompts.push_back(p);
        return {};
    }
    DomainResult<void> delete_prompt(const LocalPromptId&) override { return {}; }
    DomainResult<bool> name_exists(std::string_view, const std::optional<LocalPromptId>&) override { return false; }
    // An unknown prompt gives an empty list and not an error, which is why `version_count` is 0
    // for a prompt that was never saved.
    DomainResult<std::vector<PromptVersion>> get_versions(const LocalPromptId& prompt_id) override {
        if (broken) return std::unexpected(storage_error());
        std::vector<PromptVersion> out;
        for (const auto& v : versions) {
            if (v.prompt_id() == prompt_id) out.push_back(v);
        }
        return out;
    }
    DomainResult<std::optional<PromptVersion>> get_version(const VersionId&) override {
        return std::optional<PromptVersion>{};
    }
    DomainResult<std::optional<PromptVersion>> get_latest_version(const LocalPromptId&) override {
        return std::optional<PromptVersion>{};
    }
    // The same answer whatever is stored, so tests number their versions themselves.
    DomainResult<std::uint32_t> get_next_version_number(const LocalPromptId&) override { return 1u; }
    DomainResult<void> save_version(const PromptVersion& v) override {
        versions.push_back(v);
        return {};
    }
    DomainResult<void> delete_version(const VersionId&) override { return {}; }
};

class MemoryFlows final : public FlowRepository {
public:
    std::vector<PromptFlow> flows;
    DomainResult<std::vector<PromptFlow>> list_flows() override { return flows; }
    // Returns a copy of the first flow with this id, or an empty optional when there is none;
    // `exists` depends on that difference.
    DomainResult<std::optional<PromptFlow>> get_flow(const FlowId& id) override {
        for (const auto& f : flows) {
            if (f.id() == id) return std::optional<PromptFlow>(f);
        }
        return std::optional<PromptFlow>{};
    }
    DomainResult<std::optional<PromptFlow>> get_flow_by_name(std::string_view) override {
        return std::optional<PromptFlow>{};
    }
    DomainResult<void> save_flow(const PromptFlow& f) override {
        flows.push_back(f);
        return {};
    }
    DomainResult<void> delete_flow(const FlowId&) override { return {}; }
    DomainResult<bool> name_exists(std::string_view, const std::optional<FlowId>&) override { return false; }
    DomainResult<std::vector<PromptFlow>> find_flows_by_prompt(const LocalPromptId&) override { return flows; }
};

class MemoryTestCases final : public TestCaseRepository {
public:
    std::vector<TestCase> cases;
    // Runs are kept apart from the test cases and linked by `test_case_id` alone, so a run can be
    // stored for a case that is not.
    std::vector<TestRun> runs;
    DomainResult<std::vector<TestCase>> list_test_cases() override { return cases; }
    DomainResult<std::optional<TestCase>> get_test_case(const TestCaseId& id) override {
        for (const auto& c : cases) {
            if (c.id() == id) return std::optional<TestCase>(c);
        }
        return std::optional<TestCase>{};
    }
    DomainResult<void> save_test_case(const TestCase& c) override {
        cases.push_back(c);
        return {};
    }
    DomainResult<void> delete_test_case(const TestCaseId&) override { return {}; }
    DomainResult<std::vector<TestCase>> find_by_prompt(const LocalPromptId&) override { return cases; }
    DomainResult<std::vector<TestCase>> find_by_flow(const FlowId&) override { return cases; }
    // Keeps only the runs of the given test case, in the order they were saved. `run_count` needs
    // this filter, or it would count the runs of other cases as well.
    DomainResult<std::vector<TestRun>> get_test_runs(const TestCaseId& id) override {
        std::vector<TestRun> out;
        for (const auto& r : runs) {
            if (r.test_case_id == id) out.push_back(r);
        }
        return out;
    }
    DomainResult<std::optional<TestRun>> get_test_run(const TestRunId&) override { return std::optional<TestRun>{}; }
    DomainResult<std::optional<TestRun>> get_latest_run(const TestCaseId&) override { return std::optional<TestRun>{}; }
    DomainResult<void> save_test_run(const TestRun& r) override {
        runs.push_back(r);
        return {};
    }
    DomainResult<std::size_t> delete_old_runs(common::Timestamp) override { return std::size_t{0}; }
};

// The stores define none of `exists`, `count`, `version_count` or `run_count`, so these calls run
// the interfaces' own defaults on top of the list and get methods above.
TEST(LibraryDefaultsTest, ExistsAndCountsFollowTheReads) {
    MemoryAssistants assistants;
    auto a = *Assistant::new_standalone("Helper", std::nullopt);
    EXPECT_EQ(assistants.count(), 0u);
    // The id is valid but not saved yet, so false here means "not stored" and not "malformed".
    EXPECT_EQ(assistants.exists(a.id()), false);
    ASSERT_TRUE(assistants.save_assistant(a));
    EXPECT_EQ(assistants.count(), 1u);
    EXPECT_EQ(assistants.exists(a.id()), true);

    MemoryPrompts prompts;
    auto p = *Prompt::create("P", std::nullopt);
    EXPECT_EQ(prompts.exists(p.id()), false);
    EXPECT_EQ(prompts.version_count(p.id()), 0u);
    ASSERT_TRUE(prompts.save_prompt(p));
    for (std::uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(prompts.save_version(*PromptVersion::create(p.id(), n, "c")));
    // A fourth version that belongs to another prompt. The count below must still be 3, so the
    // default has to count per prompt and not over the whole list.
    ASSERT_TRUE(prompts.save_version(*PromptVersion::create(LocalPromptId("other"), 1, "c")));
    EXPECT_EQ(prompts.exists(p.id()), true);
    EXPECT_EQ(prompts.version_count(p.id()), 3u);
    // The prompt and its versions are still stored, but the reads now fail. Both defaults must
    // pass the error on; answering false or 0 would make a storage failure look like missing data.
    prompts.broken = true;
    EXPECT_EQ(prompts.exists(p.id()).error(), storage_error());
    EXPECT_EQ(prompts.version_count(p.id()).error(), storage_error());

    MemoryFlows flows;
    auto f = *PromptFlow::create("F", std::nullopt, {{0, "p1", std::nullopt}});
    EXPECT_EQ(flows.count(), 0u);
    ASSERT_TRUE(flows.save_flow(f));
    EXPECT_EQ(flows.count(), 1u);
    EXPECT_EQ(flows.exists(f.id()), true);
    EXPECT_EQ(flows.exists(FlowId("missing")), false);

    MemoryTestCases tests;
    auto tc = *TestCase::create("T", std::nullopt, LocalPromptId("p1"), std::nullopt, "in", "out", "mock");
    EXPECT_EQ(tests.count(), 0u);
    // Asked before the test case is saved: no runs is a count of 0 and not an error.
    EXPECT_EQ(tests.run_count(tc.id()), 0u);
    ASSERT_TRUE(tests.save_test_case(tc));
    ASSERT_TRUE(tests.save_test_run(TestRun::create(tc.id(), TestStatus::Passed, "", 1)));
    // A failed run counts like a passed one, which makes the total 2.
    ASSERT_TRUE(tests.save_test_run(TestRun::create(tc.id(), TestStatus::Failed, "", 2)));
    EXPECT_EQ(tests.count(), 1u);
    EXPECT_EQ(tests.exists(tc.id()), true);
    EXPECT_EQ(tests.run_count(tc.id()), 2u);
}

}  // namespace
}  // namespace lanternix::domain
