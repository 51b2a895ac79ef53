// The guided creation service: its fixed texts, the tool-argument readers, the tool blocks of the
// streamed answer, the model input, the state step, and the tools and turns against the fake model
// endpoint on real stores in a temporary home.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "application/services/creation_service.hpp"
#include "application/services/creation_texts.hpp"
#include "common/ids.hpp"
#include "common/utf8.hpp"
#include "fakes/eventually.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/test_env.hpp"
#include "fakes/token_texts.hpp"
#include "infrastructure/repositories/in_memory_creation_session_repository.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_flow_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/repositories/sqlite_settings_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::application {
namespace {

namespace texts = creation_texts;
namespace repos = infrastructure::repositories;
namespace ev = fakes::model_events;
using domain::CollectionState;
using namespace std::chrono_literals;

// ------------------------------------------------------------------------------------- texts

TEST(CreationTexts, LanguagePickGreetingsAndFallbacks) {
    // The count is in characters, not bytes, and pins the fixed persona text: an edit that adds or
    // drops a character has to change 745 as well.
    EXPECT_EQ(common::utf8::char_count(texts::persona()), 745u);
    EXPECT_TRUE(texts::creation_instructions().starts_with("You are Pipkin, a friendly AI assistant creation wizard."));

    const std::string english(texts::greeting(std::nullopt));
    EXPECT_TRUE(english.starts_with("Hi! I'm Pipkin"));
    // The locale is matched exactly. "PL", "pl-PL" and the three-letter "eng" get no greeting of
    // their own and fall back to English, the same text as with no locale at all, so a caller that
    // holds a region tag has to cut it down to "pl" first.
    for (const char* locale : {"en", "es", "PL", "pl-PL", "", "eng"}) {
        EXPECT_EQ(texts::greeting(std::string(locale)), english) << locale;
    }
    EXPECT_TRUE(texts::greeting("pl").starts_with("Cześć! Jestem Pipkin"));
    EXPECT_TRUE(texts::greeting("de").starts_with("Hallo!"));
    EXPECT_TRUE(texts::greeting("ru").starts_with("Привет!"));
    EXPECT_TRUE(texts::greeting("fr").ends_with("t'aider ?"));
    EXPECT_TRUE(texts::greeting("uk").starts_with("Привіт!"));

    struct NameCase {
        std::string role, name;
    };
    // The rows fix the rule: split at whitespace, raise the first character of each word, leave
    // the rest of the word alone, join without a gap. So "iOS developer" becomes "IOSDeveloper",
    // not "IosDeveloper". Raising one character can give two, as with ß to SS, and no-break or
    // ideographic spaces separate words too, so a role made of just those gives an empty name.
    for (const auto& c : std::vector<NameCase>{{"code review assistant", "CodeReviewAssistant"},
                                               {"  data \t  analyst ", "DataAnalyst"},
                                               {"iOS developer", "IOSDeveloper"},
                                               {"ßtraße über alles", "SStraßeÜberAlles"},
                                               {"\u00a0 \u3000", ""},
                                               {"асистент коду", "АсистентКоду"}}) {
        EXPECT_EQ(texts::fallback_name(c.role), c.name) << c.role;
    }

    // With a specialization the text is "role - specialization". French puts its own words around
    // that, while German returns it bare, although without a specialization German adds
    // "-Assistent". The order of the two choices, specialization and language, therefore matters
    // per language.
    const std::optional<std::string> spec = "academic writing";
    EXPECT_EQ(texts::fallback_description("code reviewer", spec, "de"), "code reviewer - academic writing");
    EXPECT_EQ(texts::fallback_description("code reviewer", spec, "fr"),
              "Assistant pour code reviewer - academic writing");
    EXPECT_EQ(texts::fallback_description("code reviewer", std::nullopt, std::nullopt), "code reviewer assistant");
    EXPECT_EQ(texts::fallback_description("code reviewer", std::nullopt, "pl"), "Asystent do code reviewer");
    EXPECT_EQ(texts::fallback_description("code reviewer", std::nullopt, "de"), "code reviewer-Assistent");
    EXPECT_EQ(texts::fallback_description("код", std::nullopt, "uk"), "Асистент для код");
}

TEST(CreationTexts, PromptsHaveTheirLinesInOrder) {
    // An absent specialization and an empty list of existing names leave no trace in the prompt:
    // there is no empty heading and no second blank line where those sections would stand.
    EXPECT_EQ(texts::name_prompt("coach", std::nullopt, {}, std::nullopt),
              "Generate a creative, memorable name for an AI assistant.\n\nRole: coach\n\nNaming rules:\n"
              "- Short (1-2 words), memorable, hints at purpose\n"
              "- Good examples: CodeMentor, WritingBuddy, DataGuide, TechCoach\n"
              "- Bad examples: Assistant, Helper, Bot, AI (too generic)\n\n"
              "Respond with ONLY the name, nothing else.");
    // An empty specialization is not the same as an absent one: here the "Specjalizacja: " line is
    // still printed with nothing after it. The existing names come between the naming rules and
    // the closing instruction, one per line, so the order to answer with the name alone stays
    // last.
    const std::string polish = texts::name_prompt("trener", std::string(), {"Ala", "Łukasz"}, "pl");
    EXPECT_NE(polish.find("Rola: trener\nSpecjalizacja: \n\nZasady nazewnictwa:\n"), std::string::npos) << polish;
    EXPECT_NE(polish.find("(zbyt ogólne)\n\nIstniejące nazwy asystentów (UNIKAJ ich, ale zachowaj podobny styl):\n"
                          "- Ala\n- Łukasz\n\nOdpowiedz TYLKO nazwą, nic więcej."),
              std::string::npos)
        << polish;
    // The prompts pick their language as the greeting does: "PL" in capitals is not "pl" and gives
    // the English text.
    EXPECT_EQ(texts::description_prompt("coach", "maths", "PL"),
              "Write a short description (1-2 sentences) for an AI assistant.\n\nRole: coach\nSpecialization: maths\n\n"
              "The description should:\n- Be concise and clear\n- Describe what the assistant does\n"
              "- Be professional\n\nRespond with ONLY the description, nothing else.");
    EXPECT_TRUE(texts::description_prompt("x", std::nullopt, "uk").ends_with("Відповідай ЛИШЕ описом, нічого більше."));
}

// ------------------------------------------------------------------------- argument readers

TEST(CreationToolArguments, ReadersAreStrict) {
    // Three rules in one input: a JSON null reads as not given, an empty string is kept as a given
    // value, and the unknown key "extra" is passed over. Turning the empty string into "not given"
    // is left to the service's update step, not done by the reader.
    auto info = read_update_info(R"({"name":null,"role":"","tone":"casual","extra":[1,{"a":2}]})");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(*info, (UpdateInfoTool{std::nullopt, "", std::nullopt, "casual", std::nullopt}));
    EXPECT_EQ(
        debug_text(*info),
        R"(UpdateInfoTool { name: None, role: Some(""), specialization: None, tone: Some("casual"), language: None })");
    EXPECT_EQ(read_update_info("{}").value(), UpdateInfoTool{});

    // `names` is a piece of text the error has to contain, such as the key or the type that was
    // wrong, so that the message tells which argument was refused.
    struct Refused {
        std::string_view tool, arguments, names;
    };
    // What is refused: a key given twice (rather than letting the last one win), a number where a
    // string belongs, a second value after the object, text that is not JSON, a missing required
    // key, and "true" as a string where a boolean is needed.
    for (const auto& c : std::vector<Refused>{{"update_info", R"({"name":"A","name":"B"})", "name"},
                                              {"update_info", R"({"name":5})", "string"},
                                              {"update_info", R"({"role":"x"} {})", ""},
                                              {"update_info", "not json", ""},
                                              {"generate_name", R"({"specialization":"Python"})", "role"},
                                              {"generate_name", R"({"role":"a","role":"b"})", "role"},
                                              {"create_assistant", R"({"confirmed":"true"})", ""},
                                              {"create_assistant", "{}", "confirmed"}}) {
        // A generic lambda, since the three readers return different result types. Success gives
        // an empty string, so arguments that are wrongly accepted fail at the check for an empty
        // error below, and so does a row whose tool name matches none of the three branches.
        auto error_of = [](const auto& read) { return read ? std::string() : read.error(); };
        std::string error;
        if (c.tool == "update_info") error = error_of(read_update_info(c.arguments));
        if (c.tool == "generate_name") error = error_of(read_generate_name(c.arguments));
        if (c.tool == "create_assistant") error = error_of(read_create_assistant(c.arguments));
        EXPECT_FALSE(error.empty()) << c.arguments;
        EXPECT_NE(error.find(c.names), std::string::npos) << c.arguments << ": " << error;
    }
    // The optional specialization may be missing where the role may not, and create_assistant
    // passes over unknown keys just as update_info does.
    EXPECT_EQ(read_generate_name(R"({"role":"coach"})").value(), (GenerateNameTool{"coach", std::nullopt}));
    EXPECT_EQ(read_create_assistant(R"({"confirmed":false,"why":1})").value(), CreateAssistantTool{false});
    EXPECT_EQ(debug_text(CreateAssistantTool{true}), "CreateAssistantTool { confirmed: true }");
}

TEST(CreationToolDefinitions, ThreeToolsOnlyCreateIsStrict) {
    auto tools = build_creation_tools();
    ASSERT_EQ(tools.size(), 3u);
    // The checks go by index, so the order of the definitions is pinned along with their names.
    EXPECT_EQ(tools[0].name, "update_info");
    EXPECT_EQ(tools[1].name, "create_assistant");
    EXPECT_EQ(tools[2].name, "generate_name");
    // `strict` has three states: nullopt means that the definition does not set it, which is not
    // the same as false.
    EXPECT_EQ(tools[0].strict, std::nullopt);
    EXPECT_EQ(tools[1].strict, true);
    EXPECT_EQ(tools[2].strict, std::nullopt);
    EXPECT_EQ(tools[0].parameters["properties"]["tone"]["enum"],
              nlohmann::json({"professional", "casual", "friendly", "formal"}));
    EXPECT_EQ(tools[2].parameters["required"], nlohmann::json({"role"}));
    // Strict function schemas have to forbid additional properties, so this goes together with
    // `strict` being true for the same tool.
    EXPECT_EQ(tools[1].parameters["additionalProperties"], false);
}

// ------------------------------------------------------------------------------- tool blocks

TEST(CreationToolBlocks, ParsedInOrderAndStripped) {
    // Three blocks with different edges: a blank line after the first, a plain second one, and a
    // third with spaces after the tool's name and its closing fence directly behind the JSON.
    const std::string text =
        "Great choice!\n```tool:update_info\n{\"role\": \"ćwiczenia\", \"tone\": \"friendly\"}\n```\n\n"
        "```tool:generate_name\n{\"role\":\"x\"}\n```\n"
        "```tool:create_assistant  \n{\"confirmed\": true}```  \nDone.";
    auto calls = parse_tool_calls(text);
    // Two calls come out of three blocks: the generate_name block is not run from streamed text,
    // though it is still removed from it. The order of the calls is the order in the text, which
    // matters because create_assistant relies on what an update_info before it has collected.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(std::get<UpdateInfoTool>(calls[0]).role, "ćwiczenia");
    EXPECT_EQ(std::get<CreateAssistantTool>(calls[1]).confirmed, true);
    // The whitespace after a closing fence goes with its block, while that before the opening
    // fence stays. Here the line break after "Great choice!" is kept and all the rest up to
    // "Done." disappears, so no blank lines are left behind.
    EXPECT_EQ(strip_tool_blocks(text), "Great choice!\nDone.");

    // Parsing and stripping are checked on the same text because they can disagree: a block may be
    // removed from the shown answer without giving a call.
    struct Case {
        std::string text;
        std::size_t calls;
        std::string stripped;
    };
    for (const auto& c : std::vector<Case>{
             // Malformed arguments: skipped, still removed.
             {"A ```tool:update_info\n{nope}\n``` B", 0, "A B"},
             // No line break after the name: neither run nor removed.
             {"```tool:update_info {\"role\":\"x\"}```", 0, "```tool:update_info {\"role\":\"x\"}```"},
             // No closing fence: left as it is.
             {"x ```tool:update_info\n{\"role\":\"y\"}", 0, "x ```tool:update_info\n{\"role\":\"y\"}"},
             // Only blocks: the empty text.
             {"```tool:update_info\n{\"role\":\"y\"}\n```\n\t", 1, ""},
             // Unicode word characters in the name.
             {"```tool:narzędzie\n{}\n```ok", 0, "ok"},
         }) {
        EXPECT_EQ(parse_tool_calls(c.text).size(), c.calls) << c.text;
        EXPECT_EQ(strip_tool_blocks(c.text), c.stripped) << c.text;
    }
}

// ---------------------------------------------------------------------- context and states

TEST(CreationContextText, HoldsProgressAndConversation) {
    // A session made directly by `create` has no messages yet; the greeting comes with the
    // service's start_session. So the conversation below holds exactly the two messages added
    // here.
    auto session = domain::CreationSession::create(std::nullopt);
    session.add_message(domain::CreationMessage::create(domain::CreationRole::Agent, "Hi!").value());
    session.add_message(domain::CreationMessage::create(domain::CreationRole::User, "  help me  ").value());
    const std::string context = build_context(session, "");
    const std::string head = std::string(texts::persona()) + "\n\n" + std::string(texts::creation_instructions()) +
                             "\n\n---\n\n## Current Collection Progress:\n\n";
    // An empty library text leaves out the whole library section with its heading and rule. Just
    // the role is listed as still needed, not the name, since an assistant can be created without
    // a name having been collected. The spaces around "help me" stay as they were stored.
    EXPECT_EQ(context, head +
                           "\n**Still needed**: [\"role\"]\n\n---\n\n## Conversation:\n\n**Pipkin**: Hi!\n\n"
                           "**User**:   help me  \n\n");

    session.collected_info.role = "coach";
    session.collected_info.tone = domain::TonePreference::from_str("Friendly");
    // Without messages the conversation heading goes too, and the context ends at the rule after
    // the progress. With the role set, the "Still needed" line is gone as well.
    session.messages.clear();
    EXPECT_EQ(build_context(session, "- **A**: (no description)\n"),
              std::string(texts::persona()) + "\n\n" + std::string(texts::creation_instructions()) +
                  "\n\n---\n\n## Your Existing Assistants Library:\n\n- **A**: (no description)\n\n---\n\n"
                  "## Current Collection Progress:\n\n- **Role**: coach\n- **Tone**: friendly\n\n---\n\n");
}

TEST(CreationStateStep, FollowsWhatIsCollected) {
    auto session = domain::CreationSession::create(std::nullopt);
    ASSERT_TRUE(session.set_state(CollectionState::CollectingName));
    // Both are compared after the step: when the collected values lead to the state the session
    // already has, the step must leave the session untouched, timestamp and change hash included,
    // or a turn that changed nothing would look like a change.
    const auto stamp = session.updated_at;
    const auto hash = session.change_hash;
    update_state_from_info(session);
    EXPECT_EQ(session.state, CollectionState::CollectingName);
    EXPECT_EQ(session.updated_at, stamp);
    EXPECT_EQ(session.change_hash, hash);

    session.collected_info.name = "Ann";
    update_state_from_info(session);
    // The name is asked for first, then the role: with neither the state is CollectingName, with
    // just the name CollectingRole, and with both Confirming.
    EXPECT_EQ(session.state, CollectionState::CollectingRole);
    // Presence decides, not content: a role that is set but empty still moves the step on to
    // Confirming. Keeping empty texts out of the collected values is up to the code that fills
    // them in.
    session.collected_info.role = "";
    update_state_from_info(session);
    EXPECT_EQ(session.state, CollectionState::Confirming);
    ASSERT_TRUE(session.set_state(CollectionState::Complete));
    // Complete is final for the step. Even with everything collected taken away again, the session
    // does not go back to asking for a name.
    session.collected_info = {};
    update_state_from_info(session);
    EXPECT_EQ(session.state, CollectionState::Complete);
}

// ------------------------------------------------------------------------ service on stores

class CreationServiceTest : public ::testing::Test {
protected:
    // The repositories' `create()` takes no path, so the temporary home has to stand before they
    // are opened. It does, because `home` is a member and members are built before SetUp runs.
    void SetUp() override {
        assistants = repos::SqliteAssistantRepository::create().value();
        prompts = repos::SqlitePromptRepository::create().value();
        flows = repos::SqliteFlowRepository::create().value();
        settings = repos::SqliteSettingsRepository::create().value();
        conversations = std::make_shared<infrastructure::storage::FileConversationRepository>(
            infrastructure::storage::FileConversationRepository::create(home.path() / "conversations").value());
    }

