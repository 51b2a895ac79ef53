/*
 * Runs the conversation that collects the facts of a new assistant and then creates it in the
 * library. A turn takes one of two paths: `process_message_with_agent` offers the model function
 * definitions and loops until it answers in text, while `process_message` opens a stream whose
 * finished text goes to `save_agent_response`, which reads tool blocks out of it. On both, the
 * question is stored before the model is asked, the tools change a copy of the session, and
 * `store_turn` merges that copy into whatever is stored by then. A turn must be acquired before it
 * reads the session, which keeps the turns of one session in order. The record lock is held by a
 * turn only around its own loads and saves, not while a model answers.
 */
#include "application/services/creation_service.hpp"

#include <iterator>
#include <utility>

// Must come before the PCRE2 header, which needs it to map the unsuffixed names used below to the
// 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include "application/services/creation_texts.hpp"
#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "infrastructure/ai/openai_client.hpp"

namespace lanternix::application {
namespace {

using domain::CollectionState;
using domain::CreationMessage;
using domain::CreationRole;
using domain::CreationSession;
using infrastructure::ai::OpenAIClientAdapter;
using infrastructure::ai::ToolDefinition;

std::shared_ptr<spdlog::logger> creation_service_log() {
    static const auto logger = common::logging::get("lanternix_lib::application::services::creation_service");
    return logger;
}

// The assistant's limits: a name of at most 100 bytes, a description of at most 500 bytes.
constexpr std::size_t kMaxNameBytes = 100;
constexpr std::size_t kMaxDescriptionBytes = 500;

// A model's text made to fit a limit in bytes: trimmed, cut at a character boundary, trimmed again.
std::string fit(std::string_view text, std::size_t max_bytes) {
    // The first trim keeps leading blanks from using up the limit, and the second removes a blank
    // the cut may leave at the end: "ab cd" cut to 3 bytes is "ab ", which becomes "ab".
    return std::string(common::utf8::trim(common::utf8::truncate_bytes(common::utf8::trim(text), max_bytes)));
}

// Between double quotes, escaped; a long value by its start, its length after the quotes.
std::string debug_quoted(std::string_view value) {
    const common::Excerpt parts = common::excerpt_parts(value);
    std::string out = "\"";
    for (char c : parts.text) {
        // Only quotes and backslashes are escaped; a line break in the value goes through as it
        // is.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out += "\"";
    out += parts.length;
    return out;
}

// Keeps an absent value apart from an empty one in the logs: None against Some("").
std::string quoted_debug(const std::optional<std::string>& value) {
    return value ? "Some(" + debug_quoted(*value) + ")" : std::string("None");
}

// Writes a list such as ["name", "role"]. The text is not only for logs: it goes into the model's
// input in `build_context` and into the errors of both ways of creating the assistant, so a change
// of format shows there too.
std::string missing_debug(const std::vector<std::string>& missing) {
    std::string out = "[";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + missing[i] + "\"";
    }
    return out + "]";
}

// Two steps can fail, each with its own message: reading the text as JSON, and fitting the value
// to the fields of R. The message is meant to be passed on: `execute_function_call` sends it back
// to the model, while `parse_tool_calls` only logs it.
template <class R>
std::expected<R, std::string> read_arguments(std::string_view text) {
    auto value = common::json::parse(text);
    if (!value) return std::unexpected(value.error().text());
    R out{};
    if (auto error = common::record::read_record(*value, out)) return std::unexpected(error->text());
    return out;
}

// The failure of a turn cancelled before its end.
ApplicationError turn_cancelled() { return ApplicationError::operation_failed("Stream cancelled"); }

// The question the session ends with, unanswered, when it is `message` as stored: the user sends it
// again after its answer failed (the page's Retry). It is answered where it stands, with the
// conversation as it was the first time, instead of being stored a second time. Null otherwise.
const CreationMessage* unanswered_question(const CreationSession& session, std::string_view message) {
    // The text must match the stored one exactly, and only the last message counts: once an answer
    // follows, the same words are a new question. The pointer returned goes into
    // `session.messages`, so it must not be read after that vector has grown or the session was
    // moved from.
    if (session.messages.empty()) return nullptr;
    const CreationMessage& last = session.messages.back();
    return last.role == CreationRole::User && last.content == message ? &last : nullptr;
}

// Takes over a turn's change of one item, unless the stored item changed meanwhile.
template <class T>
bool take_turns_change(T& stored, const T& before, const T& after) {
    // A merge of one item against its common starting point. If a turn began with no tone and its
    // tool set casual, a stored session still without a tone takes casual; if the user has set
    // formal meanwhile, the stored value differs from `before` and formal stays. A turn that left
    // the item alone changes nothing either. The result says whether `stored` was written.
    if (after == before || !(stored == before)) return false;
    stored = after;
    return true;
}

// Given in the sense of the update_info tool: present, not empty and not the text "null".
bool given(const std::optional<std::string>& value) { return value && !value->empty() && *value != "null"; }

// ----------------------------------------------------------------------------- tool blocks

// A compiled PCRE2 pattern with Unicode classes; compiled once, matched from any thread.
class Pattern {
public:
    // PCRE2_UTF reads pattern and text as UTF-8, and PCRE2_UCP makes \w and \s follow Unicode
    // properties. When compilation fails the function returns null, and `all` then finds nothing.
    explicit Pattern(std::string_view pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                              &error, &offset, nullptr);
    }
    // Freeing null is allowed. Copying is deleted because two objects would free the same compiled
    // code.
    ~Pattern() { pcre2_code_free(code_); }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // Offsets are in bytes. `groups` begins with the first capture, not the whole match, and its
    // views point into the searched text, so they are valid only as long as that text is.
    struct Match {
        std::size_t start = 0;
        std::size_t end = 0;
        std::vector<std::string_view> groups;
    };

    // Every non-overlapping match from left to right.
    std::vector<Match> all(std::string_view text) const {
        std::vector<Match> out;
        if (code_ == nullptr) return out;
        // Created for each call, because a match writes its results here; the compiled pattern is
        // only read, which is what lets several threads share one `Pattern`.
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
        PCRE2_SIZE at = 0;
        while (at <= text.size()) {
            // The flag skips the UTF-8 check on each search, so the caller must pass valid UTF-8.
            const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at,
                                       PCRE2_NO_UTF_CHECK, data, nullptr);
            // Negative means no further match or a matching error; both end the search with what
            // was found so far.
            if (rc < 0) break;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
            Match m{ov[0], ov[1], {}};
            // `rc` is one more than the highest group that took part. An unset group below it
            // becomes an empty view, so the later groups keep their places.
            for (int i = 1; i < rc; ++i) {
                m.groups.push_back(ov[2 * i] == PCRE2_UNSET ? std::string_view()
                                                            : text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
            }
            out.push_back(std::move(m));
            // The patterns never match empty text.
            at = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
        }
        pcre2_match_data_free(data);
        return out;
    }

private:
    pcre2_code* code_ = nullptr;
};

// Captures the tool's name and its payload. The payload is matched lazily and ends at the next
// three backticks, so two blocks in one reply stay two matches. A payload that itself holds three
// backticks ends there.
const Pattern& recognition_pattern() {
    static const Pattern pattern(R"(```tool:(\w+)\s*\n([\s\S]*?)```)");
    return pattern;
}
const Pattern& removal_pattern() {
    // The same block without captures, together with the white space after it. The two patterns
    // must accept the same blocks: otherwise a tool that ran would stay visible in the stored
    // reply, or text would vanish without its tool having run.
    static const Pattern pattern(R"(```tool:\w+\s*\n[\s\S]*?```\s*)");
    return pattern;
}

// One message of the conversation as a creation turn's input writes it.
std::string conversation_entry(const CreationMessage& m) {
    // Used both to write the conversation in `build_context` and to count a single turn in
    // `fitted_context`, so that the estimate of a turn matches what it adds to the text.
    const std::string_view label = m.role == CreationRole::User    ? "User"
                                   : m.role == CreationRole::Agent ? "Pipkin"
                                                                   : "System";
    return fmt::format("**{}**: {}\n\n", label, m.content);
}

// ---------------------------------------------------------------------------- tool schemas

nlohmann::json string_property(std::string_view description) {
    return nlohmann::json{{"type", "string"}, {"description", description}};
}

}  // namespace

