// Bounds where a value enters, through `lanternix-bridge` against the fake account service and the
// fake model endpoint: account fields and settings texts past their limits are refused before
// anything is sent or stored, a request line with a NUL byte is refused like any other trailing
// bytes and a NUL escaped in a text like a raw one, a line of many small values costs what its size
// costs and keeps the door free, an import's document of many small values is refused at the bound
// on a document's values, empty ids that would go to a server are the caller's error, as
// are user ids that cannot name a folder, each collected fact of guided creation is refused by its
// own bound, and signed out the prompt-quality pipeline asks no model.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/bridge_session.hpp"

namespace lanternix::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

class BoundsBridgeTest : public BridgeSessionTest {
protected:
    // The requests of the account service and the model since the last `forget_requests`.
    std::vector<fakes::RecordedRequest> account_and_model_requests() const {
        std::vector<fakes::RecordedRequest> sent;
        for (const auto& path : {fakes::FakeAccountService::kLoginPath, fakes::FakeAccountService::kRegisterPath,
                                 fakes::FakeAccountService::kProfilePath,
                                 fakes::FakeAccountService::kForgotPasswordPath}) {
            for (const char* method : {"POST", "PUT", "PATCH"}) {
                for (auto& r : backend.requests(method, path)) sent.push_back(std::move(r));
            }
        }
        for (auto& r : model.response_requests()) sent.push_back(std::move(r));
        return sent;
    }
    void forget_requests() {
        backend.clear_requests();
        model_server.clear_requests();
    }
};

// Every command that carries an account field or a settings text refuses one past its bound with a
// Validation error naming the field; nothing reaches the backend or the model and nothing is stored.
TEST_F(BoundsBridgeTest, OversizedFieldsAreRefusedBeforeAnythingIsSentOrStored) {
    sign_in();
    const auto settings = ok("get_settings");
    const std::string mib(std::size_t{1} << 20, 'a');
    struct Case {
        const char* command;
        ordered_json args;
        const char* field;
        const char* message_start;
    };
    const Case cases[] = {
        {"update_profile", {{"name", mib}, {"email", nullptr}}, "name",
         "Invalid length for name: expected at most 100 bytes, got `aaa"},
        {"update_profile", {{"name", nullptr}, {"email", mib}}, "email",
         "Invalid length for email: expected at most 254 bytes, got `aaa"},
        {"change_password", {{"currentPassword", mib}, {"newPassword", "secret-2"}}, "currentPassword",
         "Invalid length for currentPassword: expected at most 256 bytes, got 1048576 bytes"},
        {"change_password", {{"currentPassword", "secret-1"}, {"newPassword", mib}}, "newPassword",
         "Invalid length for newPassword: expected at most 256 bytes, got 1048576 bytes"},
        {"save_display_name", {{"name", mib}}, "name", "Invalid length for name: expected at most 100, got 1048576"},
        {"save_locale", {{"locale", mib}}, "locale", "Invalid length for locale: expected at most 35, got 1048576"},
        {"save_model", {{"model", mib}}, "model", "Invalid length for model: expected at most 200, got 1048576"},
        {"save_system_prompt", {{"prompt", mib}}, "prompt",
         "Invalid length for prompt: expected at most 100000, got 1048576"},
        {"start_creation_session", {{"locale", mib}}, "locale",
         "Invalid length for locale: expected at most 35, got 1048576"},
        {"forgot_password", {{"email", mib}}, "email",
         "Invalid length for email: expected at most 254 bytes, got `aaa"},
        // Last: a sign-in ends the one in progress as it arrives.
        {"login", {{"email", mib}, {"password", "secret-1"}}, "email",
         "Invalid length for email: expected at most 254 bytes, got `aaa"},
        {"login", {{"email", "ann@example.com"}, {"password", mib}}, "password",
         "Invalid length for password: expected at most 256 bytes, got 1048576 bytes"},
        {"register", {{"email", "bo@example.com"}, {"password", "secret-1"}, {"name", mib}}, "name",
         "Invalid length for name: expected at most 100 bytes, got `aaa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.field);
        forget_requests();
        const auto answer = this->answer(send(c.command, c.args));
        ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 600);
        const auto& error = answer["error"];
        EXPECT_EQ(error["type"], "Validation");
        EXPECT_EQ(error["data"]["field"], c.field);
        EXPECT_TRUE(error["data"]["message"].get<std::string>().starts_with(c.message_start)) << error.dump();
        EXPECT_LT(answer.dump().size(), 1024u);
        EXPECT_TRUE(account_and_model_requests().empty());
        if (std::string_view(c.command).starts_with("save_")) {
            EXPECT_EQ(ok("get_settings"), settings);
        }
    }
    EXPECT_EQ(accounts.account("ann@example.com")->name, std::nullopt);
    EXPECT_FALSE(accounts.account("bo@example.com"));
}