    // Each call builds a new service on the same stores, much as separate commands would get one.
    // Left to its default, each service also gets a turn registry of its own, and turns of two
    // such services do not wait for each other; a test about waiting has to pass one registry to
    // both.
    CreationService service(std::shared_ptr<TurnRegistry> turns = TurnRegistry::create()) {
        infrastructure::http::ClientOptions options;
        options.timeout = 60s;
        // Without retries a scripted 500 costs exactly one request. A retry would take the next
        // scripted answer and shift all the answers after it.
        options.retry_limit = 0;
        return CreationService(CreationServiceParts{
            .sessions = sessions,
            .assistants = assistants,
            .settings = settings,
            .library = std::make_shared<AssistantService>(assistants, prompts, flows, conversations),
            .http_client = infrastructure::http::ResilientHttpClient::create(std::move(options), {}).value(),
            .tools = std::make_shared<infrastructure::agent::DefaultToolRegistry>(),
            .turns = std::move(turns),
            .context_manager = nullptr,
        });
    }

    // Meant for a session that has to exist: the first value() unwraps the result of the lookup
    // and the second the session itself, so a missing one ends the test with an exception rather
    // than with a failed check.
    domain::CreationSession stored(const std::string& id) {
        return sessions->get_session(domain::CreationSessionId(id)).value().value();
    }

