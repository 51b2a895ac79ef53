/*
 * Exercises the settings store against a real SQLite file in a temporary home, reading results
 * back both through the repository and through raw SQL. The settings live in a single row with id
 * 1, so the tests follow that row from seeding and migration through saves, deletes and imports.
 * Raw statements put the row into states the repository's own methods would not produce, such as a
 * missing row, a malformed time or an out-of-range number. Tests that check exact times install a
 * fixed clock before the write, because saves and deletes stamp the row with the current time and
 * a new change hash.
 */
#include "infrastructure/repositories/sqlite_settings_repository.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "infrastructure/repositories/session_stores_test_support.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using namespace std::chrono_literals;
using domain::AssistantId;
using domain::MaxTokens;
using domain::PromptId;
using domain::Settings;
using domain::SettingsExport;
using domain::Temperature;
using lanternix::testing::TempHome;
using namespace lanternix::testing::session_stores;

// A record with only the update time and change hash set.
Settings bare(common::Timestamp updated_at, std::optional<std::string> change_hash = std::nullopt) {
    Settings s;
    s.updated_at = updated_at;
    s.change_hash = std::move(change_hash);
    return s;
}

// Accepts only the lowercase form with version digit 4 and a variant digit of 8, 9, a or b. The
// whole text must match, so an empty string fails; callers rely on that when they turn a missing
// hash into "" with value_or.
bool is_uuid_v4(const std::string& text) {
    static const std::regex re("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, re);
}

// home is a member, so it is already constructed when SetUp opens the store, and being declared
// before store it is also destroyed after it. db is the path the store itself reports, which lets
// raw SQL reach the same file.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = SqliteSettingsRepository::create();
        ASSERT_TRUE(s) << s.error().display();
        store = *s;
        db = store->db_path();
    }

    // Uses EXPECT because gtest's ASSERT macros return without a value and so can't be used in a
    // function that returns one. On an error the test is marked failed and continues with a
    // default record.
    Settings settings() {
        auto s = store->get_settings();
        EXPECT_TRUE(s) << s.error().display();
        return s ? *s : Settings{};
    }

    // The argument is pasted into the SELECT unquoted, so an SQL expression works as well as a
    // column name. There is no WHERE clause: a missing row yields "(0 rows)", which makes a
    // comparison fail with a readable text instead of indexing an empty vector.
    std::string row_text(std::string_view column) {
        auto t = texts(db, fmt::format("SELECT {} FROM settings", column));
        return t.size() == 1 ? t[0] : fmt::format("({} rows)", t.size());
    }

    TempHome home;
    std::shared_ptr<SqliteSettingsRepository> store;
    std::filesystem::path db;
};