// ------------------------------------------------------------------------------ debug and I/O

std::string debug_text(const UpdateInfoTool& t) {
    // The doubled braces are how fmt writes a literal brace.
    return fmt::format("UpdateInfoTool {{ name: {}, role: {}, specialization: {}, tone: {}, language: {} }}",
                       quoted_debug(t.name), quoted_debug(t.role), quoted_debug(t.specialization), quoted_debug(t.tone),
                       quoted_debug(t.language));
}
std::string debug_text(const GenerateNameTool& t) {
    return fmt::format("GenerateNameTool {{ role: {}, specialization: {} }}", debug_quoted(t.role),
                       quoted_debug(t.specialization));
}
std::string debug_text(const CreateAssistantTool& t) {
    return fmt::format("CreateAssistantTool {{ confirmed: {} }}", t.confirmed);
}

std::expected<UpdateInfoTool, std::string> read_update_info(std::string_view arguments) {
    return read_arguments<UpdateInfoTool>(arguments);
}
std::expected<GenerateNameTool, std::string> read_generate_name(std::string_view arguments) {
    return read_arguments<GenerateNameTool>(arguments);
}
std::expected<CreateAssistantTool, std::string> read_create_assistant(std::string_view arguments) {
    return read_arguments<CreateAssistantTool>(arguments);
}

