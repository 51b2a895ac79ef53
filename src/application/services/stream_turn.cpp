/*
 * Reads a streamed model answer to its end, running the tools it asks for on the way.
 * `run_tool_stream` reads one response, sets its calls aside, runs them in order through
 * `execute_tool_with_timeout` and gives the outputs to the continue function, whose stream becomes
 * the next response to read. `run_text_stream` is the form for a single stream without tools. A
 * turn's state lives in local variables, so the runner is not changed by a turn. Stream failures
 * are told to the observer and returned; cancellation, a failed continuation and a missing
 * response id are only returned.
 */
#include "application/services/stream_turn.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "common/sign_in.hpp"
#include "infrastructure/ai/openai_client.hpp"
#include "infrastructure/ai/streaming.hpp"

namespace lanternix::application {
namespace {

using domain::StreamItem;
using infrastructure::ai::FunctionCallResult;

spdlog::logger& stream_turn_log() {
    static const auto logger = common::logging::get("lanternix_lib::application::services::stream_turn");
    // The static pointer keeps the logger alive, so handing out a plain reference is enough.
    return *logger;
}

constexpr std::string_view kStreamErrorPrefix = "Stream error: ";

// The turn's text for a failing stream item: "Stream error: " and the error's text, the prefix not
// doubled when the error's own text already carries it.
std::string stream_error_text(const InfrastructureError& error) {
    std::string text = error.display();
    if (text.starts_with(kStreamErrorPrefix)) return text;
    return std::string(kStreamErrorPrefix) + text;
}

// A failing stream: told to the observer, and the turn's failure.
StreamTurnFailure stream_failure(const InfrastructureError& error, StreamTurnObserver& observer) {
    std::string message = stream_error_text(error);
    stream_turn_log().error("{}", message);
    // The observer gets the text before it is moved into the failure below; the other order would
    // hand over a moved-from string.
    observer.on_stream_error(message);
    return StreamTurnFailure{StreamTurnFailure::Kind::Stream, std::move(message)};
}

// Logged as information and not told to the observer: a cancelled turn is an outcome that the
// caller asked for.
StreamTurnFailure cancelled() {
    stream_turn_log().info("Stream turn cancelled");
    return {StreamTurnFailure::Kind::Cancelled, "Stream cancelled"};
}

// A call set aside until its response has ended. It owns its strings because the stream item they
// came from is gone by the time the call runs.
struct ToolCall {
    std::string name;
    std::string call_id;
    std::string arguments;
};

}  // namespace

std::string_view to_string(ToolActivityStatus status) { return common::record::enum_text(status); }

std::string_view tool_activity_label(std::string_view tool_name) {
    return tool_name == "web_search" ? std::string_view("Searching the web...") : std::string_view("Processing...");
}

ContinueFn continue_with(infrastructure::ai::OpenAIClientAdapter& client) {
    return [&client](std::vector<FunctionCallResult> results, std::string previous_response_id, std::stop_token stop) {
        return client.continue_after_tool_streaming(std::move(results), std::move(previous_response_id),
                                                    std::move(stop));
    };
}

std::string tool_error_output(std::string_view text) {
    nlohmann::json out = nlohmann::json::object();
    out["error"] = std::string(text);
    // An error text may hold bytes that are not valid UTF-8, on which a default `dump` throws.
    // With `replace` they become replacement characters and the output stays valid JSON.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A worker thread runs the tool and leaves its result in `Shared`, while the caller sleeps until
// there is a result, the deadline passes or `stop` is triggered. The limit decides when the tool
// is asked to stop, not when this call returns: the worker is joined on every path, so a tool that
// is slow to heed its token holds the caller for that long.
ToolResult<nlohmann::json> execute_tool_with_timeout(domain::Tool& tool, const nlohmann::json& arguments,
                                                     std::chrono::milliseconds limit, std::stop_token stop) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_cv;
        std::optional<ToolResult<nlohmann::json>> result;
    };
    auto shared = std::make_shared<Shared>();
    // A source of its own, so that a passed limit can stop this tool without stopping the whole
    // turn.
    std::stop_source tool_stop;
    // The outer stop reaches the tool too, and wakes the wait below.
    std::stop_callback forward(stop, [&] {
        tool_stop.request_stop();
        // The lock closes the gap between the waiter's look at `stop` and its going to sleep.
        // Without it the notification could fall into that gap and the wait would last until the
        // deadline.
        std::lock_guard lock(shared->mutex);
        shared->done_cv.notify_all();
    });
    // The tool works for the turn's sign-in, on a thread of its own.
    std::jthread worker([&tool, &arguments, shared, token = tool_stop.get_token(),
                         sign_in = common::current_sign_in()] {
        // The sign-in was read in the capture list, on the caller's thread; this scope puts it in
        // force on the worker for as long as the tool runs.
        const common::SignInScope scope(sign_in);
        ToolResult<nlohmann::json> result = std::unexpected(ToolError::execution_failed("no result"));
        // An exception that leaves a thread's function ends the process, so a standard one is
        // turned into a failed result here.
        try {
            result = tool.execute(arguments, token);
        } catch (const std::exception& e) {
            result = std::unexpected(ToolError::execution_failed(e.what()));
        }
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done_cv.notify_all();
    });

