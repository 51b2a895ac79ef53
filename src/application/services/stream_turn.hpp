#pragma once
// One streamed model turn, read to its end: the text chunks passed on as they arrive, the function
// calls the model makes run one at a time on the agent tools (each under its own time limit) and
// their outputs sent back to the model, until a response leaves no call waiting. Every streamed
// chat (the assistant chat, guided creation, the quality wizard, the support assistant) reads its
// answers through this one piece; each says what to do with the chunks, the tool activity and a
// failing stream through a `StreamTurnObserver`, and how to continue the model after its tools
// through a `ContinueFn` (the model client's `continue_after_tool_streaming` as a rule).
//
// Opening the first stream stays with the caller (each chat opens it its own way and words its own
// failure); the runner takes the open stream.
//
// Limits: at most `max_tool_calls` calls are run in one turn; every later call is answered with
// {"error": "Max tool calls exceeded"} without being run. The continuation that carries such
// refusals is the last one: when its response asks for tools again, the turn ends with the text
// so far instead of asking the model once more.
//
// Cancellation: the stop token ends the turn promptly: the open stream stops reading (the HTTP
// transfer is aborted), a running tool is asked to stop, and the turn answers `Cancelled`.
//
// Thread rules: a runner is a plain value; one turn runs on the calling thread (a tool runs on a
// thread of its own only while the caller waits for it under its time limit).

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/record.hpp"
#include "domain/services/ai_client.hpp"
#include "domain/services/tool.hpp"
#include "domain/services/tool_registry.hpp"
#include "error.hpp"
#include "infrastructure/ai/types.hpp"

namespace lanternix::infrastructure::ai {
class OpenAIClientAdapter;
}

namespace lanternix::application {

inline constexpr std::uint32_t kMaxToolCallsPerTurn = 5;
inline constexpr std::chrono::milliseconds kToolCallTimeout = std::chrono::seconds(10);

enum class ToolActivityStatus { Executing, Error, Complete };
constexpr auto enum_texts(ToolActivityStatus) {
    return std::array{common::record::EnumText{ToolActivityStatus::Executing, "executing"},
                      common::record::EnumText{ToolActivityStatus::Error, "error"},
                      common::record::EnumText{ToolActivityStatus::Complete, "complete"}};
}

// "executing", "error", "complete".
std::string_view to_string(ToolActivityStatus status);
// "Searching the web..." for "web_search", "Processing..." for every other tool.
std::string_view tool_activity_label(std::string_view tool_name);

// What a chat does with the turn's happenings. Called on the turn's thread, in stream order.
class StreamTurnObserver {
public:
    virtual ~StreamTurnObserver() = default;
    // One text chunk of the model, as it arrived.
    virtual void on_text(std::string_view chunk) = 0;
    // Around each tool call that is run: Executing, then Error when it failed or timed out, then
    // Complete. Refused calls (over the limit) get none.
    virtual void on_tool_activity(std::string_view tool, ToolActivityStatus status, std::string_view label) = 0;
    // The stream itself reported a failure; `message` is the turn's error text ("Stream error: ...").
    virtual void on_stream_error(std::string_view message) = 0;
};

struct StreamTurnOptions {
    std::uint32_t max_tool_calls = kMaxToolCallsPerTurn;
    std::chrono::milliseconds tool_timeout = kToolCallTimeout;
    // When set, a turn runs at most this many rounds of tool calls (the calls of one response are
    // one round). The calls of a further round are not run: each is answered with {"error": "Max
    // tool iterations reached"} in one last continuation, whose answer ends the turn, so that the
    // response id kept for the next turn never has calls left unanswered.
    std::optional<std::uint32_t> max_tool_rounds = std::nullopt;
    // Each tool runs under the limit it declares (`Tool::timeout_secs`) instead of `tool_timeout`, and
    // a passed limit is answered with {"error": "Tool '<name>' timed out"}.
    bool declared_tool_timeouts = false;
};

// The answer of a finished turn.
struct StreamTurnAnswer {
    std::string text;         // the answer to keep (may be empty; the caller decides)
    std::string response_id;  // the provider's id of the last response
    std::uint32_t tool_calls = 0;
    // The model asked for tools again after being told that none run any more, and the turn was
    // ended there with the text of that last response.
    bool ended_at_tool_limit = false;
};

// Why a turn did not finish.
struct StreamTurnFailure {
    enum class Kind {
        Stream,        // a failure item in a stream ("Stream error: ...")
        Continue,      // the continuation after tools could not be opened ("Continue error: ...")
        NoResponseId,  // "No response_id received from OpenAI"
        Cancelled,     // the stop token was triggered ("Stream cancelled")
        ToolLimit,     // the turn ended at the tool limit without any answer text (the caller decides)
    };
    Kind kind = Kind::Stream;
    std::string message;
};

using StreamTurnResult = std::expected<StreamTurnAnswer, StreamTurnFailure>;

// Opens the stream that continues `previous_response_id` with the tool outputs.
using ContinueFn =
    std::function<InfraResult<domain::ModelStreamPtr>(std::vector<infrastructure::ai::FunctionCallResult> results,
                                                      std::string previous_response_id, std::stop_token stop)>;

// The continuation through a model client (which the caller keeps alive for the turn).
ContinueFn continue_with(infrastructure::ai::OpenAIClientAdapter& client);

// The output recorded for a call that failed: {"error": text} with the text as a JSON string.
std::string tool_error_output(std::string_view text);

// Runs one tool under a time limit: the tool gets a stop token that is triggered when the limit
// passes or `stop` is triggered, and the call waits for the tool to end (no thread is left behind).
// A passed limit gives ToolError::timeout(); a cancelled call gives ToolError::unavailable.
ToolResult<nlohmann::json> execute_tool_with_timeout(domain::Tool& tool, const nlohmann::json& arguments,
                                                     std::chrono::milliseconds limit, std::stop_token stop);

class StreamTurnRunner {
public:
    explicit StreamTurnRunner(std::shared_ptr<const domain::ToolRegistry> tools, StreamTurnOptions options = {});

    // Reads a tool-capable stream (text, tool calls, segment ends) and the continuations it leads
    // to. The answer is the text of the last response that left no call waiting. A stream whose
    // items end before its response's segment end is an interrupted answer, as the stream itself
    // says of an end before the completion event (`infrastructure::ai::interrupted_answer_error`):
    // a Stream failure, told to the observer, with nothing of it taken.
    [[nodiscard]] StreamTurnResult run_tool_stream(domain::ModelStreamPtr stream, const ContinueFn& continue_fn,
                                                   StreamTurnObserver& observer, std::stop_token stop) const;

    // Reads a text stream (text items, then one completion). Only the stream's own completion item
    // completes the turn: a text item is the model's text even when it reads like the in-band
    // completion form. The answer is the completion's text; without a completion the turn has no
    // response id.
    [[nodiscard]] StreamTurnResult run_text_stream(domain::ModelStreamPtr stream, StreamTurnObserver& observer,
                                                   std::stop_token stop) const;

private:
    std::shared_ptr<const domain::ToolRegistry> tools_;
    StreamTurnOptions options_;
};

}  // namespace lanternix::application