    static ev::Json text_answer(std::string_view id, std::string_view text) {
        return ev::response(id, "completed", ev::Json::array({ev::message_item("m_" + std::string(id), text)}));
    }
    static ev::Json calls_answer(std::string_view id, std::vector<ev::Json> calls) {
        return ev::response(id, "completed", ev::Json(std::move(calls)));
    }
    // Two ids are in play: the item's own "fc_..." and the call id. The second one comes back in
    // the tool results and in the outputs sent to the model, so the tests compare against that.
    static ev::Json call(std::string_view call_id, std::string name, std::string arguments) {
        return ev::function_call_item("fc_" + std::string(call_id), std::string(call_id), std::move(name),
                                      std::move(arguments));
    }

    // Declared first and so destroyed last: the stores below let go of their files before the
    // temporary home goes away.
    testing::TempHome home;
    fakes::FakeModelEndpoint endpoint;
    // Has to come after `endpoint`, whose address it takes: members are initialised in the order
    // they are declared. It is also set before a test can build a service.
    fakes::ScopedEnv env{"OPENAI_API_BASE", endpoint.base_url()};
    std::shared_ptr<repos::InMemoryCreationSessionRepository> sessions =
        std::make_shared<repos::InMemoryCreationSessionRepository>();
    std::shared_ptr<repos::SqliteAssistantRepository> assistants;
    std::shared_ptr<repos::SqlitePromptRepository> prompts;
    std::shared_ptr<repos::SqliteFlowRepository> flows;
    std::shared_ptr<repos::SqliteSettingsRepository> settings;
    std::shared_ptr<infrastructure::storage::FileConversationRepository> conversations;
};

TEST_F(CreationServiceTest, ToolsCollectNameAndCreateOnce) {
    auto s = service();
    auto session = domain::CreationSession::create("pl");
    // The fields are name, role, specialization, tone and language. The empty name and the role
    // "null" count as not given, so neither is collected, while "Friendly" is recognised whatever
    // its capital letter.
    auto updated = s.execute_update_info(session, UpdateInfoTool{"", "null", "academic writing", "Friendly", "Polish"});
    EXPECT_TRUE(updated.success);
    EXPECT_EQ(updated.message, "Information updated successfully");
    EXPECT_EQ(session.collected_info.name, std::nullopt);
    EXPECT_EQ(session.collected_info.role, std::nullopt);
    EXPECT_EQ(session.collected_info.tone, domain::TonePreference::friendly());
    // The figures in these tests fit 40 points each for the name and the role and 20 shared by
    // specialization, tone and language. Here the three optional values are set and neither
    // required one is: 0 + 20 = 20.
    EXPECT_EQ(updated.progress->percent_complete, 20);
    (void)s.execute_update_info(session, UpdateInfoTool{std::nullopt, "Null", std::nullopt, "casual", std::nullopt});
    // Just the lower-case word "null" stands for a missing value; "Null" is taken as a real role.
    // A tone other than the recognised ones becomes a custom tone, and "casual" is such a one even
    // though the tool's schema offers it.
    EXPECT_EQ(session.collected_info.role, "Null");
    EXPECT_EQ(session.collected_info.tone, domain::TonePreference::custom("casual"));

    EXPECT_EQ(s.execute_create_assistant(session, CreateAssistantTool{false}).message, "Creation not confirmed");

    // The model's name is trimmed and made to fit 100 bytes at a character boundary; a long
    // description in Polish is cut to 500 bytes the same way.
    std::string long_name(60, 'x');
    // 60 one-byte letters and 30 two-byte ones make 120 bytes but 90 characters, so a limit that
    // counted characters would let this name through uncut. The line breaks and spaces added
    // around it below must be gone before the cut is measured.
    for (int i = 0; i < 30; ++i) long_name += "ł";
    endpoint.answer_response(text_answer("r1", "\n " + long_name + " \n"));
    std::string long_description;
    // 300 two-byte letters are 600 bytes, of which 500 stay, that is 250 letters. Again a count of
    // characters would not have cut anything.
    for (int i = 0; i < 300; ++i) long_description += "ż";
    // Answers are served in the order they are queued: the first goes to the request for the name
    // and this one to the request for the description that the creation makes further down.
    endpoint.answer_response(text_answer("r2", long_description));
    auto named = s.execute_generate_name(session, GenerateNameTool{"coach", std::nullopt});
    ASSERT_TRUE(named.success);
    ASSERT_TRUE(session.collected_info.name);
    EXPECT_LE(session.collected_info.name->size(), 100u);
    EXPECT_TRUE(common::utf8::is_valid(*session.collected_info.name));
    EXPECT_TRUE(long_name.starts_with(*session.collected_info.name));
    EXPECT_EQ(named.message, "Generated name: " + *session.collected_info.name);

    auto created = s.execute_create_assistant(session, CreateAssistantTool{true});
    ASSERT_TRUE(created.success) << *created.message;
    EXPECT_EQ(session.state, CollectionState::Complete);
    ASSERT_TRUE(created.created_assistant);
    EXPECT_EQ(created.created_assistant->description->size(), 500u);
    EXPECT_EQ(created.progress->percent_complete, 100);
    // Only the two required values appear in this list, though specialization, tone and language
    // are collected too and count in the percentage.
    EXPECT_EQ(created.progress->collected, (std::vector<std::string>{"name", "role"}));
    auto stored_assistants = assistants->list_assistants().value();
    ASSERT_EQ(stored_assistants.size(), 1u);
    // An assistant made through the tool has web search on here, while the one finalized by hand
    // in ManualUpdateAndFinalize has it off. No model is set on the assistant itself.
    EXPECT_TRUE(stored_assistants[0].enable_web_search());
    EXPECT_EQ(stored_assistants[0].model(), std::nullopt);

    // A completed session creates nothing more, even under another name.
    session.collected_info.name = "Other";
    auto again = s.execute_create_assistant(session, CreateAssistantTool{true});
    EXPECT_FALSE(again.success);
    EXPECT_EQ(assistants->list_assistants().value().size(), 1u);
    // The exact text pins the order of the keys and that empty fields are written as null instead
    // of being left out. The call id is empty because the tool was run directly and not from a
    // model's call. The message is put in unescaped, so it must not contain quotes.
    EXPECT_EQ(compact_json(again), R"({"callId":"","toolType":"create_assistant","success":false,"message":")" +
                                       *again.message + R"(","progress":null,"createdAssistant":null})");
}