// What the model receives as a function's output in the agent turn.
std::string compact_json(const ToolExecutionResult& result) {
    nlohmann::ordered_json j;
    common::record::write_value(j, result);
    // Written on one line. Invalid UTF-8 is replaced, where the default handler would throw: the
    // message may carry text from outside tools or from the model.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Reads the blocks in the order they stand in the text, which is the order they later run in. A
// block with a bad payload or another name is logged and skipped without affecting the rest, so
// the result may hold fewer calls than the text has blocks. Only the two names compared below are
// recognised here.
std::vector<ToolCall> parse_tool_calls(std::string_view text) {
    std::vector<ToolCall> calls;
    for (const auto& match : recognition_pattern().all(text)) {
        // Both groups take part in every match, though the payload may be empty, so `at` finds
        // them.
        const std::string_view name = match.groups.at(0);
        const std::string_view payload = common::utf8::trim(match.groups.at(1));
        creation_service_log()->info("Found tool call: {} with payload: {}", name, payload);
        if (name == "update_info") {
            auto tool = read_update_info(payload);
            if (!tool) {
                creation_service_log()->warn("Failed to parse update_info tool: {}", tool.error());
                continue;
            }
            calls.emplace_back(std::move(*tool));
        } else if (name == "create_assistant") {
            auto tool = read_create_assistant(payload);
            if (!tool) {
                creation_service_log()->warn("Failed to parse create_assistant tool: {}", tool.error());
                continue;
            }
            calls.emplace_back(*tool);
        } else {
            creation_service_log()->warn("Unknown tool: {}", name);
        }
    }
    return calls;
}

// Copies the stretches between blocks. A greeting line, a block, an empty line and then "Bye" come
// out as the greeting and "Bye" on the next line, since the blank space after the block goes with
// it. A text of nothing but blocks gives an empty string.
std::string strip_tool_blocks(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    for (const auto& match : removal_pattern().all(text)) {
        out.append(text.substr(at, match.start - at));
        at = match.end;
    }
    out.append(text.substr(at));
    return std::string(common::utf8::trim(out));
}

// The names given here are the ones `execute_function_call` compares with, so a renamed tool must
// change in both places. `create_assistant` requires its only property; the other two have
// properties that may be left out, and these use `new_lenient`.
std::vector<ToolDefinition> build_creation_tools() {
    using infrastructure::ai::FunctionDefinition;
    nlohmann::json tone = string_property("Communication style. One of: professional, casual, friendly, formal");
    // The four words stand both in the description and in the enum, so a change belongs in both.
    tone["enum"] = {"professional", "casual", "friendly", "formal"};
    // Has no `required` list: the model sends just the facts it has learned, and
    // `execute_update_info` leaves the others as they were.
    const nlohmann::json update_info = {
        {"type", "object"},
        {"properties",
         {{"name", string_property("The name for the assistant (e.g., 'CodeHelper', 'WritingCoach')")},
          {"role", string_property("The main role/purpose of the assistant (e.g., 'code review assistant', "
                                   "'writing improvement coach')")},
          {"specialization",
           string_property("Specific area of expertise (e.g., 'Python and TypeScript', 'academic writing')")},
          {"tone", tone},
          {"language",
           string_property("The language the assistant should respond in (e.g., 'English', 'Polish', 'German')")}}},
        {"additionalProperties", false}};
    const nlohmann::json create_assistant = {
        {"type", "object"},
        {"properties",
         {{"confirmed", {{"type", "boolean"}, {"description", "Must be true to actually create the assistant"}}}}},
        {"required", {"confirmed"}},
        {"additionalProperties", false}};
    const nlohmann::json generate_name = {
        {"type", "object"},
        {"properties",
         {{"role",
           string_property("The assistant's role/purpose in English (e.g., 'coding assistant', 'writing coach')")},
          {"specialization",
           string_property("Optional specialization in English (e.g., 'Python', 'academic writing')")}}},
        {"required", {"role"}},
        {"additionalProperties", false}};

    std::vector<ToolDefinition> tools;
    tools.push_back(ToolDefinition::from_function(FunctionDefinition::new_lenient(
        "update_info",
        "Update the collected assistant information. Call this whenever you extract any information from the "
        "user about the assistant they want to create.",
        update_info)));
    tools.push_back(ToolDefinition::from_function(FunctionDefinition::create(
        "create_assistant",
        "Create the assistant with the collected information. Only call this when the user explicitly confirms "
        "they want to create the assistant AND you have at least the role information.",
        create_assistant)));
    tools.push_back(ToolDefinition::from_function(FunctionDefinition::new_lenient(
        "generate_name",
        "Generate a unique, creative name for the assistant. Call this when you need to create a name and have "
        "collected the role/purpose. The tool checks existing assistant names to avoid duplicates.",
        generate_name)));
    return tools;
}

// Takes an item only when its call id, name and arguments are all there, as the answer to a call
// needs the id and running it needs the rest. An empty result is what ends the loop in
// `process_message_with_agent`; as long as there are calls, text beside them is not used as the
// reply.
std::vector<FunctionCallOutput> extract_function_calls(const infrastructure::ai::Response& response) {
    std::vector<FunctionCallOutput> calls;
    for (const auto& item : response.output) {
        if (item.type != "function_call" || !item.call_id || !item.name || !item.arguments) continue;
        calls.push_back(FunctionCallOutput{*item.call_id, *item.name, *item.arguments});
    }
    creation_service_log()->debug("Extracted {} function calls from response", calls.size());
    return calls;
}

// Returns the first text part found in a message item and does not join later ones. Without such a
// part it falls back to the response's own `output_text`, and then to an empty string, which the
// caller must be ready for.
std::string extract_text_from_response(const infrastructure::ai::Response& response) {
    for (const auto& item : response.output) {
        if (item.type != "message" || !item.content) continue;
        for (const auto& content : *item.content) {
            if (const auto* text = std::get_if<infrastructure::ai::ContentItem::OutputText>(&content.value)) {
                return text->text;
            }
            if (const auto* text = std::get_if<infrastructure::ai::ContentItem::Text>(&content.value)) {
                return text->text.value;
            }
        }
    }
    return response.output_text.value_or(std::string());
}

// Derives the state from the facts alone. The role is looked at first: with a role the session is
// confirming even without a name, with only a name it is waiting for the role, and with neither
// for the name. Creating and complete are left as they are, so that a later reply cannot take a
// finished session back to collecting.
void update_state_from_info(CreationSession& session) {
    if (session.state == CollectionState::Creating || session.state == CollectionState::Complete) return;
    const auto& info = session.collected_info;
    const CollectionState target = info.role   ? CollectionState::Confirming
                                   : info.name ? CollectionState::CollectingRole
                                               : CollectionState::CollectingName;
    // Staying in the same state is no step. The result of the step below is dropped, so a refused
    // one does not fail the turn being stored.
    if (target == session.state) return;
    (void)session.set_state(target);
}

// Writes the whole input as one text. `skip` shortens only the conversation; everything before it
// appears at any length, which is the fixed part `fit_conversation` measures first. The persona
// and the instructions belong to the text because the client of the streamed path is built without
// instructions.
std::string build_context(const CreationSession& session, std::string_view assistants_summary, std::size_t skip) {
    std::string out;
    out.append(creation_texts::persona()).append("\n\n").append(creation_texts::creation_instructions());
    out += "\n\n---\n\n";
    // An empty summary means no assistants or a listing that failed; the section is then left out,
    // heading included.
    if (!assistants_summary.empty()) {
        out += "## Your Existing Assistants Library:\n\n";
        out.append(assistants_summary);
        out += "\n---\n\n";
    }
    out += "## Current Collection Progress:\n\n";
    const auto& info = session.collected_info;
    if (info.name) out += "- **Name**: " + *info.name + "\n";
    if (info.role) out += "- **Role**: " + *info.role + "\n";
    if (info.specialization) out += "- **Specialization**: " + *info.specialization + "\n";
    if (info.tone) out += "- **Tone**: " + info.tone->display() + "\n";
    if (info.language) out += "- **Language**: " + *info.language + "\n";
    // Shown only while there is no role, whatever else is absent.
    if (!info.role) out += "\n**Still needed**: " + missing_debug(info.missing_required()) + "\n";
    out += "\n---\n\n";
    // The heading goes too when no message is left to show.
    if (skip < session.messages.size()) {
        out += "## Conversation:\n\n";
        for (std::size_t i = skip; i < session.messages.size(); ++i) out += conversation_entry(session.messages[i]);
    }
    return out;
}

// ------------------------------------------------------------------------------------ service

CreationService::CreationService(CreationServiceParts parts) : parts_(std::move(parts)) {
    // Only these two parts have a default, so the methods below use them unchecked. `tools` may
    // stay null and is tested where it is used; the other parts are used without a test and must
    // be given.
    if (!parts_.turns) parts_.turns = TurnRegistry::create();
    if (!parts_.context_manager) parts_.context_manager = ContextManagerService::shared_default();
}

// Gives `fit_conversation` two views of the same session: the full text with some of the oldest
// messages left out, and a single message for the estimate. The lambdas refer to the arguments,
// which is fine because they run only during this call. When even the question alone does not fit,
// the refusal comes back as the error and the caller must not store the question.
DomainResult<std::string> CreationService::fitted_context(const CreationSession& session, std::string_view summary,
                                                          std::string_view model, std::uint32_t besides) const {
    // The question is the session's last message: it always goes.
    auto fitted = parts_.context_manager->fit_conversation(
        session.messages.size(), 1, [&](std::size_t skip) { return build_context(session, summary, skip); },
        [&](std::size_t i) { return conversation_entry(session.messages[i]); }, besides, model);
    if (!fitted) return std::unexpected(std::move(fitted).error());
    if (fitted->left_out > 0) {
        creation_service_log()->info("Creation context: the {} oldest of {} messages left out to fit {} ({} tokens)",
                                     fitted->left_out, session.messages.size(), model, fitted->tokens);
    }
    return std::move(fitted->text);
}

// The greeting is stored as the first message, so a new session ends with the agent's words and
// not with a question. The session is saved once, after its state is set, so a failure before that
// leaves nothing behind.
AppResult<dto::CreationSessionDto> CreationService::start_session(std::optional<std::string> locale) {
    creation_service_log()->info("Starting new creation session with locale: {}", quoted_debug(locale));
    CreationSession session = CreationSession::create(locale);
    auto greeting = CreationMessage::create(CreationRole::Agent, std::string(creation_texts::greeting(locale)));
    if (!greeting) return std::unexpected(std::move(greeting).error());
    session.add_message(std::move(*greeting));
    (void)session.set_state(CollectionState::CollectingName);
    if (auto saved = parts_.sessions->save_session(session); !saved) return std::unexpected(std::move(saved).error());
    creation_service_log()->info("Created session: {}", session.id);
    return dto::CreationSessionDto::from(session);
}

// Has three outcomes: an error when the lookup fails, an empty optional when there is no such
// session, and the session itself. `load_session` turns the second into an error, for callers that
// cannot go on without one.
AppResult<std::optional<dto::CreationSessionDto>> CreationService::get_session(const std::string& session_id) {
    auto found = parts_.sessions->get_session(domain::CreationSessionId(session_id));
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found) return std::optional<dto::CreationSessionDto>();
    return std::optional<dto::CreationSessionDto>(dto::CreationSessionDto::from(**found));
}

// Takes no lock itself. A caller that means to save the session must hold the record lock from
// before this call until after the save, or a write in between is lost.
AppResult<CreationSession> CreationService::load_session(const std::string& session_id) {
    auto found = parts_.sessions->get_session(domain::CreationSessionId(session_id));
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found) return std::unexpected(ApplicationError::not_found("Creation session not found"));
    return std::move(**found);
}

