// Export and import end to end: `lanternix-bridge` as a process on a temporary home, one user's
// library exported as YAML and imported by another user, the answers' records, and what the
// commands do while nobody is signed in.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/test_env.hpp"
#include "integration/bridge_process.hpp"

namespace lanternix::e2e {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Each test has one bridge process with its own home and account service. `call` is for one
// request at a time; `answer_to` is for requests that were sent together and may be answered in
// another order.
class ExchangeBridgeTest : public ::testing::Test {
protected:
    // The environment sends the bridge's data into the temporary home and its account requests to
    // the fake service, so both have to exist before the process starts.
    ExchangeBridgeTest()
        : bridge(LANTERNIX_BRIDGE_PATH, {"--ephemeral-secrets"},
                 {{"HOME", home.path().string()},
                  {"XDG_DATA_HOME", (home.path() / "xdg").string()},
                  {"VEXA_API_BASE", backend.base_url()},
                  {"LANTERNIX_TRAFFIC_LOG", "0"}},
                 home.path() / "bridge.log") {}

    // Sends one request and returns the next line that is no event. The id is not compared, so
    // answers to requests sent earlier must have been taken with `answer_to` before this is used.
    ordered_json call(const std::string& cmd, ordered_json args = ordered_json::object()) {
        const int id = ++next_id_;
        bridge.send_line(ordered_json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        for (;;) {
            auto line = bridge.read_line(60s);
            // Recorded as a failure, with null for the caller, since a fatal assertion cannot be
            // used in a function that returns a value.
            if (!line) {
                ADD_FAILURE() << "no answer to " << cmd;
                return ordered_json();
            }
            auto value = ordered_json::parse(*line);
            // Events play no part in these tests and are dropped.
            if (value.contains("event")) continue;
            return value;
        }
    }
    // The answer to the request with this id, taken from the output whenever it comes; answers of
    // other requests read meanwhile are kept for their turn.
    ordered_json answer_to(int id) {
        for (;;) {
            // Looks among the kept answers first, since the wanted one may have been read while
            // waiting for another.
            if (auto kept = answers_.find(id); kept != answers_.end()) {
                // The value has to be moved out before the erase, which destroys the entry. An
                // answer can therefore be taken only once; asking again would wait for a line that
                // does not come.
                auto value = std::move(kept->second);
                answers_.erase(kept);
                return value;
            }
            // Much longer than in `call`, because large imports that wait for each other may leave
            // the output silent for a long time.
            auto line = bridge.read_line(300s);
            if (!line) {
                ADD_FAILURE() << "no answer to request " << id;
                return ordered_json();
            }
            auto value = ordered_json::parse(*line);
            // Events have no id and are skipped here.
            if (value.contains("id") && value["id"].is_number_integer()) {
                const int answered = value["id"].get<int>();
                // The wanted answer is stored as well, and the next pass of the loop finds it and
                // returns it.
                answers_[answered] = std::move(value);
            }
        }
    }

    // Unwraps a successful answer. An error fails the test and gives null.
    ordered_json ok(const std::string& cmd, ordered_json args = ordered_json::object()) {
        auto answer = call(cmd, std::move(args));
        EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump().substr(0, 600);
        return answer.contains("ok") ? answer["ok"] : ordered_json();
    }
    // The counterpart of `ok`: success fails the test. The error is turned into plain json, so a
    // comparison does not depend on the order of its members.
    json failure(const std::string& cmd, ordered_json args) {
        auto answer = call(cmd, std::move(args));
        EXPECT_TRUE(answer.contains("error")) << cmd << ": " << answer.dump().substr(0, 600);
        return answer.contains("error") ? json::parse(answer["error"].dump()) : json();
    }

    // Creates a new account and makes it current. A user who comes back within the same test has
    // to use "login" instead, as Ann does in the last test.
    void sign_in(const std::string& email) {
        auto registered = call("register", {{"email", email}, {"password", "secret-1"}});
        ASSERT_TRUE(registered.contains("ok")) << registered.dump();
        ASSERT_EQ(ok("switch_user_context", {{"userId", accounts.account(email)->id}}), nullptr);
    }
    // Ends the sign-in and then clears the user context; both commands answer null.
    void sign_out() {
        ASSERT_EQ(ok("logout"), nullptr);
        ASSERT_EQ(ok("clear_user_context"), nullptr);
    }

    // The signed-in user's library by names only: ids become the names and version numbers they
    // stand for, so that two libraries can be compared.
    json library_by_names() {
        // These two maps are filled by the prompt loop and used by the loops for flows and
        // assistants, so prompts must be read first.
        std::map<std::string, std::string> prompt_names;
        std::map<std::string, int> version_numbers;
        json prompts = json::object();
        for (const auto& p : ok("list_prompts")) {
            prompt_names[p["id"].get<std::string>()] = p["name"].get<std::string>();
            json versions = json::object();
            for (const auto& v : ok("get_prompt_versions", {{"promptId", p["id"]}})) {
                version_numbers[v["id"].get<std::string>()] = v["versionNumber"].get<int>();
                // Versions are keyed by their number as text, for example "2", so a version that
                // is lost or renumbered shows up as a difference.
                versions[std::to_string(v["versionNumber"].get<int>())] = v["content"].get<std::string>();
            }
            // A missing description counts the same as an empty one.
            prompts[p["name"].get<std::string>()] = {{"description", p.value("description", "")},
                                                     {"versions", versions}};
        }
        std::map<std::string, std::string> flow_names;
        json flows = json::object();
        for (const auto& f : ok("list_flows")) {
            flow_names[f["id"].get<std::string>()] = f["name"].get<std::string>();
            json steps = json::array();
            for (const auto& s : f["steps"]) {
                const std::string prompt_id = s["promptId"].get<std::string>();
                // A step without a version follows the newest one, which is kept apart from a step
                // pinned to the version that happens to be newest.
                json version = "latest";
                // An id that is not in the map reads as 0, so a reference into nothing appears as
                // a difference instead of ending the test with an exception.
                if (s.contains("versionId")) version = version_numbers[s["versionId"].get<std::string>()];
                // A step pinned to the second version of Writer becomes [1, "Writer", 2].
                steps.push_back({s["order"].get<int>(), prompt_names[prompt_id], version});
            }
            flows[f["name"].get<std::string>()] = steps;
        }
        json assistants = json::object();
        for (const auto& a : ok("list_assistants")) {
            // Stays null for an assistant that uses neither a prompt nor a flow.
            json link = nullptr;
            if (a.contains("promptId")) {
                json version = "latest";
                if (a.contains("promptVersionId")) {
                    version = version_numbers[a["promptVersionId"].get<std::string>()];
                }
                // A link to a prompt is a pair such as ["Writer", 2], while a link to a flow is
                // the bare name, so the two kinds cannot be confused.
                link = {prompt_names[a["promptId"].get<std::string>()], version};
            }
            if (a.contains("flowId")) link = flow_names[a["flowId"].get<std::string>()];
            // The fallback values stand for fields that are absent: a temperature lost on the way
            // would read -1.0 and not match 0.7.
            assistants[a["name"].get<std::string>()] = {{"link", link},
                                                        {"model", a.value("model", "")},
                                                        {"temperature", a.value("temperature", -1.0)},
                                                        {"maxTokens", a.value("maxTokens", 0)},
                                                        {"systemPrompt", a.value("systemPrompt", "")},
                                                        {"isFavorite", a["isFavorite"].get<bool>()}};
        }
        // Objects keyed by name make the order of the lists irrelevant. Two entries of the same
        // name would fall together, so this suits libraries whose names differ.
        return {{"prompts", prompts}, {"flows", flows}, {"assistants", assistants}};
    }

    // The bridge has to stay below these members: it is built from their paths and addresses, and
    // it is destroyed before them.
    fakes::TempDir home;
    fakes::FakeBackend backend;
    fakes::FakeAccountService accounts{backend};
    BridgeProcess bridge;
    // Shared by `call` and by the tests that write requests themselves, so that ids do not repeat.
    int next_id_ = 0;
    // Answers read while waiting for another one's.
    std::map<int, ordered_json> answers_;
};

// Ann's library holds each kind of reference, to a pinned version, to the latest version and to a
// flow, and Bob imports it through the same bridge process.
TEST_F(ExchangeBridgeTest, ALibraryExportedByOneUserIsImportedWholeByAnother) {
    sign_in("ann@example.com");
    // The initial content becomes version 1, so the two versions created next are 2 and 3.
    auto writer = ok("create_prompt", {{"name", "Writer"}, {"description", "Writes"}, {"initialContent", "one"}});
    // Line breaks, indentation and a closing line break must come through YAML unchanged.
    auto v2 = ok("create_version", {{"promptId", writer["id"]}, {"content", "two:\n  - indented\n"}});
    ok("create_version", {{"promptId", writer["id"]}, {"content", "three"}});
    // Written without quotes, this name would read back as a boolean instead of text.
    auto checker = ok("create_prompt", {{"name", "true"}, {"initialContent", "check é"}});
    // The first step follows the latest version of its prompt, the second is pinned to version 2
    // of Writer.
    auto flow = ok("create_flow", {{"name", "Pipeline"},
                                   {"steps",
                                    {{{"order", 0}, {"promptId", checker["id"]}},
                                     {{"order", 1}, {"promptId", writer["id"]}, {"versionId", v2["id"]}}}}});
    ok("create_assistant", {{"name", "Pinned"},
                            {"promptId", writer["id"]},
                            {"promptVersionId", v2["id"]},
                            {"model", "gpt-x"},
                            {"temperature", 0.7},
                            {"maxTokens", 2048}});
    // Without a version this assistant follows the newest one, which is why version 3 has to
    // travel with it.
    ok("create_assistant", {{"name", "Latest"}, {"promptId", writer["id"]}, {"systemPrompt", "Be brief\nand kind"}});
    ok("create_assistant", {{"name", "Chained"}, {"flowId", flow["id"]}});
    // Taken while Ann is signed in; later the lists show another user's library.
    const json original = library_by_names();

    // The export of a single assistant names its own type and puts the item under "assistant"
    // instead of a list.
    auto single = ok("export_assistant", {{"assistantId", ok("list_assistants")[0]["id"]}});
    ASSERT_TRUE(single.is_string());
    EXPECT_NE(single.get<std::string>().find("export_type: assistant\nassistant:\n"), std::string::npos) << single;

    const std::string text = ok("export_all_assistants");
    EXPECT_NE(text.find("export_type: library\n"), std::string::npos) << text;

    // Nobody signed in: the export sees an empty library and the import is refused.
    sign_out();
    // Without a user the export still succeeds, but leaves out the key for assistants altogether.
    EXPECT_EQ(ok("export_all_assistants").get<std::string>().find("assistants:"), std::string::npos);
    EXPECT_EQ(failure("execute_import", {{"content", text}, {"resolution", "skip"}}),
              json({{"type", "Unauthorized"}, {"data", {{"message", "User not authenticated"}}}}));

    // The validation below finds no conflicts, which shows that Ann's items are invisible to Bob.
    sign_in("bob@example.com");
    auto validation = ok("validate_import", {{"content", text}});
    EXPECT_EQ(
        validation.dump(),
        R"({"isValid":true,"errors":[],"warnings":[],"assistantConflicts":[],"promptConflicts":[],"flowConflicts":[]})");
    // Nothing clashes yet, so the resolution has no effect and `renamed` stays empty. Its letter
    // case does not matter: "skip", "Rename" and "RENAME" are accepted in these tests.
    auto result = ok("execute_import", {{"content", text}, {"resolution", "Rename"}});
    EXPECT_EQ(
        result.dump(),
        R"({"success":true,"assistantsImported":3,"promptsImported":2,"flowsImported":1,"skipped":0,"renamed":[],"errors":[]})");

    // Copied so that the one expected difference can be taken out. Version 2 is pinned by an
    // assistant and a flow step, version 3 is the latest.
    json expected = original;
    // Version 1 of Writer is needed by no reference and stays behind; 2 and 3 travel.
    expected["prompts"]["Writer"]["versions"].erase("1");
    // The versions keep their numbers 2 and 3 and do not start again from 1, and the references
    // lead to the same names as in Ann's library.
    EXPECT_EQ(library_by_names(), expected);

    // The same text again: every name clashes.
    auto conflicts = ok("validate_import", {{"content", text}});
    // These are arrays, so the order of the names is compared too.
    EXPECT_EQ(json::parse(conflicts["assistantConflicts"].dump()), json({"Chained", "Latest", "Pinned"}));
    EXPECT_EQ(json::parse(conflicts["promptConflicts"].dump()), json({"true", "Writer"}));
    auto renamed = ok("execute_import", {{"content", text}, {"resolution", "RENAME"}});
    // A clashing name gets a number in brackets after it.
    const json first_renamed = {{"entityType", "prompt"}, {"originalName", "true"}, {"newName", "true (1)"}};
    EXPECT_EQ(json::parse(renamed["renamed"][0].dump()), first_renamed);
    EXPECT_EQ(renamed["promptsImported"], 2);
}

// Three depths of refusal: a bad resolution, a document that cannot be read at all, and a single
// bad item in a readable document.
TEST_F(ExchangeBridgeTest, BadResolutionsAndBadDocumentsFailTheCommandAndChangeNothing) {
    sign_in("ann@example.com");
    ok("create_prompt", {{"name", "Keep"}, {"initialContent", "kept"}});
    const ordered_json before = ok("list_prompts");

    // The document is broken as well, yet the error names the resolution, so that is checked
    // first. The leading space is not trimmed away.
    EXPECT_EQ(failure("execute_import", {{"content", "not: [valid"}, {"resolution", " skip"}}),
              json({{"type", "Validation"},
                    {"data",
                     {{"message", "Invalid conflict resolution: ' skip'. Expected 'skip', 'rename', or 'overwrite'"},
                      {"field", "resolution"}}}}));
    // Three valid lines; what follows them makes the document bad, except in the last case, which
    // does without them.
    const std::string head = "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\n";
    // In turn: a list that is not closed, a null where a list belongs, a key given twice, a second
    // document in the same text, and a list at the top level.
    for (const std::string& bad : {head + "prompts: [\n", head + "prompts: ~\n", head + "export_type: library\n",
                                   head + "---\n" + head, std::string("- not\n- an export\n")}) {
        // The caller's to mend: the document, by its key, with where it goes wrong.
        auto error = failure("execute_import", {{"content", bad}, {"resolution", "overwrite"}});
        EXPECT_EQ(error["type"], "Validation") << error;
        EXPECT_EQ(error["data"]["field"], "content") << error;
        const std::string message = error["data"]["message"];
        // rfind with position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(message.rfind("YAML parsing failed: ", 0), 0u) << error;
        EXPECT_NE(message.find(" at line "), std::string::npos) << error;
        // Validation fails as a command with the same error; it does not answer with `isValid`
        // false.
        EXPECT_EQ(failure("validate_import", {{"content", bad}}), error);
    }
    // Five failed imports, even with "overwrite", left the prompts as they were.
    EXPECT_EQ(ok("list_prompts"), before);

    // A value that does not read refuses its item only: "Keep" exists, so Skip would pass it by,
    // while Overwrite refuses it, naming the field and where; the rest is imported.
    const std::string mixed = head +
                              "prompts:\n- name: Keep\n  versions:\n  - {version_number: -1, content: x}\n"
                              "- name: Fresh\n  versions:\n  - {version_number: 1, content: y}\n";
    const std::string reason =
        "Domain error: Invalid input for 'version_number': expected a whole number from 0 to 4294967295, got `-1` "
        "at line 7 column 22";
    // The document counts as valid because Skip could still import it; the bad number is only a
    // warning that names the resolutions it rules out.
    EXPECT_EQ(ok("validate_import", {{"content", mixed}}),
              ordered_json({{"isValid", true},
                            {"errors", json::array()},
                            {"warnings", {"Prompt 'Keep' cannot be imported with Rename or Overwrite: " + reason}},
                            {"assistantConflicts", json::array()},
                            {"promptConflicts", {"Keep"}},
                            {"flowConflicts", json::array()}}));
    // One refused item makes `success` false, although Fresh was imported and is counted.
    EXPECT_EQ(ok("execute_import", {{"content", mixed}, {"resolution", "overwrite"}}),
              ordered_json({{"success", false},
                            {"assistantsImported", 0},
                            {"promptsImported", 1},
                            {"flowsImported", 0},
                            {"skipped", 0},
                            {"renamed", json::array()},
                            {"errors", {"Failed to import prompt 'Keep': " + reason}}}));
    // Keep was refused before its stored version was touched, so the old content is still there.
    const json library = library_by_names();
    EXPECT_EQ(library["prompts"]["Keep"]["versions"], json({{"1", "kept"}}));
    EXPECT_EQ(library["prompts"]["Fresh"]["versions"], json({{"1", "y"}}));
}

// A library document of `count` assistants named "<prefix> <n>".
std::string library_of(const std::string& prefix, std::size_t count) {
    // The shortest head the import accepts in these tests, followed by the list of assistants.
    std::string doc = "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\nassistants:\n";
    for (std::size_t i = 0; i < count; ++i) {
        // One item per line, numbered from 0: a prefix of "Left" and a count of 2 give "Left 0"
        // and "Left 1". The prefix stands in single quotes and must not contain one.
        doc += "- {name: '" + prefix + " " + std::to_string(i) + "', system_prompt: 'You help.'}\n";
    }
    return doc;
}

// Imports of one library side by side wait their turn at the database instead of failing, and an
// import under way when its sign-in ends stops where it stands: all of it stays or none, and no
// import goes on into the next sign-in.
TEST_F(ExchangeBridgeTest, ImportsTakeTurnsAndEndWithTheirSignIn) {
    sign_in("ann@example.com");
    constexpr std::size_t kItems = 1500;
    // The requests are joined by line breaks and sent in one write, so the bridge has the second
    // before it could have answered the first.
    std::string burst;
    std::vector<int> side_by_side;
    for (const char* prefix : {"Left", "Right"}) {
        const int id = ++next_id_;
        side_by_side.push_back(id);
        if (!burst.empty()) burst += '\n';
        burst += ordered_json{{"id", id},
                              {"cmd", "execute_import"},
                              {"args", {{"content", library_of(prefix, kItems)}, {"resolution", "skip"}}}}
                     .dump();
    }
    bridge.send_line(burst);
    // The imports may finish in either order; `answer_to` keeps the one that comes too early.
    for (const int id : side_by_side) {
        const auto answer = answer_to(id);
        ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 600);
        // An import that loses items still answers "ok", so success and the count are checked as
        // well.
        EXPECT_EQ(answer["ok"]["success"], true) << answer.dump().substr(0, 600);
        EXPECT_EQ(answer["ok"]["assistantsImported"], kItems);
    }
    EXPECT_EQ(ok("list_assistants").size(), 2 * kItems);