TEST_F(SettingsStoreTest, NewFileGetsTheSeedRow) {
    EXPECT_EQ(db, home.data_root() / "settings.db");
    EXPECT_EQ(columns(db, "settings"),
              (std::vector<std::string>{"id INTEGER PK1", "assistant_id TEXT", "prompt_id TEXT", "model TEXT",
                                        "system_prompt TEXT", "temperature REAL", "max_tokens INTEGER",
                                        "show_test_panels INTEGER", "display_name TEXT", "locale TEXT",
                                        "updated_at TEXT NOT NULL", "change_hash TEXT", "brave_api_key TEXT"}));
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM settings WHERE id = 1"), 1);
    const auto seed_time = row_text("updated_at");
    // The seed row's time has whole seconds and a Z suffix, unlike the +00:00 form that saves
    // write. Readers have to accept both forms.
    EXPECT_TRUE(std::regex_match(seed_time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << seed_time;

    auto s = settings();
    // A seeded row has a time but no change hash, so a null hash marks settings that were never
    // written through the store.
    EXPECT_EQ(s, bare(*common::parse_rfc3339(seed_time)));
    EXPECT_EQ(store->get_change_hash().value(), std::nullopt);
    EXPECT_EQ(store->get_updated_at().value(), common::parse_rfc3339(seed_time).value());
    EXPECT_EQ(store->get_model().value(), std::nullopt);
    EXPECT_EQ(store->get_show_test_panels().value(), std::nullopt);
    EXPECT_FALSE(store->has_assistant_id().value());

    // A second construction keeps the row's values.
    ASSERT_TRUE(store->save_model("gpt-4o"));
    ASSERT_TRUE(SqliteSettingsRepository::create());
    EXPECT_EQ(store->get_model().value(), "gpt-4o");
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM settings"), 1);
}

// Opens a file whose table lacks four of today's columns and whose time has a space instead of the
// T and no zone. Opening must add the columns, rewrite the time and keep the stored values.
TEST_F(SettingsStoreTest, OlderLayoutIsMigratedAndItsTimeRepaired) {
    const auto dir = home.data_root() / "users" / "u1";
    std::filesystem::create_directories(dir);
    raw_exec(
        dir / "settings.db",
        "CREATE TABLE settings (id INTEGER PRIMARY KEY CHECK (id = 1), assistant_id TEXT, prompt_id TEXT, model TEXT, "
        "system_prompt TEXT, temperature REAL, max_tokens INTEGER, updated_at TEXT NOT NULL, change_hash TEXT);"
        "INSERT INTO settings (id, model, updated_at, change_hash) VALUES (1, 'old-model', '2025-03-01 09:30:00', "
        "'h');");
    auto user = SqliteSettingsRepository::with_user_dir(dir);
    ASSERT_TRUE(user) << user.error().display();
    const auto cols = columns(dir / "settings.db", "settings");
    // Added columns land at the end of the table, so show_test_panels is tenth here but eighth in
    // a new file. Column order therefore depends on a file's history, and SQL that relies on
    // positions would read the wrong values.
    EXPECT_EQ(std::vector<std::string>(cols.end() - 4, cols.end()),
              (std::vector<std::string>{"show_test_panels INTEGER", "display_name TEXT", "locale TEXT",
                                        "brave_api_key TEXT"}));
    EXPECT_EQ(texts(dir / "settings.db", "SELECT updated_at FROM settings"),
              (std::vector<std::string>{"2025-03-01T09:30:00Z"}));
    EXPECT_EQ((*user)->get_model().value(), "old-model");
    // Writing to one of the added columns shows that the migrated table is usable, not just
    // correctly shaped.
    ASSERT_TRUE((*user)->save_locale("fr"));

    // A time that is not a time at all stays as it is, and then fails the reads that parse it.
    raw_exec(db, "UPDATE settings SET updated_at = 'yesterday'");
    // Opening must still succeed here, since the time repair leaves text it can't interpret alone.
    ASSERT_TRUE(SqliteSettingsRepository::create());
    EXPECT_EQ(row_text("updated_at"), "yesterday");
    auto all = store->get_settings();
    ASSERT_FALSE(all);
    EXPECT_NE(rule_of(all.error()).find("Storage error: Database error: SQLite error: Conversion error"),
              std::string::npos);
    auto updated = store->get_updated_at();
    ASSERT_FALSE(updated);
    EXPECT_EQ(rule_of(updated.error()).rfind("Storage error: ", 0), 0u);
}

TEST_F(SettingsStoreTest, EveryWriteStampsTimeAndANewChangeHash) {
    // The test keeps its own pointer to the clock so that it can move the time between writes
    // while the scope stays installed.
    auto clock = std::make_shared<common::FixedClock>(at(250ms));
    common::ScopedClock scoped(clock);

    ASSERT_TRUE(store->save_locale("de"));
    EXPECT_EQ(store->get_locale().value(), "de");
    // The fraction appears only when there is one: 250ms gives "09:30:00.250", while whole seconds
    // are written without a decimal part, as the import tests show.
    EXPECT_EQ(row_text("updated_at"), "2025-03-01T09:30:00.250+00:00");
    EXPECT_EQ(store->get_updated_at().value(), at(250ms));
    const auto first = store->get_change_hash().value();
    ASSERT_TRUE(first);
    EXPECT_TRUE(is_uuid_v4(*first)) << *first;

    // The same value again, and a delete of a column that is already NULL, still stamp.
    clock->set(at(1h));
    ASSERT_TRUE(store->save_locale("de"));
    const auto second = store->get_change_hash().value();
    EXPECT_NE(second, first);
    clock->set(at(2h));
    ASSERT_TRUE(store->delete_display_name());
    EXPECT_NE(store->get_change_hash().value(), second);
    EXPECT_EQ(store->get_updated_at().value(), at(2h));

    // Each setting's save, get and delete.
    ASSERT_TRUE(store->save_assistant_id(*AssistantId::create("asst_0123456789")));
    ASSERT_TRUE(store->save_prompt_id(*PromptId::create("prompt_0123456789")));
    ASSERT_TRUE(store->save_system_prompt("  Be brief.  "));
    ASSERT_TRUE(store->save_temperature(*Temperature::create(0.7)));
    ASSERT_TRUE(store->save_max_tokens(*MaxTokens::create(2048)));
    ASSERT_TRUE(store->save_show_test_panels(false));
    // An empty name is a stored value, distinct from NULL; it has to come back as "" and not as an
    // absent setting.
    ASSERT_TRUE(store->save_display_name(""));
    ASSERT_TRUE(store->save_model("gpt-4o"));
    EXPECT_EQ(store->get_assistant_id().value()->as_str(), "asst_0123456789");
    EXPECT_EQ(store->get_prompt_id().value()->as_str(), "prompt_0123456789");
    EXPECT_EQ(store->get_system_prompt().value(), "  Be brief.  ");
    EXPECT_EQ(store->get_temperature().value()->value(), 0.7);
    EXPECT_EQ(store->get_max_tokens().value()->value(), 2048u);
    EXPECT_EQ(store->get_show_test_panels().value(), false);
    // False is stored as 0 and not as NULL, which keeps "switched off" apart from "never set". The
    // cast lets the text helper read the number.
    EXPECT_EQ(row_text("CAST(show_test_panels AS TEXT)"), "0");
    EXPECT_EQ(store->get_display_name().value(), "");
    EXPECT_TRUE(store->has_model().value());

    auto s = settings();
    EXPECT_EQ(s.system_prompt, "Be brief.");  // trimmed in the record
    EXPECT_EQ(s.show_test_panels, false);
    EXPECT_EQ(s.display_name, "");
    EXPECT_EQ(s.locale, "de");
    EXPECT_EQ(s.updated_at, at(2h));

    ASSERT_TRUE(store->delete_assistant_id());
    ASSERT_TRUE(store->delete_prompt_id());
    ASSERT_TRUE(store->delete_system_prompt());
    ASSERT_TRUE(store->delete_temperature());
    ASSERT_TRUE(store->delete_max_tokens());
    ASSERT_TRUE(store->delete_show_test_panels());
    ASSERT_TRUE(store->delete_display_name());
    ASSERT_TRUE(store->delete_locale());
    ASSERT_TRUE(store->delete_model());
    s = settings();
    // The hash is freshly generated and can't be predicted, so it is copied from the record under
    // test. The comparison then proves that every other field is empty again and that the time is
    // still the clock's 2h.
    EXPECT_EQ(s, bare(at(2h), s.change_hash));
}

// Single getters and the full record treat odd values differently. A blank prompt or a negative
// token limit becomes an absent field in the record, while the other bad values below make the
// whole read fail.
TEST_F(SettingsStoreTest, StoredValuesThatTheValueTypesRefuse) {
    ASSERT_TRUE(store->save_system_prompt("   "));
    EXPECT_EQ(store->get_system_prompt().value(), "   ");
    EXPECT_EQ(settings().system_prompt, std::nullopt);

    // The column has REAL affinity, so the integer 1 is stored as 1.0 and reads back as a valid
    // temperature.
    raw_exec(db, "UPDATE settings SET temperature = 1, max_tokens = -5");
    EXPECT_EQ(store->get_temperature().value()->value(), 1.0);
    auto negative = store->get_max_tokens();
    ASSERT_FALSE(negative);
    // The single getter reports the negative limit as an error, whereas the full record just below
    // drops it and still loads.
    EXPECT_EQ(negative.error(), DomainError::invalid_configuration("max_tokens", "must be positive"));
    EXPECT_EQ(settings().max_tokens, std::nullopt);

    struct Case {
        std::string name;
        std::string meddle;
    };
    for (const auto& c : std::vector<Case>{
             {"assistant id", "UPDATE settings SET assistant_id = 'nope'"},
             {"temperature", "UPDATE settings SET temperature = 9.5"},
             {"output limit beyond 32 bits", "UPDATE settings SET max_tokens = 4294967296000"},
         }) {
        SCOPED_TRACE(c.name);
        // Clearing all three columns first leaves each case with exactly one bad value, so the
        // failure can't come from the previous case.
        raw_exec(db, "UPDATE settings SET assistant_id = NULL, temperature = NULL, max_tokens = NULL");
        raw_exec(db, c.meddle);
        auto all = store->get_settings();
        ASSERT_FALSE(all);
        EXPECT_EQ(all.error().get_if<DomainError::BusinessRuleViolation>(), nullptr) << all.error().display();
    }
    // The last case left 4294967296000 in the row. That is 1000 times 2^32, so cutting it to 32
    // bits would give 0; the getter must fail instead of returning a truncated number.
    EXPECT_FALSE(store->get_max_tokens());
    // INTEGER affinity converts only when nothing is lost, so 1.5 stays a REAL and the integer
    // read fails in the storage layer.
    raw_exec(db, "UPDATE settings SET max_tokens = 1.5");
    auto real = store->get_max_tokens();
    ASSERT_FALSE(real);
    EXPECT_EQ(rule_of(real.error()).rfind("Storage error: Database error: SQLite error: ", 0), 0u);

    raw_exec(db, "UPDATE settings SET assistant_id = 'nope', max_tokens = NULL");
    EXPECT_FALSE(store->get_assistant_id());
    // Deleting doesn't need to read the old value, so a setting that can no longer be loaded can
    // still be cleared, after which the full record loads again.
    ASSERT_TRUE(store->delete_assistant_id());
    EXPECT_TRUE(store->get_settings());
}

// A write while the row is missing writes the row again instead of reporting a lost write as done.
TEST_F(SettingsStoreTest, WriteReseedsAMissingRow) {
    common::ScopedClock scoped(std::make_shared<common::FixedClock>(at(1h)));
    raw_exec(db, "DELETE FROM settings");
    // With no row, the single getters answer "not set", but get_settings needs the row and reports
    // an error.
    EXPECT_EQ(store->get_locale().value(), std::nullopt);
    EXPECT_EQ(store->get_updated_at().value(), std::nullopt);
    auto missing = store->get_settings();
    ASSERT_FALSE(missing);
    EXPECT_EQ(rule_of(missing.error()), "Storage error: Database error: SQLite error: Query returned no rows");

    ASSERT_TRUE(store->save_locale("de"));
    EXPECT_EQ(store->get_locale().value(), "de");
    auto s = settings();
    EXPECT_EQ(s.updated_at, at(1h));
    ASSERT_TRUE(s.change_hash);
    EXPECT_TRUE(is_uuid_v4(*s.change_hash));

    raw_exec(db, "DELETE FROM settings");
    // Importing metadata restores a missing row as well, and the given time and hash end up in it:
    // 09:30 plus 3h is 12:30.
    ASSERT_TRUE(store->apply_import_metadata(at(3h), std::string("abc")));
    EXPECT_EQ(row_text("updated_at || ' ' || change_hash"), "2025-03-01T12:30:00+00:00 abc");
}

TEST_F(SettingsStoreTest, ImportMetadata) {
    ASSERT_TRUE(store->save_model("gpt-4o"));
    ASSERT_TRUE(store->apply_import_metadata(at(5s), std::string("abc")));
    EXPECT_EQ(row_text("updated_at || ' ' || change_hash || ' ' || model"), "2025-03-01T09:30:05+00:00 abc gpt-4o");
    // Without a hash to import, a new one is generated instead of keeping "abc" or storing NULL.
    ASSERT_TRUE(store->apply_import_metadata(at(6s), std::nullopt));
    EXPECT_TRUE(is_uuid_v4(store->get_change_hash().value().value_or("")));
    EXPECT_EQ(store->get_updated_at().value(), at(6s));
}

TEST_F(SettingsStoreTest, ImportWritesEverythingInOneTransaction) {
    ASSERT_TRUE(store->save_prompt_id(*PromptId::create("prompt_old_0001")));
    ASSERT_TRUE(store->save_model("old-model"));
    ASSERT_TRUE(store->save_system_prompt("Old prompt"));
    ASSERT_TRUE(store->save_locale("de"));
    ASSERT_TRUE(store->save_show_test_panels(true));
    // The snapshot includes the time and change hash, so the comparisons below also catch a failed
    // import that merely stamped the row.
    const auto before = settings();

    SettingsExport e;
    e.prompt_id = "prompt_new_0001";
    e.assistant_id = "asst_new_00001";
    e.model = "gpt-4o";
    e.system_prompt = " Be brief. ";
    e.temperature = 1.5;
    e.max_tokens = 4096;
    e.updated_at = at(10h);
    e.change_hash = "exported-hash";

    // A value refused by its type, and a failure of the fifth write: either way nothing changes.
    auto refused = e;
    refused.temperature = 2.5;
    ASSERT_FALSE(store->import_settings(refused));
    EXPECT_EQ(settings(), before);
    // Temperature is NULL until its own write, so the earlier updates of the import pass the
    // trigger and the abort comes midway. ABORT undoes only the failing statement; the earlier
    // ones disappear only if the surrounding transaction is rolled back.
    raw_exec(db,
             "CREATE TRIGGER inject_failure BEFORE UPDATE ON settings WHEN NEW.temperature = 1.5 "
             "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
    auto failed = store->import_settings(e);
    ASSERT_FALSE(failed);
    EXPECT_EQ(rule_of(failed.error()), "Storage error: Database error: SQLite error: injected failure");
    EXPECT_EQ(settings(), before);

    raw_exec(db, "DROP TRIGGER inject_failure");
    ASSERT_TRUE(store->import_settings(e));
    auto after = settings();
    EXPECT_EQ(after.prompt_id->as_str(), "prompt_new_0001");
    EXPECT_EQ(after.assistant_id->as_str(), "asst_new_00001");
    EXPECT_EQ(after.model, "gpt-4o");
    // The import stores the prompt with its spaces, just as a direct save does; trimming happens
    // when the full record is built.
    EXPECT_EQ(store->get_system_prompt().value(), " Be brief. ");
    EXPECT_EQ(after.temperature->value(), 1.5);
    EXPECT_EQ(after.max_tokens->value(), 4096u);
    EXPECT_EQ(after.updated_at, at(10h));
    EXPECT_EQ(after.change_hash, "exported-hash");
    EXPECT_EQ(after.locale, "de");  // not carried by an export
    EXPECT_EQ(after.show_test_panels, true);

    // Absent values delete; a blank system prompt deletes too.
    SettingsExport empty;
    empty.system_prompt = "   ";
    empty.updated_at = at(11h);
    ASSERT_TRUE(store->import_settings(empty));
    after = settings();
    // The export type has no locale or panel switch here, so an otherwise empty import must leave
    // both as they were. The hash is generated, hence taken from the result.
    auto expected = bare(at(11h), after.change_hash);
    expected.show_test_panels = true;
    expected.locale = "de";
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(is_uuid_v4(after.change_hash.value_or("")));
    EXPECT_EQ(store->export_settings().value().updated_at, at(11h));
}

}  // namespace
}  // namespace lanternix::infrastructure::repositories