AppResult<dto::CreationProgress> CreationService::get_progress(const std::string& session_id) {
    auto session = load_session(session_id);
    if (!session) return std::unexpected(std::move(session).error());
    return dto::CreationProgress::from_session(*session);
}

// Only opens the turn. It must still be acquired, and that can fail when the turn was cancelled.
TurnHandle CreationService::open_turn(const std::string& session_id) {
    return parts_.turns->start(TurnKind::Creation, session_id);
}

AppResult<void> CreationService::cancel_session(const std::string& session_id) {
    creation_service_log()->info("Cancelling creation session {}", session_id);
    // The session's turns end first; the removal then waits only for a write in progress.
    if (const auto cancelled = parts_.turns->cancel(TurnKind::Creation, session_id); cancelled > 0) {
        creation_service_log()->info("Cancelled {} turn(s) of creation session {}", cancelled, session_id);
    }
    // Under the lock, a `store_turn` in progress finishes before the removal, and one that comes
    // later finds no session and returns an error, instead of writing the removed session back.
    auto guard = parts_.turns->lock_record(TurnKind::Creation, session_id);
    auto deleted = parts_.sessions->delete_session(domain::CreationSessionId(session_id));
    if (!deleted) return std::unexpected(std::move(deleted).error());
    return {};
}

// Fields absent from the input keep their values. Unlike the tool's update, an empty text or the
// word "null" is not filtered out here. No turn is opened, so this can run while an answer is
// being generated; `store_turn` then keeps the value set here over one the turn found for the same
// item.
AppResult<dto::CreationSessionDto> CreationService::update_collected_info(const std::string& session_id,
                                                                          const dto::UpdateCollectedInfoInput& input) {
    creation_service_log()->info("Updating collected info for session {}", session_id);
    // Held from the load to the save, so that no other write falls between them.
    auto guard = parts_.turns->lock_record(TurnKind::Creation, session_id);
    auto session = load_session(session_id);
    if (!session) return std::unexpected(std::move(session).error());
    auto& info = session->collected_info;
    if (input.name) info.name = input.name;
    if (input.role) info.role = input.role;
    if (input.specialization) info.specialization = input.specialization;
    if (input.tone) info.tone = domain::TonePreference::from_str(*input.tone);
    if (input.language) info.language = input.language;
    // What the creation of the assistant would refuse is refused now, and nothing is stored.
    if (auto refused = info.check_assistant_limits()) return std::unexpected(std::move(*refused));
    if (auto saved = parts_.sessions->save_session(*session); !saved) return std::unexpected(std::move(saved).error());
    return dto::CreationSessionDto::from(*session);
}

AppResult<dto::CollectedInfoDto> CreationService::export_collected_info(const std::string& session_id) {
    auto session = load_session(session_id);
    if (!session) return std::unexpected(std::move(session).error());
    return dto::CollectedInfoDto::from(session->collected_info);
}

// The direct way to create the assistant, without a model taking part. It goes through the same
// steps as the tool, but reports a refusal as an error and does not cut values to fit.
AppResult<dto::CreatedAssistantResult> CreationService::create_assistant(const std::string& session_id) {
    creation_service_log()->info("Creating assistant from session {}", session_id);
    // After the session's turns before it, one of which may create the assistant itself.
    const TurnHandle turn = open_turn(session_id);
    // The acquire fails when the turn was cancelled, as `cancel_session` does before it deletes
    // the session, hence the not-found error.
    if (!turn->acquire()) return std::unexpected(ApplicationError::not_found("Creation session not found"));
    // Taken after the turn, and kept to the end, so the state checked below is still the stored
    // one when the session is saved. Taking it before the turn would block the earlier turns that
    // need it to finish.
    auto guard = parts_.turns->lock_record(TurnKind::Creation, session_id);
    auto session = load_session(session_id);
    if (!session) return std::unexpected(std::move(session).error());
    // A session creates one assistant: a second request would store a duplicate.
    if (session->state == CollectionState::Complete) {
        return std::unexpected(DomainError::business_rule("Assistant already created for this creation session"));
    }
    const auto missing = session->collected_info.missing_required();
    if (!missing.empty()) {
        return std::unexpected(DomainError::business_rule("Cannot create assistant: missing required information: " +
                                                          missing_debug(missing)));
    }
    auto input = session->collected_info.to_assistant_input();
    if (!input) return std::unexpected(std::move(input).error());

    CreateAssistantInput request{.name = input->name, .description = input->description};
    request.system_prompt = input->system_prompt;
    auto created = parts_.library->create_assistant(std::move(request));
    if (!created) return std::unexpected(std::move(created).error());

    // Marked complete only after the library has taken the assistant, so a refused creation leaves
    // the session as it was and can be tried again.
    if (auto state = session->set_state(CollectionState::Complete); !state) {
        return std::unexpected(std::move(state).error());
    }
    if (auto saved = parts_.sessions->save_session(*session); !saved) return std::unexpected(std::move(saved).error());
    creation_service_log()->info("Created assistant {} from session {}", created->id().as_str(), session_id);
    return dto::CreatedAssistantResult{std::string(created->id().as_str()), input->name, input->description};
}

// ------------------------------------------------------------------------------------ the tools

AppResult<std::shared_ptr<domain::AIClient>> CreationService::get_ai_client() {
    // The settings are read at each call and a new client is made, so a changed model applies from
    // the next use.
    auto settings = parts_.settings->get_settings();
    if (!settings) return std::unexpected(std::move(settings).error());
    return std::shared_ptr<domain::AIClient>(
        std::make_shared<OpenAIClientAdapter>(parts_.http_client, std::nullopt, settings->model));
}

// Changes only the session passed in; the caller stores it. A value counts only when `given`
// accepts it: models fill unused parameters with empty text or "null", and taking those would wipe
// facts already collected. The progress is computed after the changes, so it includes them.
ToolExecutionResult CreationService::execute_update_info(CreationSession& session, const UpdateInfoTool& tool) {
    creation_service_log()->info("Executing update_info tool: {}", debug_text(tool));
    auto& info = session.collected_info;
    if (given(tool.name)) info.name = tool.name;
    if (given(tool.role)) info.role = tool.role;
    if (given(tool.specialization)) info.specialization = tool.specialization;
    if (given(tool.tone)) info.tone = domain::TonePreference::from_str(*tool.tone);
    if (given(tool.language)) info.language = tool.language;
    return ToolExecutionResult{{},
                               "update_info",
                               true,
                               "Information updated successfully",
                               dto::CreationProgress::from_session(session),
                               std::nullopt};
}