// A NUL byte ends the text for the JSON reader; after a request it is refused as any byte after the
// request is, with the request's id, and the bridge goes on answering.
TEST_F(BoundsBridgeTest, ALineWithANulByteIsRefusedLikeOtherTrailingBytes) {
    const std::string request = R"({"id":7,"cmd":"is_authenticated","args":{}})";
    const std::string column = std::to_string(request.size() + 1);
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {request + std::string("\0", 1) + R"({"id":8,"cmd":"logout","args":{}})",
         "Invalid request: trailing characters at line 1 column " + column},
        {request + std::string("\0", 1), "Invalid request: trailing characters at line 1 column " + column},
        {request + std::string("\0\0  ", 4), "Invalid request: trailing characters at line 1 column " + column},
        // Other trailing bytes, for comparison.
        {request + " x", "Invalid request: trailing characters at line 1 column " + std::to_string(request.size() + 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        bridge.send_line(c.line);
        const long at = answer_index(7);
        ASSERT_GE(at, 0);
        EXPECT_EQ(lines[static_cast<std::size_t>(at)], ordered_json({{"id", 7}, {"error", c.error}}));
        lines.clear();
    }
    // A NUL inside a request never reads either.
    bridge.send_line(std::string(R"({"id":9,"cmd":"save_locale","args":{"locale":"de)") + std::string("\0", 1) +
                     R"("}})");
    const auto inside = answer(9);
    EXPECT_TRUE(inside.value("error", "").starts_with("Invalid request: ")) << inside.dump();
    // Nothing of what followed a NUL ran, and the bridge goes on.
    EXPECT_EQ(ok("is_authenticated"), false);
    for (const auto& line : lines) EXPECT_NE(line.value("id", 0), 8) << line.dump();
}