TEST_F(CreationServiceTest, NameFallsBackWhenTheModelFailsOrAnswersNothing) {
    auto s = service();
    auto session = domain::CreationSession::create(std::nullopt);
    // The failed request does not fail the tool: the name is built from the role with the fallback
    // text instead.
    endpoint.answer(fakes::ScriptedAnswer::json(500, R"({"error":"down"})"));
    (void)s.execute_generate_name(session, GenerateNameTool{"code review assistant", std::nullopt});
    EXPECT_EQ(session.collected_info.name, "CodeReviewAssistant");

    // An answer of nothing but whitespace is empty once trimmed and takes the same way as a failed
    // request.
    endpoint.answer_response(text_answer("r", " \n "));
    (void)s.execute_generate_name(session, GenerateNameTool{"data analyst", std::nullopt});
    EXPECT_EQ(session.collected_info.name, "DataAnalyst");

    // In Polish, a failing model gives the Polish fallback description.
    auto polish = domain::CreationSession::create("pl");
    // The role is set directly and no name is given: the creation goes through on the role alone
    // and makes the name "Pisanie" from it.
    polish.collected_info.role = "pisanie";
    endpoint.answer(fakes::ScriptedAnswer::json(500, R"({"error":"down"})"));
    auto created = s.execute_create_assistant(polish, CreateAssistantTool{true});
    ASSERT_TRUE(created.success) << *created.message;
    EXPECT_EQ(created.created_assistant->description, "Asystent do pisanie");
    EXPECT_EQ(created.created_assistant->name, "Pisanie");
}