// Always ends with a name and a successful result. A client that cannot be made, a failed or
// cancelled request and an empty answer all lead to the fallback built from the role. The name
// replaces the one the session had.
ToolExecutionResult CreationService::execute_generate_name(CreationSession& session, const GenerateNameTool& tool,
                                                           std::stop_token stop) {
    creation_service_log()->info("Executing generate_name tool for role: {}", tool.role);
    std::vector<std::string> names;
    // A failed listing is not fatal: the prompt then simply has no names to avoid.
    if (auto listed = parts_.assistants->list_assistants(); listed) {
        for (const auto& a : *listed) names.push_back(a.name());
    } else {
        creation_service_log()->warn("Failed to fetch existing assistants: {}", listed.error().display());
    }
    const std::string prompt = creation_texts::name_prompt(tool.role, tool.specialization, names, session.locale);

    std::optional<std::string> name;
    if (auto client = get_ai_client(); !client) {
        creation_service_log()->warn("Failed to get AI client: {}, using fallback", client.error().display());
    } else if (auto reply = (*client)->send_message(prompt, std::nullopt, std::nullopt, std::move(stop)); !reply) {
        creation_service_log()->warn("AI name generation failed: {}, using fallback", reply.error().display());
    } else {
        // The answer made to fit the name's limit; an empty one is no name.
        std::string generated = fit(reply->text, kMaxNameBytes);
        creation_service_log()->info("AI generated name: {}", generated);
        if (!generated.empty()) name = std::move(generated);
    }
    if (!name) name = creation_texts::fallback_name(tool.role);
    session.collected_info.name = *name;
    return ToolExecutionResult{
        {},          "generate_name", true, "Generated name: " + *name, dto::CreationProgress::from_session(session),
        std::nullopt};
}

// Asks the model for a description in the session's language and, like the name, never fails: no
// client, no reply or an empty reply each give the fallback for the same role, specialization and
// locale.
std::string CreationService::generate_localized_description(const std::string& role,
                                                            const std::optional<std::string>& specialization,
                                                            const std::optional<std::string>& locale,
                                                            std::stop_token stop) {
    creation_service_log()->info("Generating localized description for role: {}, locale: {}", role,
                                 quoted_debug(locale));
    const std::string prompt = creation_texts::description_prompt(role, specialization, locale);
    auto client = get_ai_client();
    if (!client) {
        creation_service_log()->warn("Failed to get AI client: {}, using fallback", client.error().display());
        return creation_texts::fallback_description(role, specialization, locale);
    }
    auto reply = (*client)->send_message(prompt, std::nullopt, std::nullopt, std::move(stop));
    if (!reply) {
        creation_service_log()->warn("AI description generation failed: {}, using fallback", reply.error().display());
        return creation_texts::fallback_description(role, specialization, locale);
    }
    // The test for an empty text follows the trimming, so a reply of blanks alone also leads to
    // the fallback.
    std::string description = fit(reply->text, kMaxDescriptionBytes);
    creation_service_log()->info("AI generated description: {}", description);
    if (description.empty()) return creation_texts::fallback_description(role, specialization, locale);
    return description;
}

// Refusals are returned as results with `success` false rather than as errors: in the agent turn
// they go back to the model, which can explain them or ask for what is missing. The checks come
// first, so neither the description request nor the library is reached for a session that cannot
// be completed. The session is changed only after the library has taken the assistant.
ToolExecutionResult CreationService::execute_create_assistant(CreationSession& session, const CreateAssistantTool& tool,
                                                              std::stop_token stop) {
    static constexpr std::string_view kType = "create_assistant";
    creation_service_log()->info("Executing create_assistant tool: {}", debug_text(tool));
    // The model must say explicitly that the user agreed; the call alone is not enough.
    if (!tool.confirmed) return ToolExecutionResult::failure(std::string(kType), "Creation not confirmed");
    // A session creates one assistant: a repeated confirmation would store a duplicate.
    if (session.state == CollectionState::Complete) {
        return ToolExecutionResult::failure(std::string(kType), "Assistant already created for this creation session");
    }
    const auto missing = session.collected_info.missing_required();
    if (!missing.empty()) {
        return ToolExecutionResult::failure(
            std::string(kType), "Cannot create assistant: missing required information: " + missing_debug(missing));
    }
    auto input = session.collected_info.to_assistant_input();
    if (!input) {
        return ToolExecutionResult::failure(std::string(kType),
                                            "Failed to prepare assistant data: " + input.error().display());
    }
    // For "en" or no locale the description made by `to_assistant_input` stays. For another
    // locale, such as "pl", it is replaced by one in that language. The role is read without a
    // test and relies on the `missing_required` check above.
    if (session.locale && *session.locale != "en") {
        input->description = generate_localized_description(
            *session.collected_info.role, session.collected_info.specialization, session.locale, std::move(stop));
    }
    // Every value here came from the model: made to fit the assistant's limits rather than refused.
    input->name = fit(input->name, kMaxNameBytes);
    input->description = fit(input->description, kMaxDescriptionBytes);

    CreateAssistantInput request{.name = input->name, .description = input->description};
    request.system_prompt = input->system_prompt;
    request.enable_web_search = true;
    auto created = parts_.library->create_assistant(std::move(request));
    if (!created) {
        const ApplicationError& error = created.error();
        // Picks the wording by what was refused. A bad input or length of the field
        // "system_prompt" gives the system prompt's wording; one of another field, such as "name",
        // gives "Failed to create assistant"; a broken business rule, or an error that is not a
        // domain error, keeps "Failed to save assistant".
        std::string prefix = "Failed to save assistant: ";
        if (const auto* domain_error = error.get_if<DomainError>()) {
            const auto* bad_input = domain_error->get_if<DomainError::InvalidInput>();
            const auto* bad_length = domain_error->get_if<DomainError::InvalidLength>();
            const std::string field = bad_input ? bad_input->field : bad_length ? bad_length->field : std::string();
            if (field == "system_prompt") {
                prefix = "Failed to set system prompt: ";
            } else if (!domain_error->get_if<DomainError::BusinessRuleViolation>()) {
                prefix = "Failed to create assistant: ";
            }
        }
        return ToolExecutionResult::failure(std::string(kType), prefix + error.display());
    }
    // Only logged, because the assistant already exists in the library: a failure reported here
    // would tell the model that nothing was created.
    if (auto state = session.set_state(CollectionState::Complete); !state) {
        creation_service_log()->warn("Failed to set session state to complete: {}", state.error().display());
    }
    const std::string id(created->id().as_str());
    creation_service_log()->info("Assistant created successfully: {} ({})", input->name, id);
    // Written out rather than taken from the session, so it reads as complete even if the state
    // step above failed.
    dto::CreationProgress complete;
    complete.collected = {"name", "role"};
    complete.percent_complete = 100;
    complete.current_state = "complete";
    return ToolExecutionResult{{},
                               std::string(kType),
                               true,
                               fmt::format("Assistant '{}' created successfully!", input->name),
                               std::move(complete),
                               dto::CreatedAssistantResult{id, input->name, input->description}};
}

// Lists the library for the model's input, within a quarter of the model's room. When the listing
// fails the result is empty and the turn goes on without the section.
std::string CreationService::format_existing_assistants_context(std::string_view model) {
    auto listed = parts_.assistants->list_assistants();
    if (!listed) {
        creation_service_log()->warn("Failed to fetch existing assistants: {}", listed.error().display());
        return {};
    }
    auto shortened = [](const std::string& text, std::size_t max_chars) {
        // Counts characters, not bytes, so a multi-byte character is not split. A text of 100
        // characters passes a limit of 100 unchanged; one of 101 becomes its first 100 and three
        // dots.
        if (common::utf8::char_count(text) <= max_chars) return text;
        return std::string(common::utf8::take_chars(text, max_chars)) + "...";
    };
    const ContextManagerService& counter = *parts_.context_manager;
    // Entries are written one at a time as they are asked for, so in a large library those beyond
    // the first that does not fit are never formatted.
    return counter.listing_within(
        listed->size(),
        [&](std::size_t i) {
            const domain::Assistant& a = (*listed)[i];
            std::string out = "- **" + a.name() + "**";
            out += a.description() ? ": " + shortened(*a.description(), 100) : std::string(": (no description)");
            out += "\n";
            out += a.system_prompt() ? "  System prompt: " + shortened(*a.system_prompt(), 200)
                                     : std::string("  System prompt: (no system prompt)");
            out += "\n";
            return out;
        },
        [](std::size_t left) { return fmt::format("- ... and {} more assistants, not listed here\n", left); },
        counter.listing_budget(model), model);
}