// The bridge's peak of resident memory so far, in bytes (VmHWM), or 0 when it cannot be read.
std::size_t peak_memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// A line of 16 MiB of small values is refused once it holds more values than a request may, without
// building them all: the line reader is free again at once, so a sign-out written behind it
// answers at once, and the bridge's memory grows by a few times the line (it took 17 s and 2.1 GB).
TEST_F(BoundsBridgeTest, ALineOfManySmallValuesCostsWhatItsSizeCostsAndTheDoorStaysFree) {
    using namespace std::chrono_literals;
    sign_in();
    const std::size_t before = peak_memory(bridge.pid());
    ASSERT_GT(before, 0u);

    const std::string head = R"({"id":500,"cmd":"is_authenticated","args":{"x":[)";
    std::string line = head;
    const std::size_t size = std::size_t{16} << 20;
    line.reserve(size);
    while (line.size() + 4 < size) line += "0,";
    line += "0]}}";
    bridge.send_line(line);
    const auto sent = std::chrono::steady_clock::now();
    const int logout = send("logout");
    const auto refused = answer(500);
    const auto signed_out = answer(logout);
    const auto took = std::chrono::steady_clock::now() - sent;

    EXPECT_TRUE(refused.value("error", "").starts_with("Invalid request: more than 262144 values at line 1 column "))
        << refused.dump().substr(0, 300);
    EXPECT_EQ(signed_out, ordered_json({{"id", logout}, {"ok", nullptr}}));
    // About 0.2 s in the sanitized build here (the line's last bytes read, scanned once, refused),
    // against 17 s before; the bound lies between, far from what a busy machine adds.
    EXPECT_LT(took, 8s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The line's buffer (18 MiB at most) and what the sanitized build keeps of freed blocks: about
    // 3.7 times the line here (2.1 GB before).
    const std::size_t growth = peak_memory(bridge.pid()) - before;
    EXPECT_LT(growth, 6 * size) << growth / 1024 / 1024 << " MiB more at the peak";
    EXPECT_EQ(ok("is_authenticated"), false);
}

// A sign-out written behind a long line is read while that line is being read, and overtakes it:
// the door never waits for a line. The line, read after the sign-out, is made for nobody and reads
// the empty library of nobody signed in.
TEST_F(BoundsBridgeTest, ASignOutBehindALongLineOvertakesIt) {
    using namespace std::chrono_literals;
    sign_in();
    ASSERT_EQ(ok("create_prompt", {{"name", "P"}, {"initialContent", "x"}})["name"], "P");
    // 13 MB of 262,000 texts of 50 bytes: reading it into a request takes seconds in the sanitized
    // build (4.0 to 4.6 s on a busy machine here, the sign-out waiting all that time before).
    std::string line = R"({"id":700,"cmd":"list_prompts","args":{"pad":[)";
    const std::string text = "\"" + std::string(48, 'p') + "\"";
    for (int i = 0; i < 262'000; ++i) line += (i ? "," : "") + text;
    line += "]}}";
    ASSERT_GT(line.size(), std::size_t{13'000'000});
    bridge.send_line(line);
    const auto sent = std::chrono::steady_clock::now();
    const int logout = send("logout");
    EXPECT_EQ(answer(logout), ordered_json({{"id", logout}, {"ok", nullptr}}));
    const auto took = std::chrono::steady_clock::now() - sent;
    // 0.08 to 0.1 s on the same busy machine; the bound lies between, at the fault's order.
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(answer(700), ordered_json({{"id", 700}, {"ok", ordered_json::array()}}));
    EXPECT_EQ(ok("is_authenticated"), false);
}

// An import's document of 16 MiB of small values (a data dump, no export) is refused once it holds
// more values than any export does, as no export, naming the key the caller sent and where the
// bound was passed: the reading stops there instead of building 8 million values (it took 3.8 s and
// 1.3 GB before; what it costs now per value is the import benchmark's).
TEST_F(BoundsBridgeTest, AnImportOfManySmallValuesIsRefusedAtTheBoundOnADocumentsValues) {
    const std::size_t size = (std::size_t{16} << 20) - 100;
    std::string content = "[0";
    content.reserve(size);
    while (content.size() + 3 < size) content += ",0";
    content += "]";
    const auto refused = answer(send("validate_import", {{"content", content}}));

    ASSERT_TRUE(refused.contains("error")) << refused.dump().substr(0, 300);
    EXPECT_EQ(refused["error"]["type"], "Validation");
    EXPECT_EQ(refused["error"]["data"]["field"], "content");
    // The sequence is the first value, each 0 the next: the 3,145,728th 0 is past the bound.
    EXPECT_EQ(refused["error"]["data"]["message"],
              "YAML parsing failed: not a Lanternix export: more than 3145728 values at line 1 column 6291456");
    EXPECT_EQ(ok("is_authenticated"), false);
}

// A NUL escaped in a text ("\u0000") is refused as a raw one is: the whole request, with its id,
// before anything of it runs; no name or prompt holds one.
TEST_F(BoundsBridgeTest, AnEscapedNulIsRefusedInTextsAsARawOneIs) {
    sign_in();
    const auto settings = ok("get_settings");
    const std::vector<std::string> requests = {
        R"({"id":600,"cmd":"create_prompt","args":{"name":"a\u0000b","initialContent":"Say hi"}})",
        R"({"id":601,"cmd":"create_prompt","args":{"name":"Fine","initialContent":"Say\u0000 hi"}})",
        R"({"id":602,"cmd":"save_display_name","args":{"name":"\u0000"}})",
        R"({"id":603,"cmd":"create_assistant","args":{"name":"Fine","description":null,"model":"m\u0000"}})",
        R"({"id":604,"cmd":"save_locale","args":{"loc\u0000ale":"de"}})",
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i]);
        bridge.send_line(requests[i]);
        const auto refused = answer(600 + static_cast<int>(i));
        EXPECT_TRUE(refused.value("error", "")
                        .starts_with("Invalid request: a text holds a NUL character (\\u0000) at line 1 column "))
            << refused.dump();
    }
    EXPECT_EQ(ok("list_prompts"), ordered_json::array());
    EXPECT_EQ(ok("list_assistants"), ordered_json::array());
    EXPECT_EQ(ok("get_settings"), settings);
    // Other escapes stay what they are.
    const auto prompt = ok("create_prompt", {{"name", "Tab\tbed"}, {"initialContent", "Line\none"}});
    EXPECT_EQ(prompt["name"], "Tab\tbed");
}