    // Four more, and the sign-out while they run.
    const std::vector<std::string> prefixes{"First", "Second", "Third", "Fourth"};
    // Runs parallel to `prefixes`: the id at an index belongs to the import of the prefix at the
    // same index.
    std::vector<int> late;
    burst.clear();
    for (const auto& prefix : prefixes) {
        const int id = ++next_id_;
        late.push_back(id);
        if (!burst.empty()) burst += '\n';
        burst += ordered_json{{"id", id},
                              {"cmd", "execute_import"},
                              {"args", {{"content", library_of(prefix, kItems)}, {"resolution", "skip"}}}}
                     .dump();
    }
    // The sign-out stands last in the burst, behind the four imports.
    const int logout = ++next_id_;
    burst += '\n' + ordered_json{{"id", logout}, {"cmd", "logout"}, {"args", ordered_json::object()}}.dump();
    // Taken before the write, so the measured time covers the sending and the whole wait for the
    // answer.
    const auto sent = std::chrono::steady_clock::now();
    bridge.send_line(burst);
    // Answers of imports that are read on the way to this one are kept for the loop below.
    EXPECT_EQ(answer_to(logout)["ok"], nullptr);
    // Milliseconds; waiting for the imports takes tens of seconds here.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 8s) << "the sign-out waits for no import";
    // Remembers what the bridge said about each import, to be held against the library afterwards.
    std::map<std::string, bool> imported;
    for (std::size_t i = 0; i < late.size(); ++i) {
        const auto answer = answer_to(late[i]);
        // How far the imports get before the sign-out depends on timing, so both outcomes are
        // accepted here.
        if (answer.contains("ok")) {
            EXPECT_EQ(answer["ok"]["success"], true) << answer.dump().substr(0, 600);
            imported[prefixes[i]] = true;
        } else {
            // Stopped where it stood, or not begun at all: its sign-in had ended when its turn came.
            const json error = json::parse(answer["error"].dump());
            EXPECT_TRUE(error == json::parse(R"({"type":"Unauthorized","data":{"message":"Request cancelled"}})") ||
                        error == json::parse(R"({"type":"Unauthorized","data":{"message":"User not authenticated"}})"))
                << answer.dump().substr(0, 600);
            imported[prefixes[i]] = false;
        }
    }
    // Each import stands whole or not at all, in Ann's library only.
    EXPECT_EQ(ok("list_assistants"), ordered_json::array());
    // The account exists already, so this is a login and not `sign_in`, which would register it
    // again.
    call("login", {{"email", "ann@example.com"}, {"password", "secret-1"}});
    ASSERT_EQ(ok("switch_user_context", {{"userId", accounts.account("ann@example.com")->id}}), nullptr);
    std::map<std::string, std::size_t> counts;
    for (const auto& a : ok("list_assistants")) {
        const std::string name = a["name"];
        // Cuts the name at its first space, so "Left 12" counts for "Left"; a prefix must
        // therefore hold no space.
        ++counts[name.substr(0, name.find(' '))];
    }
    // The two imports that were finished before the sign-out are untouched by it.
    EXPECT_EQ(counts["Left"], kItems);
    EXPECT_EQ(counts["Right"], kItems);
    for (const auto& prefix : prefixes) {
        // Either 1500 or none, in agreement with the answer. A prefix that was not found counts as
        // 0, and a number in between would mean that a stopped import left items behind.
        EXPECT_EQ(counts[prefix], imported[prefix] ? kItems : 0) << prefix;
    }
}

}  // namespace
}  // namespace lanternix::e2e