// --------------------------------------------------------------------------- the agent turn

ToolExecutionResult CreationService::execute_function_call(CreationSession& session, const FunctionCallOutput& call,
                                                           std::stop_token stop) {
    creation_service_log()->info("Executing function call: {} (call_id: {}) with args: {}", call.name, call.call_id,
                                 common::utf8::truncate_bytes(call.arguments, 100));
    // The service's own tools are compared first, so a registered tool under one of these three
    // names is never reached. Bad arguments, an unknown name and a failed tool all become failure
    // results that the model can react to, and the turn goes on. The results leave `call_id`
    // empty; the loop that runs the calls fills it in.
    if (call.name == "update_info") {
        auto tool = read_update_info(call.arguments);
        if (!tool) {
            creation_service_log()->error("Failed to parse update_info arguments: {}", tool.error());
            return ToolExecutionResult::failure(call.name, "Invalid arguments: " + tool.error());
        }
        return execute_update_info(session, *tool);
    }
    if (call.name == "generate_name") {
        auto tool = read_generate_name(call.arguments);
        if (!tool) {
            creation_service_log()->error("Failed to parse generate_name arguments: {}", tool.error());
            return ToolExecutionResult::failure(call.name, "Invalid arguments: " + tool.error());
        }
        return execute_generate_name(session, *tool, std::move(stop));
    }
    if (call.name == "create_assistant") {
        auto tool = read_create_assistant(call.arguments);
        if (!tool) {
            creation_service_log()->error("Failed to parse create_assistant arguments: {}", tool.error());
            return ToolExecutionResult::failure(call.name, "Invalid arguments: " + tool.error());
        }
        return execute_create_assistant(session, *tool, std::move(stop));
    }
    // Without a registry each remaining name counts as unknown.
    auto tool = parts_.tools ? parts_.tools->get(call.name) : nullptr;
    if (!tool) {
        creation_service_log()->warn("Unknown function call: {}", common::excerpt(call.name));
        return ToolExecutionResult::failure(call.name, "Unknown function: " + common::excerpt(call.name));
    }
    // Read as plain JSON rather than into a record, since the parameters of a registered tool are
    // not known here.
    auto arguments = common::json::parse_generic(call.arguments);
    if (!arguments) {
        creation_service_log()->error("Failed to parse arguments for '{}': {}", call.name, arguments.error().text());
        return ToolExecutionResult::failure(call.name, "Invalid arguments: " + arguments.error().text());
    }
    creation_service_log()->info("Executing external tool '{}' from registry", call.name);
    auto output = tool->execute(*arguments, std::move(stop));
    if (!output) {
        creation_service_log()->error("External tool '{}' execution failed: {}", call.name, output.error().display());
        return ToolExecutionResult::failure(call.name, "Tool execution failed: " + output.error().display());
    }
    // The tool's output travels as the result's message, a JSON text within the JSON that
    // `compact_json` writes. Invalid bytes are replaced so that writing it cannot throw.
    std::string text = output->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    creation_service_log()->info("External tool '{}' executed successfully ({} chars)", call.name, text.size());
    return ToolExecutionResult{{}, call.name, true, std::move(text), std::nullopt, std::nullopt};
}

AppResult<AgentTurnResult> CreationService::process_message_with_agent(const std::string& session_id,
                                                                       const std::string& message) {
    // The temporary handle lives until the whole return expression is done, so the turn stays open
    // for the length of the call.
    return process_message_with_agent(*open_turn(session_id), message);
}

// Lets a caller learn the stored question's id before the turn runs. A session that cannot be
// loaded gives the same empty answer as a new question; the turn loads the session again and
// reports the error itself.
std::optional<std::string> CreationService::question_sent_again(const std::string& session_id,
                                                                std::string_view message) {
    auto guard = parts_.turns->lock_record(TurnKind::Creation, session_id);
    auto loaded = load_session(session_id);
    if (!loaded) return std::nullopt;
    const CreationMessage* again = unanswered_question(*loaded, message);
    return again ? std::optional<std::string>(again->id) : std::nullopt;
}

