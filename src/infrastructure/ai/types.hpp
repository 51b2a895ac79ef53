#pragma once
// Records of the Responses API as the model endpoint sends them: the whole `Response` of a plain
// answer, the members of the stream events, and `ResponseStreamEvent` itself. They are read through
// the shared strict reader and never written back. Also the function-calling records that go into
// request bodies (`FunctionDefinition`, `ToolDefinition`, `FunctionCallResult`).
//
// Reading fails the whole answer or event with the reader's message when a member the client uses
// is out of line (wrong type, unknown status or content kind, an index out of range) or a required
// member is missing. One odd value the client does not use costs nothing: such a member is checked
// for its kind only (`common::json::read_kind`: a number where a number is declared, whatever its
// size or form, one that does not fit the field leaving it at its default; a free-form value nested
// deeper than `kMaxKeptJsonDepth` levels left out), a copy of it given twice is skipped, and a usage
// block that does not read is left out. The text itself is read as `parse_model_json` reads it (lone
// surrogate escapes and numbers past a double's range mended; nesting bounded by the number of
// values).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"

namespace lanternix::infrastructure::ai {

namespace json = common::json;

// A free-form member (metadata, annotations, ...) nested deeper than this, its own level counting
// as the first, is left out of the record.
inline constexpr std::size_t kMaxKeptJsonDepth = common::json::kMaxKeptDepth;

// Any JSON value, held as parsed.
using AnyJson = nlohmann::ordered_json;

enum class ResponseStatus { InProgress, Completed, Failed, Cancelled };

std::string_view to_string(ResponseStatus status);

struct TextContentItem {
    std::string value;
    bool operator==(const TextContentItem&) const = default;
};

// One element of an output item's content, told apart by its "type" member.
struct ContentItem {
    struct Text {
        TextContentItem text;
        bool operator==(const Text&) const = default;
    };
    struct OutputText {
        std::string text;
        std::vector<AnyJson> annotations;
        std::vector<AnyJson> logprobs;
        bool operator==(const OutputText&) const = default;
    };
    std::variant<Text, OutputText> value;
    bool operator==(const ContentItem&) const = default;
};

struct InputTokensDetails {
    std::int32_t cached_tokens = 0;
    bool operator==(const InputTokensDetails&) const = default;
};

struct OutputTokensDetails {
    std::int32_t reasoning_tokens = 0;
    bool operator==(const OutputTokensDetails&) const = default;
};

struct Usage {
    std::int32_t input_tokens = 0;
    std::int32_t output_tokens = 0;
    std::int32_t total_tokens = 0;
    std::optional<InputTokensDetails> input_tokens_details;
    std::optional<OutputTokensDetails> output_tokens_details;
    bool operator==(const Usage&) const = default;
};

// One element of a plain answer's `output`.
struct ResponseOutputItem {
    std::optional<std::string> id;
    std::string type;
    std::optional<std::vector<ContentItem>> content;
    std::optional<std::string> call_id;
    std::optional<std::string> name;
    std::optional<std::string> arguments;  // JSON text, not parsed here
    bool operator==(const ResponseOutputItem&) const = default;
};

struct Response {
    std::string id;
    std::string object;
    std::int64_t created_at = 0;
    ResponseStatus status = ResponseStatus::InProgress;
    std::string model;
    std::vector<ResponseOutputItem> output;
    double temperature = 0;
    std::optional<std::string> conversation_id;
    std::optional<std::string> prompt_id;
    std::optional<std::string> output_text;
    std::optional<std::int64_t> completed_at;
    std::optional<Usage> usage;
    std::optional<AnyJson> metadata;
    std::optional<AnyJson> text;
    std::optional<AnyJson> reasoning;
    std::optional<std::string> safety_identifier;
    bool operator==(const Response&) const = default;
};

// The item of the output-item stream events.
struct OutputItem {
    std::string id;
    std::string type;
    std::string status;
    std::vector<AnyJson> content;
    std::string role;
    std::optional<std::string> call_id;
    std::optional<std::string> name;
    std::optional<std::string> arguments;
    bool operator==(const OutputItem&) const = default;
};

struct ContentPart {
    std::string type;
    std::optional<std::string> text;
    bool operator==(const ContentPart&) const = default;
};

struct ContentDelta {
    std::int32_t index = 0;
    std::optional<std::string> text;
    bool operator==(const ContentDelta&) const = default;
};

struct ResponseDelta {
    std::optional<std::vector<ContentDelta>> content;
    std::optional<std::string> text;
    bool operator==(const ResponseDelta&) const = default;
};

struct ResponseError {
    std::string id;
    std::string code;
    std::string message;
    bool operator==(const ResponseError&) const = default;
};

// One JSON event of a streamed answer, told apart by its "type" member.
struct ResponseStreamEvent {
    // (No member initialisers here: the variant needs the nested records complete. They are
    // always value-initialised before they are read.)
    struct ResponseCreated {
        std::uint32_t sequence_number;
        Response response;
    };
    struct ResponseInProgress {
        std::uint32_t sequence_number;
        Response response;
    };
    struct ResponseOutputItemAdded {
        std::uint32_t sequence_number;
        std::uint32_t output_index;
        OutputItem item;
    };
    struct ResponseOutputItemDone {
        std::uint32_t sequence_number;
        std::uint32_t output_index;
        OutputItem item;
    };
    struct ResponseContentPartAdded {
        std::uint32_t sequence_number;
        std::uint32_t output_index;
        std::uint32_t content_index;
        ContentPart part;
    };
    struct ResponseContentPartDone {
        std::uint32_t sequence_number;
        std::uint32_t output_index;
        std::uint32_t content_index;
        ContentPart part;
    };
    struct ResponseOutputTextDelta {
        std::uint32_t sequence_number;
        std::uint32_t output_index;
        std::uint32_t content_index;
        std::string delta;
    };
    struct ResponseOutputTextDone {
        std::uint32_t sequence_number;
        std::uint32_t output_index;
        std::uint32_t content_index;
        std::string text;
    };
    struct ResponseFunctionCallArgumentsDelta {
        std::uint32_t sequence_number;
        std::uint32_t output_index;
        std::string delta;
    };
    struct ResponseFunctionCallArgumentsDone {
        std::uint32_t sequence_number;
        std::uint32_t output_index;
        std::string arguments;
    };
    struct ResponseDelta {
        std::uint32_t sequence_number;
        ::lanternix::infrastructure::ai::ResponseDelta delta;
    };
    struct ResponseCompleted {
        std::uint32_t sequence_number;
        Response response;
    };
    struct ResponseFailed {
        std::uint32_t sequence_number;
        ResponseError error;
    };
    struct Done {};