    bool timed_out = false;
    {
        std::unique_lock lock(shared->mutex);
        // One fixed point on a clock that does not jump. Waking early does not extend the limit:
        // with 10 seconds, a wake after 4 leaves 6 to wait.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!shared->result && !stop.stop_requested()) {
            // The result is looked at again after a timeout, since the worker may have stored it
            // while this thread was getting the lock back. A result that is there wins over the
            // deadline.
            if (shared->done_cv.wait_until(lock, deadline) == std::cv_status::timeout && !shared->result) {
                timed_out = true;
                break;
            }
        }
    }
    // Judged once, before the join. A stop seen here makes the call cancelled even when a result
    // is already stored.
    const bool finished_in_time = !timed_out && !stop.stop_requested();
    if (!finished_in_time) tool_stop.request_stop();
    // The worker holds `tool` and `arguments` by reference, so it must end before this call gives
    // control back to their owner.
    worker.join();  // the tool ends on its stop token; nothing keeps running after the call
    if (timed_out) return std::unexpected(ToolError::timeout());
    // A stop that comes only after the result was judged in time does not discard it. A limit that
    // passed first has already been answered as a timeout above.
    if (stop.stop_requested() && !finished_in_time) return std::unexpected(ToolError::unavailable("cancelled"));
    std::lock_guard lock(shared->mutex);
    // The worker stores a result before it ends and has been joined, so the optional holds a value
    // here.
    return std::move(*shared->result);
}

StreamTurnRunner::StreamTurnRunner(std::shared_ptr<const domain::ToolRegistry> tools, StreamTurnOptions options)
    : tools_(std::move(tools)), options_(options) {}