// One full turn: store the question, let the model call tools for up to `kMaxRounds` rounds, store
// the reply. In a short case, round 0 returns an `update_info` call, its result goes back in round
// 1, the model answers with text, and that text is stored and returned. The caller owns `turn` and
// must keep it alive throughout.
AppResult<AgentTurnResult> CreationService::process_message_with_agent(RunningTurn& turn, const std::string& message,
                                                                       const std::string& user_message_id) {
    const std::string& session_id = turn.session_id();
    creation_service_log()->info("Processing message with function calling for session {}", session_id);
    // The turns of one session go one after another: this one starts once those before it stored.
    if (!turn.acquire()) return std::unexpected(turn_cancelled());
    const std::stop_token stop = turn.token();

    auto settings = parts_.settings->get_settings();
    if (!settings) return std::unexpected(std::move(settings).error());
    // The same string goes to the client and into the token count below, so the count covers what
    // is sent.
    const std::string instructions =
        std::string(creation_texts::persona()) + "\n\n" + std::string(creation_texts::creation_instructions());
    OpenAIClientAdapter client(parts_.http_client, std::nullopt, settings->model, instructions, 0.7);
    const std::string model = client.model();

    std::vector<ToolDefinition> tools = build_creation_tools();
    const std::size_t internal = tools.size();
    // Registered tools follow the built-in ones, and both are counted in `besides`, so a larger
    // registry leaves less room for the conversation.
    std::vector<ToolDefinition> external =
        parts_.tools ? parts_.tools->to_openai_tools() : std::vector<ToolDefinition>{};
    tools.insert(tools.end(), external.begin(), external.end());
    creation_service_log()->info("Creation tools: {} internal + {} external = {} total", internal, external.size(),
                                 tools.size());
    // What goes with the input in the first request: the instructions and the tools.
    const std::uint32_t besides = parts_.context_manager->count_tokens(instructions, model) +
                                  parts_.context_manager->count_tool_tokens(tools, model);
    // Made before the record lock is taken, so listing and counting the library does not hold up
    // other writes to the session.
    const std::string summary = format_existing_assistants_context(model);

    // What the turn found, with its user message; `session` is what the turn makes of it.
    CreationSession before;
    std::string input;
    {
        // Covers the load, the check and the save of the question, and is released at the end of
        // the block, before the model is asked: an info update must not wait for an answer.
        auto guard = parts_.turns->lock_record(TurnKind::Creation, session_id);
        auto loaded = load_session(session_id);
        if (!loaded) return std::unexpected(std::move(loaded).error());
        if (common::utf8::trim(message).empty()) {
            return std::unexpected(DomainError::invalid_input("message", "Message cannot be empty"));
        }
        const CreationMessage* again = unanswered_question(*loaded, message);
        if (again) {
            creation_service_log()->info("Answering stored question {} again", again->id);
        } else {
            // A given id is stored with the message; with an empty one `create` makes the message
            // without it.
            auto user_message = user_message_id.empty()
                                    ? CreationMessage::create(CreationRole::User, message)
                                    : CreationMessage::with_id(user_message_id, CreationRole::User, message);
            if (!user_message) return std::unexpected(std::move(user_message).error());
            loaded->add_message(std::move(*user_message));
        }
        // A question the model cannot be sent whole is refused before it is stored.
        auto fitted = fitted_context(*loaded, summary, model, besides);
        if (!fitted) return std::unexpected(std::move(fitted).error());
        input = std::move(*fitted);
        // A question sent again is already stored and the session is unchanged, so there is
        // nothing to save.
        if (!again) {
            if (auto saved = parts_.sessions->save_session(*loaded); !saved) {
                return std::unexpected(std::move(saved).error());
            }
        }
        before = std::move(*loaded);
    }
    // A copy for the tools to write to. `before` already holds the question and stays as it is, so
    // the difference between the two is exactly what the tools did, which `store_turn` relies on.
    CreationSession session = before;

    std::string previous_response_id;
    std::vector<ToolExecutionResult> last_results;
    bool creation_triggered = false;
    bool any_tool_ran = false;
    for (std::size_t round = 0; round < kMaxRounds; ++round) {
        creation_service_log()->info("Function calling round {}/{}", round + 1, kMaxRounds);
        // The first round sends the text and the tools. Each later one sends only the results of
        // the round before, tied to the conversation by the previous response's id, so the input
        // is not repeated.
        InfraResult<infrastructure::ai::Response> response = [&] {
            if (round == 0) return client.send_message_with_tools(input, tools, std::nullopt, stop);
            std::vector<infrastructure::ai::FunctionCallResult> outputs;
            for (const auto& r : last_results) {
                // Each output carries the id of the call it answers, failures included, so no call
                // of the round is left without an answer.
                outputs.push_back(infrastructure::ai::FunctionCallResult::create(r.call_id, compact_json(r)));
            }
            return client.send_function_results(std::move(outputs), previous_response_id, stop);
        }();
        if (!response) {
            // What the tools changed in the session (an assistant created, facts collected) is
            // kept; only the reply is missing.
            if (any_tool_ran) (void)store_turn(before, session, std::nullopt, false);
            // A cancelled request also fails, so the cancellation is reported in place of the
            // client's own error.
            if (turn.cancelled()) return std::unexpected(turn_cancelled());
            return std::unexpected(std::move(response).error());
        }
        // Taken in each round, because the next one must continue from the latest response and not
        // from the first.
        previous_response_id = response->id;
        const auto calls = extract_function_calls(*response);
        if (calls.empty()) {
            std::string reply = extract_text_from_response(*response);
            creation_service_log()->info("AI returned final text ({} chars), ending loop", reply.size());
            auto agent_message = CreationMessage::create(CreationRole::Agent, reply);
            if (!agent_message) {
                // The reply may be empty or otherwise refused as a message; what the tools changed
                // is stored all the same.
                if (any_tool_ran) (void)store_turn(before, session, std::nullopt, false);
                return std::unexpected(std::move(agent_message).error());
            }
            if (auto stored = store_turn(before, session, std::move(*agent_message), true); !stored) {
                return std::unexpected(std::move(stored).error());
            }
            // The results are those of the last round that ran tools, whereas `creation_triggered`
            // covers all rounds: an assistant created in an earlier round is still reported.
            return AgentTurnResult{std::move(reply), std::move(last_results), creation_triggered};
        }

        creation_service_log()->info("Executing {} function calls in round {}", calls.size(), round + 1);
        // Results are sent back at the start of the next round, and after this one there is none.
        // The other tools still run, and their changes are stored with the apology.
        const bool last_round = round + 1 == kMaxRounds;
        std::vector<ToolExecutionResult> results;
        for (const auto& call : calls) {
            ToolExecutionResult result;
            if (last_round && call.name == "create_assistant") {
                // Nothing reports this round's results to the model, and the user is told the turn
                // failed: an assistant created now would be one nobody was told about.
                result = ToolExecutionResult::failure(call.name,
                                                      "Creation skipped: the turn ended before it could be confirmed");
            } else {
                result = execute_function_call(session, call, stop);
                any_tool_ran = true;
            }
            // Set here for tool results and skipped ones alike; without it the output sent back
            // would not name its call.
            result.call_id = call.call_id;
            if (result.tool_type == "create_assistant" && result.success) creation_triggered = true;
            results.push_back(std::move(result));
        }
        last_results = std::move(results);
    }

    creation_service_log()->error("Function calling loop exceeded max rounds ({})", kMaxRounds);
    // Stored as the agent's message, so the session no longer ends with an open question and the
    // same text sent again counts as a new one. The state is not derived from the facts here, as
    // the turn did not finish, though a change of state made by a tool is still merged.
    auto apology = CreationMessage::create(CreationRole::Agent, std::string(kApology));
    if (!apology) return std::unexpected(std::move(apology).error());
    if (auto stored = store_turn(before, session, std::move(*apology), false); !stored) {
        return std::unexpected(std::move(stored).error());
    }
    return AgentTurnResult{std::string(kApology), std::move(last_results), creation_triggered};
}

// ------------------------------------------------------------------------- the streamed turn

AppResult<CreationService::StreamedTurn> CreationService::process_message(const std::string& session_id,
                                                                          const std::string& message) {
    return process_message(open_turn(session_id), message);
}