// A member given twice is refused, at the top of a request and in its arguments: which one was meant
// cannot be told, and the last one never wins (a listing that turned into a sign-out).
TEST_F(BoundsBridgeTest, AMemberGivenTwiceRefusesTheRequest) {
    sign_in();
    const std::vector<std::pair<std::string, std::string>> requests = {
        {R"({"id":610,"cmd":"list_prompts","cmd":"logout"})", "duplicate field `cmd` at line 1 column 45"},
        {R"({"id":611,"cmd":"create_prompt","args":{"name":"A","name":"B","initialContent":"Hi"}})",
         "duplicate field `name` at line 1 column 61"},
        {R"({"id":612,"cmd":"save_locale","args":{"locale":"de"},"args":{"locale":"fr"}})",
         "duplicate field `args` at line 1 column 75"},
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].first);
        bridge.send_line(requests[i].first);
        const auto refused = answer(610 + static_cast<int>(i));
        EXPECT_EQ(refused.value("error", ""), "Invalid request: " + requests[i].second) << refused.dump();
    }
    EXPECT_EQ(ok("is_authenticated"), true) << "the request was taken as a sign-out";
    EXPECT_EQ(ok("list_prompts"), ordered_json::array());
}

// An id that would reach a server as nothing ("…/browse//subscribe") or name no history a model is
// asked about is refused empty, with the Validation error of its key as sent, and nothing is sent.
TEST_F(BoundsBridgeTest, EmptyIdsAreRefusedBeforeAnyRequest) {
    sign_in();
    backend.clear_requests();
    model_server.clear_requests();
    struct Case {
        const char* command;
        ordered_json args;
        const char* field;
    };
    const Case cases[] = {
        {"marketplace_subscribe", {{"assistantId", ""}}, "assistantId"},
        {"marketplace_get_detail", {{"assistantId", ""}}, "assistantId"},
        {"marketplace_fork", {{"assistantId", ""}}, "assistantId"},
        {"marketplace_edit_prompt", {{"assistantId", ""}, {"systemPrompt", "p"}}, "assistantId"},
        {"marketplace_uninstall", {{"installRecordId", ""}, {"localAssistantId", "a"}}, "installRecordId"},
        {"marketplace_unpublish", {{"assistantId", ""}}, "assistantId"},
        {"marketplace_get_builder_profile", {{"userId", ""}}, "userId"},
        {"analyze_assistant",
         {{"assistantId", ""},
          {"assistantContext", {{"name", "n"}, {"hasPrompt", false}, {"hasFlow", false}}},
          {"message", "Improve it"}},
         "assistantId"},
        {"analyze_prompt", {{"promptId", ""}, {"promptContent", "p"}, {"message", "Improve it"}}, "promptId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto refused = answer(send(c.command, c.args));
        EXPECT_EQ(
            nlohmann::json::parse(refused.value("error", ordered_json()).dump()),
            (nlohmann::json{{"type", "Validation"},
                            {"data",
                             {{"message", std::string("Invalid input for ") + c.field + ": an id cannot be empty"},
                              {"field", c.field}}}}));
    }
    for (const auto& request : backend.requests()) {
        EXPECT_FALSE(request.path.starts_with("/api/v1/marketplace")) << request.method << " " << request.target;
    }
    EXPECT_TRUE(model.response_requests().empty());
}

// Each fact guided creation collects is refused by its own bound, named as given, and nothing of
// the update is kept (the tone and the language were once refused as the system prompt, the
// specialisation as the description).
TEST_F(BoundsBridgeTest, EachCollectedFactIsRefusedByItsOwnBound) {
    sign_in();
    const std::string session_id = ok("start_creation_session", {{"locale", "en"}})["id"];
    const auto before = ok("get_creation_session", {{"sessionId", session_id}});
    struct Case {
        const char* field;
        std::size_t length;
        std::string message;
    };
    const Case cases[] = {
        {"tone", 4000, "Invalid length for tone: expected at most 100, got 4000"},
        {"language", 4000, "Invalid length for language: expected at most 100, got 4000"},
        {"specialization", 500, "Invalid length for specialization: expected at most 250, got 500"},
        {"role", std::size_t{1} << 20, "Invalid length for role: expected at most 200, got 1048576"},
        {"name", 101, "Invalid length for name: expected between 1 and 100, got 101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const auto refused = answer(send(
            "update_creation_info", {{"sessionId", session_id}, {"info", {{c.field, std::string(c.length, 'f')}}}}));
        EXPECT_EQ(nlohmann::json::parse(refused.value("error", ordered_json()).dump()),
                  (nlohmann::json{{"type", "Validation"}, {"data", {{"message", c.message}, {"field", c.field}}}}));
    }
    EXPECT_EQ(ok("get_creation_session", {{"sessionId", session_id}}), before);
    // At their bounds together the facts make an assistant within an assistant's own bounds.
    const auto updated = ok("update_creation_info", {{"sessionId", session_id},
                                                     {"info",
                                                      {{"name", std::string(100, 'n')},
                                                       {"role", std::string(200, 'r')},
                                                       {"specialization", std::string(250, 's')},
                                                       {"tone", std::string(100, 't')},
                                                       {"language", std::string(100, 'l')}}}});
    EXPECT_EQ(updated["collectedInfo"]["tone"], std::string(100, 't')) << updated.dump().substr(0, 400);
    const auto created = ok("finalize_creation", {{"sessionId", session_id}});
    EXPECT_EQ(created["name"], std::string(100, 'n'));
}