TEST_F(CreationServiceTest, ManualUpdateAndFinalize) {
    auto s = service();
    auto started = s.start_session(std::nullopt).value();
    EXPECT_EQ(started.state, "collecting-name");
    EXPECT_EQ(started.progress.pending, (std::vector<std::string>{"name", "role"}));

    // The input's fields are name, role, specialization, tone and language, in that order.
    auto updated = s.update_collected_info(
        started.id, dto::UpdateCollectedInfoInput{std::nullopt, "writing improvement coach", "academic writing",
                                                  "FRIENDLY", std::nullopt});
    ASSERT_TRUE(updated);
    // The manual update leaves the state and the timestamp as start_session gave them, even though
    // values were added.
    EXPECT_EQ(updated->state, "collecting-name");
    EXPECT_EQ(updated->updated_at, started.updated_at);
    EXPECT_EQ(updated->collected_info.tone, "friendly");
    // The role gives 40, and two of the three optional values give 2/3 of 20, about 13: together
    // 53.
    EXPECT_EQ(updated->progress.percent_complete, 53);

    auto created = s.create_assistant(started.id);
    ASSERT_TRUE(created);
    // The name made from the role keeps its words apart here, unlike the joined form
    // "WritingImprovementCoach" that the name tool's fallback would give for the same role.
    EXPECT_EQ(created->name, "Writing Improvement Coach");
    EXPECT_EQ(created->description, "writing improvement coach - academic writing");
    EXPECT_EQ(s.get_progress(started.id)->current_state, "complete");
    EXPECT_FALSE(assistants->list_assistants().value().front().enable_web_search());

    // A second finalize is refused and adds nothing.
    auto again = s.create_assistant(started.id);
    ASSERT_FALSE(again);
    EXPECT_EQ(CommandError(again.error()).to_json()["type"], "Validation");
    EXPECT_EQ(assistants->list_assistants().value().size(), 1u);

    auto other = s.start_session("de").value();
    // A session without any values misses just the role; the name is not reported, as it can be
    // made from the role. The keys come out in alphabetical order, which is how the JSON library
    // stores an object, so "data" stands before "type".
    EXPECT_EQ(
        CommandError(s.create_assistant(other.id).error()).to_json().dump(),
        R"({"data":{"field":null,"message":"Cannot create assistant: missing required information: [\"role\"]"},"type":"Validation"})");
    EXPECT_EQ(
        CommandError(s.create_assistant("gone").error()).to_json().dump(),
        R"({"data":{"item":"Creation session not found","message":"Not found: Creation session not found"},"type":"NotFound"})");
}