// Each pass of the outer loop reads one response and then answers its calls. It leaves the loop
// when no call is waiting, or when calls come again after a refusal was sent.
StreamTurnResult StreamTurnRunner::run_tool_stream(domain::ModelStreamPtr stream, const ContinueFn& continue_fn,
                                                   StreamTurnObserver& observer, std::stop_token stop) const {
    std::string final_text;
    std::string last_response_id;
    // Counts the calls of the whole turn, not of one response, and goes on counting those refused
    // for being over the limit.
    std::uint32_t counter = 0;
    std::uint32_t rounds = 0;
    bool refused_round_sent = false;
    bool ended_at_tool_limit = false;
    std::vector<ToolCall> waiting;
    std::vector<FunctionCallResult> outputs;

    for (;;) {
        // The text of this response, for a turn that has to end while calls are still waiting.
        std::string segment_text;
        // The chunks gathered as they arrive, a fallback for a response whose end item carries no
        // text.
        std::string streamed_text;
        bool segment_ended = false;
        while (auto item = stream->next()) {
            // Two layers: an empty `item` is the end of the stream and ends the loop, while an
            // item holding an error is a failure reported by the stream.
            if (!*item) return std::unexpected(stream_failure(item->error(), observer));
            auto& value = (*item)->value();
            if (auto* text = std::get_if<StreamItem::Text>(&value)) {
                streamed_text += text->text;
                observer.on_text(text->text);
            } else if (auto* call = std::get_if<StreamItem::ToolCallRequest>(&value)) {
                stream_turn_log().info("Tool call received: {} (call_id: {})", call->name, call->call_id);
                // Calls are only collected while reading. They run once the response's end has
                // been seen, so an answer that is cut off starts no tool.
                waiting.push_back(
                    ToolCall{std::move(call->name), std::move(call->call_id), std::move(call->arguments)});
            } else if (auto* segment = std::get_if<StreamItem::SegmentComplete>(&value)) {
                stream_turn_log().info("Stream segment complete: {} chars, response_id: {}", segment->text.size(),
                                       segment->response_id);
                last_response_id = segment->response_id;
                // Text that comes beside a waiting call is not the turn's answer. It is kept in
                // `segment_text` for the case that the turn must end at the tool limit.
                if (!segment->text.empty() && waiting.empty()) final_text = segment->text;
                segment_text = std::move(segment->text);
                segment_ended = true;
                break;
            } else if (auto* completion = std::get_if<StreamItem::Completion>(&value)) {
                // A tool-capable stream ends its responses with segment ends; a completion counts as one.
                last_response_id = completion->response_id;
                if (!completion->text.empty() && waiting.empty()) final_text = completion->text;
                segment_text = std::move(completion->text);
                segment_ended = true;
                break;
            }
        }
        // Checked before the test for a missing end: a stop also cuts the stream short, and would
        // otherwise be reported as an interrupted answer.
        if (stop.stop_requested()) return std::unexpected(cancelled());
        // Items that end without their response's end are a cut answer, whatever came before:
        // neither the calls it asked for nor an earlier response's text are taken from it.
        if (!segment_ended) {
            return std::unexpected(stream_failure(infrastructure::ai::interrupted_answer_error(), observer));
        }
        if (waiting.empty()) break;

        if (refused_round_sent) {
            // The model was told that no more tools run; it asks again, so the turn ends here.
            stream_turn_log().warn(
                "Model requested tools after the tool call limit; ending the turn with the text so far");
            // Only this last response's text is used: what its end item carried, or the chunks
            // streamed so far when that was empty.
            final_text = !segment_text.empty() ? std::move(segment_text) : std::move(streamed_text);
            waiting.clear();
            ended_at_tool_limit = true;
            break;
        }

        bool refused_this_round = false;
        ++rounds;
        // With a limit of 2, the third response that asks for tools makes `rounds` 3 and all its
        // calls are refused.
        if (options_.max_tool_rounds && rounds > *options_.max_tool_rounds) {
            stream_turn_log().warn("Max tool iterations ({}) reached, stopping", *options_.max_tool_rounds);
            for (ToolCall& call : waiting) {
                outputs.push_back(
                    FunctionCallResult::create(call.call_id, tool_error_output("Max tool iterations reached")));
            }
            // Each of these calls already has its output, so the list is emptied to keep the loop
            // below from running them.
            waiting.clear();
            refused_this_round = true;
        }
        for (ToolCall& call : waiting) {
            ++counter;
            // With a limit of 5, a sixth and a seventh call are both refused. The loop goes on
            // instead of breaking off, so that each call id still gets an output.
            if (counter > options_.max_tool_calls) {
                stream_turn_log().warn("Max tool calls ({}) exceeded, stopping", options_.max_tool_calls);
                outputs.push_back(
                    FunctionCallResult::create(call.call_id, tool_error_output("Max tool calls exceeded")));
                refused_this_round = true;
                continue;
            }
            const std::string_view label = tool_activity_label(call.name);
            observer.on_tool_activity(call.name, ToolActivityStatus::Executing, label);
            std::string output;
            // A runner made without a registry treats each tool as not found, and the model is
            // told so instead of the turn failing.
            std::shared_ptr<domain::Tool> tool = tools_ ? tools_->get(call.name) : nullptr;
            if (!tool) {
                // A name the model made up: quoted by its start only.
                const std::string name = common::excerpt(call.name);
                stream_turn_log().error("Tool '{}' not found in registry", name);
                output = tool_error_output("Tool '" + name + "' not found");
            } else {
                nlohmann::json arguments = nlohmann::json::parse(call.arguments, nullptr, false);
                // Parsing is set not to throw and marks bad input as discarded. The tool then runs
                // with an empty object in place of the unreadable arguments.
                if (arguments.is_discarded()) arguments = nlohmann::json::object();
                const std::chrono::milliseconds limit = options_.declared_tool_timeouts
                                                            ? std::chrono::seconds(tool->timeout_secs())
                                                            : options_.tool_timeout;
                auto result = execute_tool_with_timeout(*tool, arguments, limit, stop);
                // Looked at before the result, so that a cancelled tool's failure is neither shown
                // as a tool error nor sent to the model.
                if (stop.stop_requested()) return std::unexpected(cancelled());
                if (result) {
                    stream_turn_log().info("Tool '{}' executed successfully", call.name);
                    try {
                        output = result->dump();
                    } catch (const nlohmann::json::exception&) {
                        // `dump` throws on text that is not valid UTF-8; the model then gets an
                        // empty object and the turn goes on.
                        output = "{}";
                    }
                } else if (result.error().get_if<ToolError::Timeout>()) {
                    stream_turn_log().error("Tool '{}' timed out after {}s", call.name,
                                            std::chrono::duration_cast<std::chrono::seconds>(limit).count());
                    observer.on_tool_activity(call.name, ToolActivityStatus::Error, label);
                    output = tool_error_output(options_.declared_tool_timeouts ? "Tool '" + call.name + "' timed out"
                                                                               : "Tool execution timed out");
                } else {
                    const std::string text = result.error().display();
                    stream_turn_log().error("Tool '{}' execution error: {}", call.name, text);
                    observer.on_tool_activity(call.name, ToolActivityStatus::Error, label);
                    output = tool_error_output(text);
                }
            }
            // Reached after success, failure and an unknown tool alike, so each Executing is
            // closed by a Complete unless the turn is cancelled in between.
            observer.on_tool_activity(call.name, ToolActivityStatus::Complete, label);
            outputs.push_back(FunctionCallResult::create(call.call_id, std::move(output)));
        }
        // Not reset afterwards: once refusals have been sent, one more response is read at most.
        if (refused_this_round) refused_round_sent = true;

        // Carries one output for each call of the response just read, together with that
        // response's id, which ties the outputs to their calls.
        auto next = continue_fn(std::move(outputs), last_response_id, stop);
        waiting.clear();
        // A moved-from vector has no promised content, so it is cleared before the next round adds
        // to it.
        outputs.clear();
        if (!next) {
            // A stop can make opening the continuation fail, and is then reported as a
            // cancellation and not as a continue error.
            if (stop.stop_requested()) return std::unexpected(cancelled());
            const std::string text = next.error().display();
            stream_turn_log().error("Failed to continue after tool: {}", text);
            return std::unexpected(StreamTurnFailure{StreamTurnFailure::Kind::Continue, "Continue error: " + text});
        }
        stream = std::move(*next);
    }

    // Text without a response id is not returned as an answer, since the caller would have nothing
    // to continue from.
    if (last_response_id.empty()) {
        return std::unexpected(
            StreamTurnFailure{StreamTurnFailure::Kind::NoResponseId, "No response_id received from OpenAI"});
    }
    // `counter` includes calls refused over the limit, so it is capped: 7 calls asked for under a
    // limit of 5 report 5.
    return StreamTurnAnswer{std::move(final_text), std::move(last_response_id),
                            std::min(counter, options_.max_tool_calls), ended_at_tool_limit};
}