// User ids that cannot name a folder are refused with Validation, signed in or not, and make no
// folder; another account's id is Unauthorized.
TEST_F(BoundsBridgeTest, IdsThatCannotNameAFolderAreValidationErrors) {
    const nlohmann::json refused = {
        {"type", "Validation"},
        {"data", {{"message", "Invalid user_id: contains disallowed characters"}, {"field", nullptr}}}};
    auto error_of = [&](const std::string& id) {
        const auto answer = this->answer(send("switch_user_context", {{"userId", id}}));
        return nlohmann::json::parse(answer.contains("error") ? answer["error"].dump() : answer.dump());
    };
    const std::vector<std::string> odd = {".", "..", "a/b", "", "../x", "a\\b"};
    for (const auto& id : odd) EXPECT_EQ(error_of(id), refused) << "signed out: '" << id << "'";

    sign_in();
    for (const auto& id : odd) EXPECT_EQ(error_of(id), refused) << "signed in: '" << id << "'";
    EXPECT_EQ(error_of("someone-else")["type"], "Unauthorized");

    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(home.path() / ".lanternix" / "users")) {
        folders.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(folders, std::vector<std::string>{accounts.account("ann@example.com")->id});
}

// Signed out, the prompt-quality pipeline is refused like every command that asks a model, and no
// model request arrives.
TEST_F(BoundsBridgeTest, SignedOutTheWizardPipelineAsksNoModel) {
    const ordered_json input = {{"assistantId", "asst-1"},      {"generatedPrompt", "You are a tutor."},
                                {"userIntent", "Teach maths"},  {"domainResearch", nullptr},
                                {"conversationHistory", "user: hi"}, {"assistantPurpose", "Tutoring"}};
    const nlohmann::json unauthorized = {{"type", "Unauthorized"}, {"data", {{"message", "User not authenticated"}}}};
    auto error_of = [&](int id) { return nlohmann::json::parse(answer(id).value("error", ordered_json()).dump()); };
    model.answer_response(response_with("resp_1", "unused"));

    EXPECT_EQ(error_of(send("enhance_wizard_prompt", {{"input", input}})), unauthorized) << "never signed in";
    sign_in();
    EXPECT_EQ(ok("logout"), nullptr);
    EXPECT_EQ(ok("clear_user_context"), nullptr);
    EXPECT_EQ(error_of(send("enhance_wizard_prompt", {{"input", input}})), unauthorized) << "signed out";
    EXPECT_TRUE(model.response_requests().empty());
}

}  // namespace
}  // namespace lanternix::e2e