// What the creation of the assistant would refuse (a name, description or system prompt past its
// limit) is refused by the update, naming the limit, and nothing of the update is stored; what it
// accepts, the creation accepts.
TEST_F(CreationServiceTest, AnUpdateTheCreationWouldRefuseIsRefusedAndNotStored) {
    using Input = dto::UpdateCollectedInfoInput;
    // 1,048,576 bytes, far past each of the limits, to show that the length is refused and
    // reported for very large input just as for one byte too many.
    const std::string mib(1u << 20, 'm');
    struct Case {
        const char* name;
        Input input;
        std::string field;
        std::string message;  // its start
    };
    // The error names the field of the finished assistant, not the one of the update. Role and
    // specialization end up in the description, joined by " - ": 300 + 3 + 300 = 603. A
    // specialization alone counts two bytes more than its own 1,048,576. Tone and language end up
    // in the system prompt, and a language of 4000 bytes is refused because the prompt's own text
    // comes on top of it.
    const std::vector<Case> cases = {
        {"name", Input{std::string(101, 'n'), "coach", std::nullopt, std::nullopt, std::nullopt}, "name",
         "Invalid length for name: expected between 1 and 100, got 101"},
        {"name of 1 MiB", Input{mib, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "name",
         "Invalid length for name: expected between 1 and 100, got 1048576"},
        {"role", Input{std::nullopt, std::string(501, 'r'), std::nullopt, std::nullopt, std::nullopt}, "description",
         "Invalid length for description: expected at most 500, got 501"},
        {"role and specialization",
         Input{std::nullopt, std::string(300, 'r'), std::string(300, 's'), std::nullopt, std::nullopt}, "description",
         "Invalid length for description: expected at most 500, got 603"},
        {"specialization alone", Input{std::nullopt, std::nullopt, mib, std::nullopt, std::nullopt}, "description",
         "Invalid length for description: expected at most 500, got 1048578"},
        {"tone", Input{std::nullopt, std::nullopt, std::nullopt, mib, std::nullopt}, "system_prompt",
         "Invalid length for system_prompt: expected at most 4000, got "},
        {"language", Input{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string(4000, 'l')},
         "system_prompt", "Invalid length for system_prompt: expected at most 4000, got "},
    };
    auto s = service();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A session of its own for each case, so that what one update might leave behind cannot
        // influence the next.
        const auto id = s.start_session(std::nullopt).value().id;
        const auto before = stored(id);
        auto refused = s.update_collected_info(id, c.input);
        ASSERT_FALSE(refused);
        const auto error = CommandError(refused.error()).to_json();
        EXPECT_EQ(error["type"], "Validation");
        EXPECT_EQ(error["data"]["field"], c.field);
        // Only the start is compared, since the length reported for a system prompt depends on the
        // wording around the values.
        EXPECT_TRUE(error["data"]["message"].get<std::string>().starts_with(c.message)) << error["data"]["message"];
        EXPECT_EQ(stored(id), before);
    }

    // At the limits, and with the texts the update takes as they are, the update and the creation
    // both go through.
    const auto id = s.start_session(std::nullopt).value().id;
    // The three updates go to one session in turn, the last one setting the values the creation
    // uses. It sits exactly at two limits: a name of 100 bytes, and a description of 200 + 3 + 297
    // = 500.
    for (const auto& input :
         {Input{"", "", std::nullopt, std::nullopt, std::nullopt},
          Input{"null", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
          Input{std::string(100, 'n'), std::string(200, 'r'), std::string(297, 's'), "warm", std::string(100, 'l')}}) {
        ASSERT_TRUE(s.update_collected_info(id, input));
    }
    auto created = s.create_assistant(id);
    ASSERT_TRUE(created) << CommandError(created.error()).message();
    EXPECT_EQ(created->name, std::string(100, 'n'));
    EXPECT_EQ(created->description.value_or("").size(), 500u);
}

TEST_F(CreationServiceTest, AgentTurnRoundsAndTheApology) {
    auto s = service();
    const std::string id = s.start_session(std::nullopt).value().id;

    // Round 1: update_info and an unknown function; round 2: generate_name; round 3: the reply.
    endpoint.answer_response(
        calls_answer("r1", {call("c1", "update_info", R"({"role":"coach"})"), call("c2", "Update_info", "{}")}));
    // Running generate_name sends a model request of its own, so the next answer in the queue,
    // "Coachy", goes to the tool and not to the conversation. The answer after that is the reply.
    // Moving one of these lines changes who receives which text.
    endpoint.answer_response(calls_answer("r2", {call("c3", "generate_name", R"({"role":"coach"})")}));
    endpoint.answer_response(text_answer("r3", "Coachy"));
    endpoint.answer_response(text_answer("r4", "Here is the summary."));
    auto turn = s.process_message_with_agent(id, "I need a coach");
    ASSERT_TRUE(turn) << CommandError(turn.error()).to_json().dump();
    EXPECT_EQ(turn->response, "Here is the summary.");
    // Three calls were made in the turn but one result is returned: that of the last round that
    // had calls. The results of the first round went to the model and are checked in the request
    // bodies below.
    ASSERT_EQ(turn->tool_results.size(), 1u);
    EXPECT_EQ(turn->tool_results[0].call_id, "c3");
    EXPECT_EQ(turn->tool_results[0].message, "Generated name: Coachy");
    EXPECT_FALSE(turn->creation_triggered);

    auto bodies = endpoint.response_bodies();
    // Three requests of the conversation and, between them, the one for the name.
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0]["tools"].size(), 3u);  // the service's registry is empty here
    EXPECT_EQ(bodies[0]["temperature"], 0.7);
    EXPECT_NE(bodies[0]["input"][0]["content"].get<std::string>().find("**User**: I need a coach\n\n"),
              std::string::npos);
    // The follow-up does not send the conversation again. It refers to the previous response and
    // carries one output for each call, in the order of the calls.
    EXPECT_EQ(bodies[1]["previous_response_id"], "r1");
    ASSERT_EQ(bodies[1]["input"].size(), 2u);
    // A function name is matched with its case, so "Update_info" is unknown. That does not end the
    // turn: the model gets a failed result under the same call id and can go on.
    EXPECT_EQ(
        bodies[1]["input"][1]["output"],
        R"({"callId":"c2","toolType":"Update_info","success":false,"message":"Unknown function: Update_info","progress":null,"createdAssistant":null})");
    EXPECT_FALSE(bodies[1].contains("tools"));

    auto saved = stored(id);
    // The greeting, the user's message and the reply. Tool calls and their outputs are not kept as
    // messages.
    ASSERT_EQ(saved.messages.size(), 3u);
    EXPECT_EQ(saved.messages[2].content, "Here is the summary.");
    EXPECT_EQ(saved.state, CollectionState::Confirming);
    EXPECT_EQ(saved.collected_info.name, "Coachy");

    // Five rounds of calls: the apology, no state step, and the fifth round's create is not run.
    endpoint.answer_response(calls_answer("rx", {call("cx", "create_assistant", R"({"confirmed":true})"),
                                                 call("cy", "update_info", R"({"language":"English"})")}));
    // Written straight into the field and saved, to put the session back before its name was
    // collected. The create tool still completes it, because the name and the role are there; it
    // does not ask for the Confirming state.
    auto sessions_before = stored(id);
    sessions_before.state = CollectionState::CollectingName;
    ASSERT_TRUE(sessions->save_session(sessions_before));
    auto exhausted = s.process_message_with_agent(id, "go");
    ASSERT_TRUE(exhausted);
    EXPECT_EQ(exhausted->response, CreationService::kApology);
    EXPECT_TRUE(exhausted->creation_triggered);  // the first round created it
    // The four requests from before and one for each of the five rounds. One scripted answer
    // serves all five, as the endpoint goes on giving its last one.
    EXPECT_EQ(endpoint.response_bodies().size(), 9u);
    // The later rounds ask for a creation again, but by then the session is complete and the tool
    // refuses, so there is still one assistant.
    EXPECT_EQ(assistants->list_assistants().value().size(), 1u);
    auto after = stored(id);
    EXPECT_EQ(after.messages.back().content, CreationService::kApology);
    EXPECT_EQ(after.state, CollectionState::Complete);
    EXPECT_EQ(after.collected_info.language, "English");
}

TEST_F(CreationServiceTest, FailuresHalfwayKeepWhatWasDone) {
    auto s = service();
    const std::string id = s.start_session(std::nullopt).value().id;

    // Blank or unknown: nothing stored.
    EXPECT_EQ(CommandError(s.process_message_with_agent(id, " \n ").error()).to_json()["data"]["field"], "message");
    // Just the greeting: the check for a blank message comes before the message is added.
    EXPECT_EQ(stored(id).messages.size(), 1u);
    EXPECT_EQ(CommandError(s.process_message_with_agent("nope", "hi").error()).to_json()["type"], "NotFound");

    // The model fails after the assistant was created: the user message and the tools' effects
    // stay, so that a retry does not create a second assistant.
    endpoint.answer_response(calls_answer("r1", {call("c1", "update_info", R"({"role":"coach","name":"Cody"})"),
                                                 call("c2", "create_assistant", R"({"confirmed":true})")}));
    endpoint.answer(fakes::ScriptedAnswer::json(500, R"({"error":"down"})"));
    ASSERT_FALSE(s.process_message_with_agent(id, "create it"));
    auto saved = stored(id);
    ASSERT_EQ(saved.messages.size(), 2u);
    EXPECT_EQ(saved.messages[1].content, "create it");
    // The state is stored along with the user's message although the turn as a whole failed.
    // Without it the session would still look open, and a second attempt could create another
    // assistant.
    EXPECT_EQ(saved.state, CollectionState::Complete);
    EXPECT_EQ(assistants->list_assistants().value().size(), 1u);

    // A first request that fails keeps the user message only.
    ASSERT_FALSE(s.process_message_with_agent(id, "again"));
    EXPECT_EQ(stored(id).messages.back().content, "again");
}

