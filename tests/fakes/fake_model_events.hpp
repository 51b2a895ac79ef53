#pragma once
// Builders of Responses-API stream events and answers, as the model endpoint writes them, for the
// fake model endpoint, the stream tests and the parser benchmark.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lanternix::fakes::model_events {

using Json = nlohmann::ordered_json;

// A whole response record.
Json response(std::string_view id, std::string_view status = "completed", Json output = Json::array(),
              std::optional<std::string> output_text = std::nullopt, std::optional<Json> usage = std::nullopt);
Json usage(int input, int output);
// A "message" output item with one output_text content item.
Json message_item(std::string_view id, std::string_view text);
// A "function_call" output item; call_id, name or arguments left out when not given.
Json function_call_item(std::string_view id, std::optional<std::string> call_id, std::optional<std::string> name,
                        std::optional<std::string> arguments = std::nullopt, std::string_view status = "completed");

// Event data texts (compact JSON).
std::string created(std::uint32_t seq, std::string_view response_id);
std::string in_progress(std::uint32_t seq, std::string_view response_id);
std::string text_delta(std::uint32_t seq, std::string_view delta, std::uint32_t output_index = 0);
std::string text_done(std::uint32_t seq, std::string_view text, std::uint32_t output_index = 0);
std::string content_part_added(std::uint32_t seq, std::uint32_t output_index = 0);
std::string item_added(std::uint32_t seq, std::uint32_t output_index, const Json& item);
std::string item_done(std::uint32_t seq, std::uint32_t output_index, const Json& item);
std::string arguments_delta(std::uint32_t seq, std::uint32_t output_index, std::string_view delta);
std::string arguments_done(std::uint32_t seq, std::uint32_t output_index, std::string_view arguments);
std::string completed(std::uint32_t seq, const Json& response);
std::string failed(std::uint32_t seq, std::string_view code, std::string_view message);
inline constexpr std::string_view kDoneMarker = "[DONE]";
// The "done" event, which ends a stream as "[DONE]" does.
inline constexpr std::string_view kDoneEvent = R"({"type":"done"})";

// An event's (or any JSON object's) text with raw JSON text in it, written as no JSON writer would
// write it ("1e400", a lone surrogate escape, arrays nested thousands deep): a member added before
// the closing brace, or the value of the first member `key` (a number or a literal) replaced.
std::string with_raw_member(std::string_view json_text, std::string_view key, std::string_view raw_value);
std::string with_raw_value(std::string_view json_text, std::string_view key, std::string_view raw_value);
// `depth` arrays, one inside the other: "[[[...]]]".
std::string nested_arrays(std::size_t depth);

// A server-sent-event body: each data text as "data: <text>" and an empty line, lines ended by
// `eol` ("\n", "\r\n" or "\r").
std::string sse_body(const std::vector<std::string>& data, std::string_view eol = "\n");

// A realistic streamed answer of about `bytes` bytes: a created event, many short text deltas
// (multi-byte characters among them), a function call with argument deltas, the completion and
// "[DONE]".
std::string generated_stream(std::size_t bytes);

}  // namespace lanternix::fakes::model_events