StreamTurnResult StreamTurnRunner::run_text_stream(domain::ModelStreamPtr stream, StreamTurnObserver& observer,
                                                   std::stop_token stop) const {
    std::optional<StreamItem::Completion> complete;
    while (auto item = stream->next()) {
        if (!*item) return std::unexpected(stream_failure(item->error(), observer));
        auto& value = (*item)->value();
        if (auto* completion = std::get_if<StreamItem::Completion>(&value)) {
            stream_turn_log().info("Received complete message: {} chars, response_id: {}", completion->text.size(),
                                   completion->response_id);
            // No break here: the stream is read to its end, a later failure item still fails the
            // turn, and a later completion replaces this one.
            complete = std::move(*completion);
        } else if (auto* text = std::get_if<StreamItem::Text>(&value)) {
            // Text is the model's, whatever it looks like: only the stream's own completion ends the
            // turn and names its response.
            observer.on_text(text->text);
        } else if (auto* segment = std::get_if<StreamItem::SegmentComplete>(&value)) {
            // A segment end is accepted as the completion too, so a stream that ends its response
            // that way still yields text and id.
            complete = StreamItem::Completion{segment->response_id, segment->text};
        }
    }
    // A stop wins even when a completion has already arrived; that answer is dropped.
    if (stop.stop_requested()) return std::unexpected(cancelled());
    if (!complete) {
        return std::unexpected(
            StreamTurnFailure{StreamTurnFailure::Kind::NoResponseId, "No response_id received from OpenAI"});
    }
    return StreamTurnAnswer{std::move(complete->text), std::move(complete->response_id), 0};
}

}  // namespace lanternix::application