TEST_F(CreationServiceTest, StreamedTurnHalves) {
    auto s = service();
    const std::string id = s.start_session("en").value().id;
    EXPECT_EQ(CommandError(s.process_message(id, "   ").error()).to_json()["data"]["field"], "message");

    endpoint.stream({{ev::created(0, "resp_s"), ev::text_delta(1, "Hi"), ev::text_done(2, "Hi"),
                      ev::completed(3, text_answer("resp_s", "Hi")), std::string(ev::kDoneMarker)}});
    auto turn = s.process_message(id, "hello");
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->user_message.content, "hello");
    // The first half stores the user's message as soon as the turn starts: greeting plus "hello".
    // Pipkin's answer is added by the second half, save_agent_response.
    EXPECT_EQ(stored(id).messages.size(), 2u);

    // The caller chooses the id of the answer in advance and the stored message gets it, so that
    // what was shown while streaming and what is stored can be matched.
    const std::string agent_id = common::new_ulid();
    // The second half takes over the turn, hence the move; `turn` must not be used after this. It
    // works on the text handed in, not on what the endpoint streamed: the stream said "Hi", while
    // the tools and the stored message come from this text.
    auto saved = s.save_agent_response(
        std::move(*turn), agent_id,
        "Noted.\n```tool:update_info\n{\"role\":\"tutor\"}\n```\n```tool:create_assistant\n{\"confirmed\":true}\n```");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->results.size(), 2u);
    EXPECT_TRUE(saved->results[1].success) << *saved->results[1].message;
    EXPECT_EQ(saved->session.state, "complete");
    EXPECT_EQ(saved->session.messages.back().id, agent_id);
    EXPECT_EQ(saved->session.messages.back().content, "Noted.");
    // In this English session without a specialization the description is the bare role, not the
    // "tutor assistant" that the fallback text would give.
    EXPECT_EQ(assistants->list_assistants().value().front().description(), "tutor");
}

TEST_F(CreationServiceTest, AnInfoUpdateWhileATurnStreamsStaysAndACancelledSessionStaysRemoved) {
    auto turns = TurnRegistry::create();
    auto s = service(turns);
    const std::string id = s.start_session("en").value().id;
    endpoint.stream({{ev::created(0, "resp_s"), ev::text_delta(1, "Hi"), ev::completed(2, text_answer("resp_s", "Hi")),
                      std::string(ev::kDoneMarker)}});
    auto turn = s.process_message(id, "hello");
    ASSERT_TRUE(turn);
    // The turn holds its session; an update of another command's service goes through at once.
    ASSERT_EQ(turns->queued(TurnKind::Creation, id), 1u);
    dto::UpdateCollectedInfoInput update;
    update.role = "coach";
    update.language = "German";
    // This must not wait for the turn: the same thread holds it and finishes it further down, so
    // waiting would block the test for good.
    ASSERT_TRUE(service(turns).update_collected_info(id, update));

    // The answer's tools set the name and a role of their own: the name is taken, the user's role
    // and language stay, and the state step sees them.
    auto saved = s.save_agent_response(std::move(*turn), common::new_ulid(),
                                       "Sure.\n```tool:update_info\n{\"name\":\"Max\",\"role\":\"tutor\"}\n```");
    ASSERT_TRUE(saved);
    const auto session = stored(id);
    // The turn began with its own copy of the session, so its values are merged into the stored
    // one: what the user changed meanwhile wins, and what the user left alone is taken from the
    // answer's tools. Role and name are now both there, hence Confirming.
    EXPECT_EQ(session.collected_info.name, "Max");
    EXPECT_EQ(session.collected_info.role, "coach");
    EXPECT_EQ(session.collected_info.language, "German");
    EXPECT_EQ(session.state, CollectionState::Confirming);
    EXPECT_EQ(session.messages.back().content, "Sure.");
    // The caller gets the merged session back, not the turn's own view with "tutor".
    EXPECT_EQ(saved->session.collected_info.role, "coach");

    // A session cancelled while its turn streams is not stored again by the turn.
    endpoint.stream({{ev::created(0, "resp_t"), ev::text_delta(1, "Ok"), ev::completed(2, text_answer("resp_t", "Ok")),
                      std::string(ev::kDoneMarker)}});
    auto second = s.process_message(id, "more");
    ASSERT_TRUE(second);
    ASSERT_TRUE(service(turns).cancel_session(id));
    // Removing the session also marks the running turn as cancelled, so that whoever is streaming
    // it can stop.
    EXPECT_TRUE(second->turn->cancelled());
    EXPECT_FALSE(s.save_agent_response(std::move(*second), common::new_ulid(), "Ok"));
    EXPECT_FALSE(sessions->get_session(domain::CreationSessionId(id)).value().has_value());
    // Both ways out, the saved answer and the refused one, have to give the turn back to the
    // registry; one left behind would block later turns on the same session.
    EXPECT_EQ(turns->running(), 0u);
}

TEST_F(CreationServiceTest, StreamedTurnsOnOneSessionGoOneAfterAnother) {
    // Two services on the same registry, as two command calls get them.
    auto turns = TurnRegistry::create();
    auto first_service = service(turns);
    auto second_service = service(turns);
    const std::string id = first_service.start_session("en").value().id;
    for (const char* answer : {"First answer", "Second answer"}) {
        endpoint.stream({{ev::created(0, "resp_s"), ev::text_delta(1, answer), ev::text_done(2, answer),
                          ev::completed(3, text_answer("resp_s", answer)), std::string(ev::kDoneMarker)}});
    }

    auto first = first_service.process_message(id, "one");
    ASSERT_TRUE(first);
    // The second turn waits for the first one's answer before it reads the session.
    std::jthread second([&] {
        // Inside the thread a failed ASSERT leaves only this lambda, though the failure is still
        // recorded for the test.
        auto turn = second_service.process_message(id, "two");
        ASSERT_TRUE(turn);
        ASSERT_TRUE(second_service.save_agent_response(std::move(*turn), common::new_ulid(), "Second answer"));
    });
    // The thread may not have reached the registry yet. Without this wait the check on the stored
    // messages could pass simply because the second turn had not begun.
    ASSERT_TRUE(fakes::eventually([&] { return turns->queued(TurnKind::Creation, id) >= 2; }));
    ASSERT_EQ(turns->queued(TurnKind::Creation, id), 2u) << "the second turn did not wait for the first";
    // "two" is not stored yet: a waiting turn adds its message only after it has its place, so
    // question and answer stay in pairs.
    EXPECT_EQ(stored(id).messages.back().content, "one");
    ASSERT_TRUE(first_service.save_agent_response(std::move(*first), common::new_ulid(), "First answer"));
    // The second turn has to be finished before the stored messages are read.
    second.join();

    std::vector<std::string> contents;
    for (const auto& m : stored(id).messages) contents.push_back(m.content);
    ASSERT_EQ(contents.size(), 5u);
    // The first entry is the greeting and is skipped.
    EXPECT_EQ(std::vector<std::string>(contents.begin() + 1, contents.end()),
              (std::vector<std::string>{"one", "First answer", "two", "Second answer"}));
    EXPECT_EQ(turns->running(), 0u);
    EXPECT_EQ(turns->queued(TurnKind::Creation, id), 0u);
}

