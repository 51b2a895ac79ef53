// The export and import commands on real stores in a temporary home: what `validate_import` says of
// a document against what `execute_import` then does with it.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "commands/export.hpp"
#include "common/sign_in.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_flow_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::commands {
namespace {

namespace repos = infrastructure::repositories;
namespace storage = infrastructure::storage;

// Gives the commands real repositories that all live under one folder, so each instance is a
// separate library. The services are built anew for each command but share these repositories, and
// the public members let a test put items in beforehand and see what an import stored.
class ExportCommandsContext final : public ExportContext {
public:
    // Each `value()` throws if its store cannot be opened, which fails the test at once instead of
    // leaving a null repository behind.
    explicit ExportCommandsContext(const std::filesystem::path& dir)
        : prompts(repos::SqlitePromptRepository::with_user_dir(dir).value()),
          flows(repos::SqliteFlowRepository::with_user_dir(dir).value()),
          assistants(repos::SqliteAssistantRepository::with_user_dir(dir).value()),
          conversations(std::make_shared<storage::FileConversationRepository>(
              storage::FileConversationRepository::create(dir / "conversations").value())) {}

    // The answer is fixed, so a refusal for an ended sign-in cannot come from here; the test of
    // that case gets it from a `SignInScope`.
    CommandResult<std::string> require_auth() const override { return std::string("user-1"); }
    bool is_user_authenticated() const override { return true; }
    application::ExportService create_export_service() const override {
        return application::ExportService(assistants, prompts, flows);
    }
    application::ImportService create_import_service() const override {
        return application::ImportService(assistants, prompts, flows, conversations);
    }