    using Variant =
        std::variant<ResponseCreated, ResponseInProgress, ResponseOutputItemAdded, ResponseOutputItemDone,
                     ResponseContentPartAdded, ResponseContentPartDone, ResponseOutputTextDelta, ResponseOutputTextDone,
                     ResponseFunctionCallArgumentsDelta, ResponseFunctionCallArgumentsDone, ResponseDelta,
                     ResponseCompleted, ResponseFailed, Done>;
    Variant value;

    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }

    // The "type" text of the event ("response.output_text.delta", ...).
    std::string_view type_name() const;
    // A short description for logs: the type and the sequence number.
    std::string debug() const;
};

// ------------------------------------------------------------------------------- reading

// Reads a plain answer from the body text (the status is read as from text: a value that is neither
// a string nor an object fails with "expected value").
std::expected<Response, json::Error> parse_response(std::string_view text);

// Reads one stream event from the data text of a server-sent event. Both readers read the text with
// `parse_model_json`, which refuses a text of more than `http::kMaxJsonValues` values.
std::expected<ResponseStreamEvent, json::Error> parse_stream_event(std::string_view data);

// Strict-reader overloads (found by argument-dependent lookup).
std::optional<json::Error> read_json(const json::Value& v, ResponseStatus& out);
std::optional<json::Error> read_json(const json::Value& v, TextContentItem& out);
std::optional<json::Error> read_json(const json::Value& v, ContentItem& out);
std::optional<json::Error> read_json(const json::Value& v, InputTokensDetails& out);
std::optional<json::Error> read_json(const json::Value& v, OutputTokensDetails& out);
std::optional<json::Error> read_json(const json::Value& v, Usage& out);
std::optional<json::Error> read_json(const json::Value& v, ResponseOutputItem& out);
std::optional<json::Error> read_json(const json::Value& v, Response& out);
std::optional<json::Error> read_json(const json::Value& v, OutputItem& out);
std::optional<json::Error> read_json(const json::Value& v, ContentPart& out);
std::optional<json::Error> read_json(const json::Value& v, ContentDelta& out);
std::optional<json::Error> read_json(const json::Value& v, ResponseDelta& out);
std::optional<json::Error> read_json(const json::Value& v, ResponseError& out);
std::optional<json::Error> read_json(const json::Value& v, ResponseStreamEvent& out);

// ------------------------------------------------------------------- function-calling records

// A tool as the model is to see it.
struct FunctionDefinition {
    std::string name;
    std::string description;
    nlohmann::json parameters;  // JSON Schema of the arguments
    std::optional<bool> strict;

    // Strict schema adherence requested ("strict": true).
    static FunctionDefinition create(std::string name, std::string description, nlohmann::json parameters);
    // No "strict" member at all.
    static FunctionDefinition new_lenient(std::string name, std::string description, nlohmann::json parameters);

    bool operator==(const FunctionDefinition&) const = default;
};

// One entry of the "tools" list of a request.
struct ToolDefinition {
    std::string type = "function";
    std::string name;
    std::string description;
    nlohmann::json parameters;
    std::optional<bool> strict;

    // The entry of a function: type "function", the other members moved over.
    static ToolDefinition from_function(FunctionDefinition function);

    bool operator==(const ToolDefinition&) const = default;
};

// A tool's output sent back to the model.
struct FunctionCallResult {
    std::string type = "function_call_output";
    std::string call_id;
    std::string output;  // JSON text

    static FunctionCallResult create(std::string call_id, std::string output);

    bool operator==(const FunctionCallResult&) const = default;
};

// Keys in ascending order; "strict" left out when unset.
void to_json(nlohmann::json& j, const ToolDefinition& tool);
void to_json(nlohmann::json& j, const FunctionCallResult& result);

}  // namespace lanternix::infrastructure::ai