// Guided creation sends its whole session while it fits the model's window; past it the oldest
// messages go, the question last and whole; a question that does not fit even alone is refused
// before it is stored or sent. Turns of 99,999 bytes, counted as the endpoint received them.
TEST_F(CreationServiceTest, EveryTurnsInputFitsItsModelsWindowWithTheQuestionWhole) {
    constexpr std::size_t kTurn = 99'999;
    // Both texts have the same number of bytes but not of tokens: three light ones fit gpt-4o's
    // window in the cases below, and two dense ones do not. That is how the cases tell a limit
    // counted in tokens from one counted in bytes.
    const std::string dense = fakes::dense_text(kTurn);
    const std::string light = fakes::light_text(kTurn);
    struct Case {
        const char* name;
        bool streamed;
        std::string model;                 // the settings' model
        std::vector<std::string> earlier;  // after the greeting: the user's, Pipkin's, ...
        std::string question;
        // The greeting counts as the oldest message. For {dense, dense, light, light} a value of 3
        // therefore means that the greeting and both dense turns go and the two light ones stay.
        std::optional<std::size_t> left_out;  // the oldest messages left out; none: refused
    };
    // A refused case leaves its scripted answer unread in the endpoint, where a later case could
    // receive it in place of its own, so the two refused cases stand last.
    const Case cases[] = {
        {"the whole session while it fits", false, "gpt-4o", {light, light, light}, "Go on", 0},
        {"the oldest go", false, "gpt-4o", {dense, dense, light, light}, "Go on", 3},
        {"streamed, the oldest go", true, "gpt-4o", {dense, dense, light, light}, "Go on", 3},
        {"streamed, down to the question", true, "gpt-4o", {light, dense}, dense, 3},
        {"a question too large for the model", false, "gpt-4", {light}, dense, std::nullopt},
        {"streamed, a question too large", true, "gpt-4", {}, dense, std::nullopt},
    };
    const auto counter = ContextManagerService::shared_default();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(settings->save_model(c.model));
        const std::string& model = c.model;
        auto s = service();
        const std::string id = s.start_session("en").value().id;
        domain::CreationSession session = stored(id);
        // Even positions are the user's and odd ones Pipkin's, which continues the alternation
        // after the greeting. The history is saved directly and not through turns, so it costs no
        // model requests.
        for (std::size_t i = 0; i < c.earlier.size(); ++i) {
            session.add_message(domain::CreationMessage::create(
                                    i % 2 ? domain::CreationRole::Agent : domain::CreationRole::User, c.earlier[i])
                                    .value());
        }
        ASSERT_TRUE(sessions->save_session(session));
        // The endpoint is shared by all cases, so this count is also the index of the request the
        // case is about to make.
        const std::size_t requests = endpoint.response_bodies().size();

        // The two kinds of turn return different types; what the checks below need is carried out
        // of the branches in these two variables.
        bool started = false;
        CommandError refusal = CommandError::internal("none");
        if (c.streamed) {
            endpoint.stream({{ev::created(0, "resp_s"), ev::text_delta(1, "Ok"), ev::text_done(2, "Ok"),
                              ev::completed(3, text_answer("resp_s", "Ok")), std::string(ev::kDoneMarker)}});
            auto turn = s.process_message(id, c.question);
            started = turn.has_value();
            if (!turn) refusal = CommandError(std::move(turn).error());
        } else {
            endpoint.answer_response(text_answer("resp_a", "Ok"));
            auto turn = s.process_message_with_agent(id, c.question);
            started = turn.has_value();
            if (!turn) refusal = CommandError(std::move(turn).error());
        }
        if (!c.left_out) {
            ASSERT_FALSE(started);
            const auto error = refusal.to_json();
            EXPECT_EQ(error["type"], "Validation");
            EXPECT_EQ(error["data"]["field"], "message");
            EXPECT_TRUE(error["data"]["message"].get<std::string>().starts_with(
                "Invalid input for message: it does not fit the model's context: the request would take "))
                << error.dump();
            // `session` holds the history without the question, so equal sizes show that the
            // refused question was not stored.
            EXPECT_EQ(stored(id).messages.size(), session.messages.size());
            EXPECT_EQ(endpoint.response_bodies().size(), requests);
            continue;
        }
        ASSERT_TRUE(started) << refusal.display();
        // A streamed turn can return before its request has reached the endpoint, so the request
        // is waited for and not read at once.
        ASSERT_TRUE(fakes::eventually([&] { return endpoint.response_bodies().size() > requests; }));
        const auto body = endpoint.response_bodies().at(requests);
        EXPECT_EQ(body["model"], model);
        // The session with its question, without the oldest messages the window has no room for.
        session.add_message(domain::CreationMessage::create(domain::CreationRole::User, c.question).value());
        const std::string input = body["input"][0]["content"];
        // The last argument is the number of oldest messages to leave out. Comparing the whole
        // text shows that the question is there uncut and that no message in the middle was
        // shortened or dropped.
        EXPECT_EQ(input, build_context(session, "", *c.left_out));
        // The window has to hold the whole request, not the conversation alone, so instructions
        // and tool definitions are added when the body has them. The two kinds of turn need not
        // send both.
        std::uint64_t tokens = counter->count_tokens(input, model);
        if (body.contains("instructions"))
            tokens += counter->count_tokens(body["instructions"].get<std::string>(), model);
        if (body.contains("tools")) tokens += counter->count_tokens(body["tools"].dump(), model);
        EXPECT_LE(tokens, counter->request_window(model).room);
        // One message more would not have fitted.
        if (*c.left_out > 0) {
            // `tokens` less the input's own count is the fixed share of instructions and tools,
            // which is added to the longer context. The condition above also keeps `left_out - 1`
            // from wrapping around, as the number is unsigned.
            EXPECT_GT(counter->count_tokens(build_context(session, "", *c.left_out - 1), model) +
                          (tokens - counter->count_tokens(input, model)),
                      counter->request_window(model).room);
        }
    }
}

}  // namespace
}  // namespace lanternix::application