    std::shared_ptr<repos::SqlitePromptRepository> prompts;
    std::shared_ptr<repos::SqliteFlowRepository> flows;
    std::shared_ptr<repos::SqliteAssistantRepository> assistants;
    std::shared_ptr<storage::FileConversationRepository> conversations;
};

constexpr std::string_view kHead =
    "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\n";

// Holds only the temporary home. The tests make their own contexts in folders below it, often
// several in one test, so that no import meets the items of another.
class ExportCommandsTest : public ::testing::Test {
protected:
    testing::TempHome home;
};

// "<Kind> '<name>': <reason>" of a validation warning ("<Kind> '<name>' cannot be imported: <reason>")
// or of an import error ("Failed to import <kind> '<name>': <reason>"); empty for any other text.
std::string refused_item(const std::string& text) {
    // The colon right after "imported" matters: a warning that reads "cannot be imported with
    // Rename or Overwrite: " does not match, so `refused_items` leaves out whatever only some
    // resolutions refuse. `refused_under` reads those.
    static constexpr std::string_view kWarned = " cannot be imported: ";
    static constexpr std::string_view kFailed = "Failed to import ";
    // "Assistant 'A' cannot be imported: too long" becomes "Assistant 'A': too long".
    if (auto at = text.find(kWarned); at != std::string::npos) {
        return text.substr(0, at) + ": " + text.substr(at + kWarned.size());
    }
    // With position 0, `rfind` looks at the start of the text only, so this is a prefix test.
    if (text.rfind(kFailed, 0) == 0) {
        std::string rest = text.substr(kFailed.size());
        // The import writes the kind in lower case within its sentence and the validation begins
        // with it, so the first letter is raised to make the two comparable: "assistant 'A': too
        // long" becomes "Assistant 'A': too long".
        if (!rest.empty()) rest[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        // A text without the "': " that closes a quoted name is not about one item and falls
        // through to the empty answer.
        if (auto at = rest.find("': "); at != std::string::npos) return rest.substr(0, at + 1) + rest.substr(at + 1);
    }
    return {};
}

// "Skip", "Rename" or "Overwrite" of a resolution as the command takes it.
std::string display_resolution(const std::string& resolution) {
    std::string out = resolution;
    // The cast to unsigned char is needed because `toupper` is undefined for negative values,
    // which a plain char can hold.
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// Keeps the order of the texts and drops those `refused_item` does not recognise. Tests that must
// not miss such a text compare the size of the whole list as well.
std::vector<std::string> refused_items(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& text : texts) {
        if (auto item = refused_item(text); !item.empty()) out.push_back(std::move(item));
    }
    return out;
}

// A document of good items and refused ones is valid: the validation names each item the import
// will refuse, with the reason the import then gives, and the import takes the rest.
TEST_F(ExportCommandsTest, MixedDocumentsWarnOfEachItemTheImportWillRefuseAndImportTheRest) {
    // The documents are put together from text, so order and indentation carry meaning. `versions`
    // is indented to belong to the prompt named just before it, and a "- name:" appended after
    // `keeper` or `prompt` continues the list that piece left open.
    const std::string versions = "  versions:\n  - {version_number: 1, content: x}\n";
    const std::string keeper = "assistants:\n- name: Keeper\n";
    const std::string prompt = "prompts:\n- name: P\n" + versions;
    // One character over the 500 that a description may have; its version is good, so the length
    // is the sole reason to refuse it.
    const std::string long_prompt = "- name: Bad\n  description: " + std::string(501, 'd') + "\n" + versions;
    std::string many_steps = "  steps:\n";
    // Orders 0 to 50 make 51 steps. Each has its own order and names a prompt the document holds,
    // so only their number can be refused.
    for (int i = 0; i < 51; ++i) many_steps += "  - {order: " + std::to_string(i) + ", prompt_name: P}\n";
    // One document, with the refusals expected of it and the counts expected to be stored all the
    // same.
    struct Case {
        std::string what;
        std::string items;
        std::vector<std::string> refused;  // "<Kind> '<name>': " and the start of the reason
        std::array<std::uint32_t, 3> imported;  // assistants, prompts, flows
    };
    // Each document also holds good items, and the counts are theirs: {1, 1, 0} stands for Keeper
    // and P. Refusals are listed as prompts, flows, then assistants, wherever they stand in the
    // text, and a refusal passes on to what depends on the item: prompt Twice takes flow F with
    // it, and F takes the assistant Linked. Positions can be counted: the -1 of prompt Bad stands
    // on the 14th line, and the 21 characters "  - {version_number: " before it put it in column
    // 22.
    const std::vector<Case> cases = {
        {"assistant description of 600 characters",
         keeper + "- name: Bread Buddy\n  description: " + std::string(600, 'd') + "\n",
         {"Assistant 'Bread Buddy': Domain error: Invalid length for 'description'"}, {1, 0, 0}},
        {"assistant name of 101 bytes", keeper + "- name: " + std::string(101, 'n') + "\n",
         {"Assistant '" + std::string(101, 'n') + "': Domain error: Invalid length for 'name'"}, {1, 0, 0}},
        // A number out of the range the import accepts: the range, and where the value stands.
        {"assistant temperature above 2", keeper + "- name: A\n  temperature: 2.5\n",
         {"Assistant 'A': Domain error: Invalid input for 'temperature': expected a number from 0 to 2, got `2.5` at "
          "line 7 column 16"},
         {1, 0, 0}},
        {"assistant output maximum below 256", keeper + "- name: A\n  max_tokens: 100\n",
         {"Assistant 'A': Domain error: Invalid input for 'max_tokens': expected a whole number from 256 to 16384, got "
          "`100` at line 7 column 15"},
         {1, 0, 0}},
        {"assistant output maximum above 16384", keeper + "- name: A\n  max_tokens: 16385\n",
         {"Assistant 'A': Domain error: Invalid input for 'max_tokens': expected a whole number from 256 to 16384, got "
          "`16385` at line 7 column 15"},
         {1, 0, 0}},
        // A name longer than an excerpt is quoted by its start and its length.
        {"assistant name of 300 bytes", keeper + "- name: " + std::string(300, 'n') + "\n",
         {"Assistant '" + std::string(200, 'n') + "\u2026 (300 bytes)': Domain error: Invalid length for 'name'"},
         {1, 0, 0}},
        {"assistant system prompt of 4001 bytes", keeper + "- name: A\n  system_prompt: " + std::string(4001, 's') + "\n",
         {"Assistant 'A': Domain error: Invalid length for 'system_prompt'"}, {1, 0, 0}},
        // An assistant's model holds what the settings' model holds.
        {"assistant model of 201 bytes", keeper + "- name: A\n  model: " + std::string(201, 'm') + "\n",
         {"Assistant 'A': Domain error: Invalid length for 'model': expected at most 200, got 201"}, {1, 0, 0}},
        {"assistant with a blank name", keeper + "- name: '  '\n",
         {"Assistant '  ': Domain error: Invalid input for 'name'"}, {1, 0, 0}},
        {"prompt name of 101 bytes", keeper + prompt + "- name: " + std::string(101, 'p') + "\n" + versions,
         {"Prompt '" + std::string(101, 'p') + "': Domain error: Invalid length for 'name'"}, {1, 1, 0}},
        {"prompt description of 501 bytes", keeper + prompt + long_prompt,
         {"Prompt 'Bad': Domain error: Invalid length for 'description'"}, {1, 1, 0}},
        {"empty version content", keeper + prompt + "- name: Q\n  versions:\n  - {version_number: 1, content: ''}\n",
         {"Prompt 'Q': Domain error: Invalid input for 'content'"}, {1, 1, 0}},
        {"two versions of one prompt with the same number",
         keeper + prompt + "- name: Twice\n  versions:\n  - {version_number: 2, content: a}\n"
                           "  - {version_number: 2, content: b}\n",
         {"Prompt 'Twice': Domain error: Invalid input for 'versions': version number 2 occurs more than once"},
         {1, 1, 0}},
        {"flow of 51 steps", keeper + prompt + "flows:\n- name: F\n" + many_steps,
         {"Flow 'F': Domain error: Invalid length for 'steps'"}, {1, 1, 0}},
        {"flow without steps", keeper + prompt + "flows:\n- name: F\n  steps: []\n",
         {"Flow 'F': Domain error: Invalid input for 'steps'"}, {1, 1, 0}},
        {"flow description of 501 bytes",
         keeper + prompt + "flows:\n- name: F\n  description: " + std::string(501, 'd') +
             "\n  steps:\n  - {order: 0, prompt_name: P}\n",
         {"Flow 'F': Domain error: Invalid length for 'description'"}, {1, 1, 0}},
        {"flow using a refused prompt",
         keeper + prompt + long_prompt + "flows:\n- name: F\n  steps:\n  - {order: 0, prompt_name: P}\n"
                                         "  - {order: 1, prompt_name: Bad, version_number: 1}\n",
         {"Prompt 'Bad': Domain error: Invalid length for 'description'",
          "Flow 'F': Not found: Prompt 'Bad' not found in import"},
         {1, 1, 0}},
        {"flow using a prompt the document lacks",
         keeper + prompt + "flows:\n- name: F\n  steps:\n  - {order: 0, prompt_name: Elsewhere}\n",
         {"Flow 'F': Not found: Prompt 'Elsewhere' not found in import"}, {1, 1, 0}},
        {"assistant using a refused prompt",
         keeper + "- name: Linked\n  prompt_name: Bad\n  prompt_version_number: 1\n" + prompt + long_prompt,
         {"Prompt 'Bad': Domain error: Invalid length for 'description'",
          "Assistant 'Linked': Not found: Prompt 'Bad' not found in import"},
         {1, 1, 0}},
        // Values of the wrong kind or out of range: the item alone, naming the field and where.
        {"assistant temperature of the wrong kind", keeper + "- name: Warm\n  temperature: warm\n",
         {"Assistant 'Warm': Domain error: Invalid input for 'temperature': expected a number from 0 to 2, got `warm` "
          "at line 7 column 16"},
         {1, 0, 0}},
        {"assistant temperature written like NaN", keeper + "- name: Odd\n  temperature: NaN\n",
         {"Assistant 'Odd': Domain error: Invalid input for 'temperature': expected a number from 0 to 2, got `NaN`"},
         {1, 0, 0}},
        {"assistant temperature .nan", keeper + "- name: Odd\n  temperature: .nan\n",
         {"Assistant 'Odd': Domain error: Invalid input for 'temperature': expected a number from 0 to 2, got `.nan` "
          "at line 7 column 16"},
         {1, 0, 0}},
        {"assistant temperature .inf", keeper + "- name: Odd\n  temperature: .inf\n",
         {"Assistant 'Odd': Domain error: Invalid input for 'temperature': expected a number from 0 to 2, got `.inf` "
          "at line 7 column 16"},
         {1, 0, 0}},
        {"assistant temperature -.inf", keeper + "- name: Odd\n  temperature: -.inf\n",
         {"Assistant 'Odd': Domain error: Invalid input for 'temperature': expected a number from 0 to 2, got `-.inf` "
          "at line 7 column 16"},
         {1, 0, 0}},
        {"assistant temperature too large for a number", keeper + "- name: Hot\n  temperature: 1e999\n",
         {"Assistant 'Hot': Domain error: Invalid input for 'temperature': expected a number from 0 to 2, got `1e999` "
          "at line 7 column 16"},
         {1, 0, 0}},
        {"negative output maximum", keeper + "- name: Short\n  max_tokens: -5\n",
         {"Assistant 'Short': Domain error: Invalid input for 'max_tokens': expected a whole number from 256 to 16384, "
          "got `-5` at line 7 column 15"},
         {1, 0, 0}},
        {"huge output maximum", keeper + "- name: Long\n  max_tokens: 18446744073709551616\n",
         {"Assistant 'Long': Domain error: Invalid input for 'max_tokens': expected a whole number from 256 to 16384, "
          "got `18446744073709551616` at line 7 column 15"},
         {1, 0, 0}},
        {"assistant without a name", keeper + "- description: nameless\n",
         {"Assistant '': Domain error: Invalid input for 'name': the key is missing from the record at line 6"},
         {1, 0, 0}},
        {"negative version number, and a flow and an assistant of that prompt",
         keeper + "- name: Linked\n  prompt_name: Bad\n" + prompt +
             "- name: Bad\n  versions:\n  - {version_number: -1, content: x}\n"
             "flows:\n- name: F\n  steps:\n  - {order: 0, prompt_name: Bad}\n",
         {"Prompt 'Bad': Domain error: Invalid input for 'version_number': expected a whole number from 0 to "
          "4294967295, got `-1` at line 14 column 22",
          "Flow 'F': Not found: Prompt 'Bad' not found in import",
          "Assistant 'Linked': Not found: Prompt 'Bad' not found in import"},
         {1, 1, 0}},
        {"step order beyond 32 bits",
         keeper + prompt + "flows:\n- name: F\n  steps:\n  - {order: 4294967296, prompt_name: P}\n",
         {"Flow 'F': Domain error: Invalid input for 'order': expected a whole number from 0 to 4294967295, got "
          "`4294967296`"},
         {1, 1, 0}},
        {"assistant using the flow of a prompt with repeated versions",
         keeper + "- name: Linked\n  flow_name: F\n" + prompt +
             "- name: Twice\n  versions:\n  - {version_number: 1, content: a}\n  - {version_number: 1, content: b}\n"
             "flows:\n- name: F\n  steps:\n  - {order: 0, prompt_name: Twice}\n",
         {"Prompt 'Twice': Domain error: Invalid input for 'versions': version number 1 occurs more than once",
          "Flow 'F': Not found: Prompt 'Twice' not found in import",
          "Assistant 'Linked': Not found: Flow 'F' not found in import"},
         {1, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The distance of `c` from the first element is the index of the case, which works only
        // because the loop goes by reference over a vector. Each case thus gets its own library,
        // and no earlier Keeper or P can cause a conflict.
        ExportCommandsContext context(home.path() / ("user-" + std::to_string(&c - cases.data())));
        const std::string text = std::string(kHead) + c.items;

        // The check runs first on the library the import then uses. Had it stored anything, the
        // import under "skip" would pass those items by and the counts below would fall short.
        auto validation = validate_import(context, text);
        ASSERT_TRUE(validation) << validation.error().message();
        // Refused items are told as warnings; they leave the document valid and the errors empty.
        EXPECT_TRUE(validation->is_valid) << ::testing::PrintToString(validation->errors);
        EXPECT_TRUE(validation->errors.empty());
        const auto warned = refused_items(validation->warnings);
        // Has to be an ASSERT: the loop below uses the index of `warned` on `c.refused`, which
        // must be just as long.
        ASSERT_EQ(warned.size(), c.refused.size()) << ::testing::PrintToString(validation->warnings);
        // The expected texts are only the start of each message, so a case may leave out the
        // details at its end.
        for (std::size_t i = 0; i < warned.size(); ++i) EXPECT_EQ(warned[i].rfind(c.refused[i], 0), 0u) << warned[i];

        auto result = execute_import(context, text, "skip");
        ASSERT_TRUE(result) << result.error().message();
        // The command itself succeeds, since the good items were taken, but a single refused item
        // is enough to make `success` false.
        EXPECT_FALSE(result->success);
        // Here the texts are compared whole and in order, so the import has to give the very
        // reasons the validation gave, including the part the cases leave out.
        EXPECT_EQ(refused_items(result->errors), warned);
        // Catches an error that `refused_item` does not recognise and that the comparison above
        // would therefore pass over.
        EXPECT_EQ(result->errors.size(), warned.size()) << ::testing::PrintToString(result->errors);
        EXPECT_EQ((std::array{result->assistants_imported, result->prompts_imported, result->flows_imported}),
                  c.imported);
        EXPECT_TRUE(context.assistants->get_assistant_by_name("Keeper").value());
    }

    // The limits themselves pass and import.
    ExportCommandsContext context(home.path() / "limits");
    // The counterpart to the refusals above: 100 characters of name pass where 101 did not, a
    // description of 500 passes, and so do a temperature of exactly 2 and an output maximum of
    // exactly 256.
    const std::string text = std::string(kHead) + "assistants:\n- name: " + std::string(100, 'n') +
                             "\n  description: " + std::string(500, 'd') + "\n  temperature: 2\n  max_tokens: 256\n" +
                             prompt;
    auto validation = validate_import(context, text);
    ASSERT_TRUE(validation);
    EXPECT_TRUE(validation->is_valid) << ::testing::PrintToString(validation->errors);
    EXPECT_TRUE(validation->warnings.empty()) << ::testing::PrintToString(validation->warnings);
    auto result = execute_import(context, text, "skip");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success) << ::testing::PrintToString(result->errors);
    EXPECT_EQ(result->assistants_imported, 1u);
}

// The validation's refusals that hold under a resolution ("<Kind> '<name>': <reason>"): those told
// for every resolution, and those told "with" it.
std::vector<std::string> refused_under(const std::vector<std::string>& warnings, std::string_view resolution) {
    // Marks a refusal that depends on the resolution. The names of the resolutions follow it, up
    // to the next colon.
    static constexpr std::string_view kWith = " cannot be imported with ";
    std::vector<std::string> out;
    for (const auto& w : warnings) {
        if (auto at = w.find(kWith); at != std::string::npos) {
            // Searched from the marker on, so a colon within the item's name is not taken for the
            // end of the resolutions.
            const auto colon = w.find(": ", at);
            // For "Assistant 'helper' cannot be imported with Rename or Overwrite: Domain error"
            // this cuts out "Rename or Overwrite".
            const std::string resolutions = w.substr(at + kWith.size(), colon - at - kWith.size());
            // The search minds upper and lower case, so the caller passes "Rename" and not
            // "rename"; `display_resolution` makes the one from the other. Joining the two ends
            // gives "Assistant 'helper': Domain error", the same form that `refused_item` returns.
            if (resolutions.find(resolution) != std::string::npos) out.push_back(w.substr(0, at) + w.substr(colon));
        } else if (auto item = refused_item(w); !item.empty()) {
            // A warning that names no resolution holds for each of them and is taken whatever was
            // asked.
            out.push_back(std::move(item));
        }
    }
    return out;
}

// The check does not know the resolution the user will pick: an item whose name exists locally is
// refused only by the resolutions that store it (Skip passes it by), and so is what uses it; the
// import under each resolution refuses exactly what the check said of that resolution.
TEST_F(ExportCommandsTest, ItemsWhoseNamesExistAreRefusedOnlyByTheResolutionsThatStoreThem) {
    // Exactly at the limit, so it can be stored locally beforehand, while the new name that Rename
    // gives it is 4 characters longer and is refused with "got 104".
    const std::string long_name(100, 'N');
    const std::string text = std::string(kHead) +
                             "assistants:\n"
                             "- name: helper\n  temperature: warm\n"          // exists: Rename and Overwrite refuse it
                             "- name: " + long_name + "\n"                      // exists: its new name is too long
                             "- name: Reader\n  prompt_name: Notes\n"          // uses a prompt that exists
                             "- name: Fresh\n  max_tokens: -5\n"               // new: refused by every resolution
                             "prompts:\n- name: Notes\n  description: " + std::string(501, 'd') +
                             "\n  versions:\n  - {version_number: 1, content: x}\n"
                             "- name: Twin\n  versions:\n  - {version_number: 1, content: first}\n"
                             // the second of one name meets the first, which the import stored
                             "- name: twin\n  versions:\n  - {version_number: 1, content: ''}\n";
    // No stored assistant is called Fresh, so even Skip has nothing to pass it by for.
    const std::vector<std::string> always = {
        "Assistant 'Fresh': Domain error: Invalid input for 'max_tokens': expected a whole number from 256 to 16384, "
        "got `-5` at line 11 column 15"};
    const std::string warm =
        "Assistant 'helper': Domain error: Invalid input for 'temperature': expected a number from 0 to 2, got `warm` "
        "at line 6 column 16";
    const std::string notes = "Prompt 'Notes': Domain error: Invalid length for 'description': expected at most 500, "
                              "got 501";
    const std::string twin = "Prompt 'twin': Domain error: Invalid input for 'content': Prompt content cannot be empty";
    // Reader has no fault of its own and fails only where Notes is refused. Under Skip it is
    // taken, since a prompt of that name is already in the library.
    const std::string reader = "Assistant 'Reader': Not found: Prompt 'Notes' not found in import";
    const std::string too_long = "Assistant '" + long_name + "': Domain error: Invalid length for 'name': expected "
                                 "between 1 and 100, got 104";
    // The keys are written as `execute_import` takes them. The lists keep the order of the report,
    // prompts before assistants and each kind as it stands in the document. Rename and Overwrite
    // differ only in `too_long`, because Overwrite keeps the name as it is.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"skip", {always[0]}},
        {"rename", {notes, twin, warm, too_long, reader, always[0]}},
        {"overwrite", {notes, twin, warm, reader, always[0]}},
    };

    for (const auto& [resolution, refused] : expected) {
        SCOPED_TRACE(resolution);
        // A library for each resolution, so that what one import stores or replaces does not reach
        // the next.
        ExportCommandsContext context(home.path() / resolution);
        // These three saved items are what the document's names run into; without them nothing
        // would depend on the resolution except the two prompts called Twin and twin.
        ASSERT_TRUE(context.assistants->save_assistant(domain::Assistant::new_standalone("Helper", std::nullopt).value()));
        ASSERT_TRUE(context.assistants->save_assistant(domain::Assistant::new_standalone(long_name, std::nullopt).value()));
        ASSERT_TRUE(context.prompts->save_prompt(domain::Prompt::create("notes", std::nullopt).value()));

        auto validation = validate_import(context, text);
        ASSERT_TRUE(validation) << validation.error().message();
        EXPECT_TRUE(validation->is_valid);
        // Conflicts are listed in the document's spelling, "helper" and not the stored "Helper".
        EXPECT_EQ(validation->assistant_conflicts, (std::vector<std::string>{"helper", long_name}));
        // Only matches with the stored library count here: twin repeats a name within the document
        // and is not listed.
        EXPECT_EQ(validation->prompt_conflicts, std::vector<std::string>{"Notes"});
        // "cannot be imported" alone only of what every resolution refuses.
        EXPECT_EQ(refused_items(validation->warnings), always) << ::testing::PrintToString(validation->warnings);
        // Adds the refusals told "with" this resolution to those told for all of them, which must
        // give the full list for it.
        EXPECT_EQ(refused_under(validation->warnings, display_resolution(resolution)), refused)
            << ::testing::PrintToString(validation->warnings);

        // The import has to refuse the same items, for the same reasons and in the same order, as
        // the check announced for this resolution.
        auto result = execute_import(context, text, resolution);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(refused_items(result->errors), refused) << ::testing::PrintToString(result->errors);
    }

    // How the check words them.
    ExportCommandsContext context(home.path() / "words");
    ASSERT_TRUE(context.assistants->save_assistant(domain::Assistant::new_standalone("Helper", std::nullopt).value()));
    // The name is taken and the value is out of range. Skip is missing from the expected words
    // because it would leave the stored Helper alone and never store this item.
    auto validation = validate_import(context, std::string(kHead) + "assistants:\n- name: helper\n  temperature: 3\n");
    ASSERT_TRUE(validation);
    EXPECT_EQ(validation->warnings,
              std::vector<std::string>{"Assistant 'helper' cannot be imported with Rename or Overwrite: Domain error: "
                                       "Invalid input for 'temperature': expected a number from 0 to 2, got `3` at "
                                       "line 6 column 16"});
}

// A text that does not read fails both commands as the caller's to mend (Validation, naming
// "content"), saying first whether it is not YAML (and where) or YAML that is no export; the library
// stays as it was.
TEST_F(ExportCommandsTest, TextThatIsNotYamlOrNoExportSaysWhich) {
    ExportCommandsContext context(home.path() / "u");
    // Each text is paired with the start of its message. The first two are not YAML at all; the
    // list and the mapping without `lanternix_version` are YAML but no export. The last one has
    // that key, so it counts as an export, and the message goes straight to the field it lacks.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(kHead) + "assistants:\n- name: A\n  description: [unclosed\n",
         "YAML parsing failed: invalid YAML: while parsing a flow sequence"},
        {"lanternix_version: '1.0'\n\tbad: tab\n", "YAML parsing failed: invalid YAML: "},
        {"- just\n- a list\n", "YAML parsing failed: not a Lanternix export: invalid type: "
                                "sequence, expected struct LanternixExport at line 1 column 1"},
        {"name: Helper\n", "YAML parsing failed: not a Lanternix export: missing field `lanternix_version`"},
        {"lanternix_version: '1.0'\n", "YAML parsing failed: missing field `export_date`"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto validation = validate_import(context, text);
        ASSERT_FALSE(validation);
        EXPECT_EQ(validation.error().type_name(), "Validation");
        // Only the start is compared, which leaves the position and other details that follow it
        // open.
        EXPECT_EQ(validation.error().message().rfind(message, 0), 0u) << validation.error().message();
        EXPECT_EQ(validation.error().to_json()["data"]["field"], "content");
        auto result = execute_import(context, text, "overwrite");
        ASSERT_FALSE(result);
        // Both commands must give the same error in full, so a user who skips the check learns
        // just as much from the import.
        EXPECT_EQ(result.error().to_json(), validation.error().to_json());
    }
    EXPECT_NE(validate_import(context, cases[0].first).error().message().find(" at line 7 column 1"),
              std::string::npos);
    // The imports above ran with "overwrite", and still nothing may have been stored.
    EXPECT_TRUE(context.assistants->list_assistants().value().empty());
}

// An import, its reading or its check, made in a sign-in that has ended answers that it was
// cancelled, of the kind of a request whose user is no longer signed in, and stores nothing.
TEST_F(ExportCommandsTest, ImportsOfAnEndedSignInAnswerRequestCancelled) {
    ExportCommandsContext context(home.path() / "ended");
    const std::string doc = std::string(kHead) + "assistants:\n- name: A\n";
    auto ended = std::make_shared<common::SignIn>();
    // Ended before the scope below is entered, so both commands start in a sign-in that is already
    // over.
    ended->end();
    // Stays in force to the end of the test, so it covers each call in the loop. The context
    // itself still answers "user-1".
    const common::SignInScope scope(ended);
    const auto cancelled = CommandError::unauthorized("Request cancelled").to_json();
    // The second text is not valid YAML. It must give the same cancelled answer and not a parsing
    // error, so the end of the sign-in takes precedence over whatever is wrong with the text.
    for (const std::string& text : {doc, std::string("not: [yaml")}) {
        auto validation = validate_import(context, text);
        ASSERT_FALSE(validation);
        EXPECT_EQ(validation.error().to_json(), cancelled) << validation.error().display();
        auto result = execute_import(context, text, "skip");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_json(), cancelled) << result.error().display();
    }
    // The first document holds a good assistant, so an import that went ahead in spite of its
    // answer would show here.
    EXPECT_TRUE(context.assistants->list_assistants().value().empty());
}

}  // namespace
}  // namespace lanternix::commands