// Stores the question and opens the stream; nothing of the answer is stored here. The caller reads
// the stream and passes the returned value with the full text to `save_agent_response`. The model
// gets no function definitions on this path; its tool calls come as blocks within the text.
AppResult<CreationService::StreamedTurn> CreationService::process_message(TurnHandle turn, const std::string& message) {
    // A copy, so it does not depend on the handle, which is moved into the result at the end.
    const std::string session_id = turn->session_id();
    creation_service_log()->info("Processing message for session {}", session_id);
    // Held until the answer is stored (the turn keeps it), or released here when the turn cannot start.
    if (!turn->acquire()) return std::unexpected(turn_cancelled());
    auto settings = parts_.settings->get_settings();
    if (!settings) return std::unexpected(std::move(settings).error());
    auto client = std::make_shared<OpenAIClientAdapter>(parts_.http_client, std::nullopt, settings->model);
    const std::string model = client->model();
    const std::string summary = format_existing_assistants_context(model);
    std::optional<CreationSession> session;
    dto::CreationMessageDto user_dto;
    std::string context;
    {
        // Covers the load, the check and the save of the question, and ends before the stream is
        // opened.
        auto guard = parts_.turns->lock_record(TurnKind::Creation, session_id);
        auto loaded = load_session(session_id);
        if (!loaded) return std::unexpected(std::move(loaded).error());
        if (common::utf8::trim(message).empty()) {
            return std::unexpected(DomainError::invalid_input("message", "Message cannot be empty"));
        }
        const CreationMessage* again = unanswered_question(*loaded, message);
        if (again) {
            creation_service_log()->info("Answering stored question {} again", again->id);
            // A question sent again keeps the id it was stored under, so the caller refers to the
            // same message.
            user_dto = dto::CreationMessageDto::from(*again);
        } else {
            auto user_message = CreationMessage::create(CreationRole::User, message);
            if (!user_message) return std::unexpected(std::move(user_message).error());
            // Made before the message is moved into the session.
            user_dto = dto::CreationMessageDto::from(*user_message);
            loaded->add_message(std::move(*user_message));
        }
        // A question the model cannot be sent whole is refused before it is stored.
        auto fitted = fitted_context(*loaded, summary, model, 0);
        if (!fitted) return std::unexpected(std::move(fitted).error());
        context = std::move(*fitted);
        if (!again) {
            if (auto saved = parts_.sessions->save_session(*loaded); !saved) {
                return std::unexpected(std::move(saved).error());
            }
        }
        session = std::move(*loaded);
    }
    creation_service_log()->info("Starting AI stream for creation wizard");
    auto stream = client->stream_message(context, std::nullopt, std::nullopt, turn->token());
    // The question stays stored although no answer will come, and that is how
    // `unanswered_question` recognises it when it is sent again.
    if (!stream) {
        if (turn->cancelled()) return std::unexpected(turn_cancelled());
        return std::unexpected(std::move(stream).error());
    }
    // Hands over the turn, so the session's later turns go on waiting while the answer streams,
    // and the session as it stood with the question, the base for the merge when the answer is
    // saved.
    return StreamedTurn{session_id, std::move(user_dto), std::move(*stream), std::move(turn), std::move(*session)};
}

// Chooses the tool at compile time by the type the call holds. A type added to `ToolCall` would
// land in the last branch, which takes a name request, so it needs a branch of its own.
ToolExecutionResult CreationService::execute_tool_call(CreationSession& session, const ToolCall& call,
                                                       std::stop_token stop) {
    return std::visit(
        [&](const auto& tool) -> ToolExecutionResult {
            using T = std::decay_t<decltype(tool)>;
            if constexpr (std::is_same_v<T, UpdateInfoTool>) {
                return execute_update_info(session, tool);
            } else if constexpr (std::is_same_v<T, CreateAssistantTool>) {
                return execute_create_assistant(session, tool, stop);
            } else {
                return execute_generate_name(session, tool, stop);
            }
        },
        call);
}

// Finishes a streamed turn: runs the tools named in the text, then stores the text without their
// blocks. The turn is taken by value and let go when this returns, after the answer is stored, so
// the next turn of the session sees it.
AppResult<CreationService::SavedResponse> CreationService::save_agent_response(StreamedTurn turn,
                                                                               const std::string& message_id,
                                                                               const std::string& text) {
    const std::string& session_id = turn.session_id;
    creation_service_log()->info("Saving agent response for session {}", session_id);
    // Without a turn the default token is used, which never asks to stop.
    const std::stop_token stop = turn.turn ? turn.turn->token() : std::stop_token();
    // The tools work on the session as it is now; what they change is stored unless the same item
    // changed since the turn began (an info update made while the answer streamed stays).
    CreationSession session;
    {
        // Released before the tools run, since creating an assistant may ask the model for a
        // description and would hold the record for that long.
        auto guard = parts_.turns->lock_record(TurnKind::Creation, session_id);
        auto loaded = load_session(session_id);
        if (!loaded) return std::unexpected(std::move(loaded).error());
        session = std::move(*loaded);
    }
    // The base is the session from before the stream, older than the copy the tools work on. If
    // the user set the tone to formal meanwhile, both the copy and the stored session differ from
    // the base, so `store_turn` leaves the stored tone alone; a name just set by a tool, absent
    // from both base and store, is taken.
    const CreationSession& before = turn.base;
    const auto calls = parse_tool_calls(text);
    creation_service_log()->info("Parsed {} tool calls from response", calls.size());
    std::vector<ToolExecutionResult> results;
    // In the order of the text, on one session, so a creation sees the facts updated by the blocks
    // before it.
    for (const auto& call : calls) results.push_back(execute_tool_call(session, call, stop));

    // A reply made of nothing but tool blocks becomes an empty text here, which may be refused as
    // a message; the branch below deals with that.
    auto agent_message = CreationMessage::with_id(message_id, CreationRole::Agent, strip_tool_blocks(text));
    if (!agent_message) {
        // The tools' effects are kept even when the reply itself cannot be stored.
        if (!calls.empty()) (void)store_turn(before, session, std::nullopt, false);
        return std::unexpected(std::move(agent_message).error());
    }
    auto stored = store_turn(before, session, std::move(*agent_message), true);
    if (!stored) return std::unexpected(std::move(stored).error());
    // Built from the session as stored, so edits made while the answer streamed are part of it.
    return SavedResponse{dto::CreationSessionDto::from(*stored), std::move(results)};
}

// Loads the session afresh and carries over only what the turn changed, instead of saving the
// turn's copy, which would undo edits made meanwhile. The facts and the state are merged one by
// one; messages are not, so a new message has to come in as `reply`. If the session was removed in
// the meantime, the load fails and nothing is written.
AppResult<CreationSession> CreationService::store_turn(const CreationSession& before, const CreationSession& after,
                                                       std::optional<CreationMessage> reply, bool state_step) {
    auto guard = parts_.turns->lock_record(TurnKind::Creation, before.id);
    auto loaded = load_session(before.id);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    CreationSession& stored = *loaded;
    auto& info = stored.collected_info;
    // Gathered with `|=`, which evaluates each call. A chain of `||` would stop at the first item
    // taken and leave the later ones unmerged.
    bool taken = false;
    taken |= take_turns_change(info.name, before.collected_info.name, after.collected_info.name);
    taken |= take_turns_change(info.role, before.collected_info.role, after.collected_info.role);
    taken |= take_turns_change(info.specialization, before.collected_info.specialization,
                               after.collected_info.specialization);
    taken |= take_turns_change(info.tone, before.collected_info.tone, after.collected_info.tone);
    taken |= take_turns_change(info.language, before.collected_info.language, after.collected_info.language);
    // Brings over the complete state set by a creation in this turn, which is what stops the next
    // request from creating a second assistant.
    taken |= take_turns_change(stored.state, before.state, after.state);
    if (reply) {
        stored.add_message(std::move(*reply));
    } else if (taken) {
        // No message is added in this case, so the time and the hash are set by hand. The hash is
        // computed from the merged facts, the state and the new time, so it has to come last.
        stored.updated_at = common::now();
        stored.change_hash =
            CreationSession::generate_change_hash(stored.id, stored.state, stored.collected_info, stored.updated_at);
    }
    // Runs after the merge, so it judges the facts as they will be stored, the user's edits
    // included, and a session just completed stays complete.
    if (state_step) update_state_from_info(stored);
    if (auto saved = parts_.sessions->save_session(stored); !saved) return std::unexpected(std::move(saved).error());
    return std::move(stored);
}

}  // namespace lanternix::application
