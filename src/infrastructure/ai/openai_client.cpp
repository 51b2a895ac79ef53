/*
 * Talks to an OpenAI-style Responses endpoint, either waiting for a whole answer or opening an
 * event stream. Each request method checks its input where it has rules, logs, lets build_body
 * assemble the JSON and posts it to responses_url. Plain answers then pass through read_answer;
 * streamed ones are wrapped in an HttpBodySource and given to an SSE parser. Turns are linked by
 * response ids: the id of one answer is passed back as previous_response_id, and tool results
 * cannot be sent without it. The adapter's settings are fixed at construction and only read
 * afterwards.
 */
#include "infrastructure/ai/openai_client.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "common/utf8.hpp"
#include "infrastructure/ai/streaming.hpp"
#include "infrastructure/config/service_addresses.hpp"

namespace lanternix::infrastructure::ai {
namespace {

// The function-local static looks the logger up once, on first use, and its initialization is
// thread-safe. The reference stays good because the static handle is kept.
spdlog::logger& client_log() {
    static const auto logger = common::logging::get("lanternix_lib::infrastructure::ai::openai_client");
    return *logger;
}

// Token counts go to a logger of their own, so they can be filtered or routed apart from the
// client's other lines.
spdlog::logger& usage_log() {
    static const auto logger = common::logging::get("context_window");
    return *logger;
}

// The environment variable wins over the configured proxy address, but a value that is not valid
// UTF-8 is passed over. The paths added later start with "/v1", so the value must not end in "/v1"
// itself.
std::string base_url_from_env() {
    const char* value = std::getenv("OPENAI_API_BASE");
    if (value != nullptr && common::utf8::is_valid(value)) return value;
    return config::get_model_proxy_url();
}

std::string id_or_new(const std::optional<std::string>& id) {
    return id ? common::excerpt(*id) : "none (new conversation)";
}

// T only has to be formattable by fmt; it is used here with strings, a double and an unsigned
// integer.
template <class T>
std::string or_none(const std::optional<T>& v) {
    // A stored setting (a prompt id) or an id may be long: its start is logged.
    return v ? common::excerpt(fmt::format("{}", *v)) : std::string("none");
}

// A short debug form of an answer for log lines.
std::string debug_form(const Response& r) {
    // The {:?} form quotes and escapes the server's strings, so a line break inside an id cannot
    // split the log line. Of the output only the item count is logged, not the text.
    return fmt::format("Response {{ id: {:?}, status: {}, model: {:?}, output items: {} }}", common::excerpt(r.id),
                       to_string(r.status), common::excerpt(r.model), r.output.size());
}

// Log prefixes for check_status, one for each status worth a line. They are joined directly to the
// debug form, so each must bring its own ": ". The views do not own their text; the callers pass
// literals.
struct StatusTexts {
    std::string_view in_progress;
    std::string_view failed;
    std::string_view cancelled;
};

// Failed and cancelled answers become errors; an answer still in progress goes on as if done.
std::optional<InfrastructureError> check_status(const Response& r, const StatusTexts& texts) {
    // There is no default case, which lets a compiler warn when a new status is added. The return
    // after the switch covers a value outside the enumerators.
    switch (r.status) {
        case ResponseStatus::InProgress:
            client_log().warn("{}{}", texts.in_progress, debug_form(r));
            return std::nullopt;
        case ResponseStatus::Completed: return std::nullopt;
        case ResponseStatus::Failed:
            client_log().error("{}{}", texts.failed, debug_form(r));
            // The status codes 500 and 499 are made up here from the answer's own status field.
            // The HTTP exchange itself went through, so the caller sees one error form for both
            // kinds of failure.
            return InfrastructureError::api(500, "OpenAI response status: failed");
        case ResponseStatus::Cancelled:
            client_log().warn("{}{}", texts.cancelled, debug_form(r));
            return InfrastructureError::api(499, "OpenAI response was cancelled");
    }
    return std::nullopt;
}

void log_usage(const Response& r, std::string_view words) {
    // Usage is optional in an answer; without it nothing is written.
    if (r.usage) {
        usage_log().info("{}: input={} output={} total={}", words, r.usage->input_tokens, r.usage->output_tokens,
                         r.usage->total_tokens);
    }
}

// Text made only of whitespace counts as blank, so "  " is refused just as "" is.
bool blank(std::string_view text) { return common::utf8::trim(text).empty(); }

// A plain answer read from its body as a model's JSON (`parse_response`); a body that does not read
// is the server's unreadable answer.
InfraResult<Response> read_answer(InfraResult<http::HttpResponse> sent) {
    // Taking the result of the send lets callers pass post_raw's outcome straight in: a failed
    // send, a failed body read and an unparsable body all leave through the same error type.
    if (!sent) return std::unexpected(std::move(sent.error()));
    auto text = http::detail::read_body_for_decoding(*sent);
    if (!text) return std::unexpected(std::move(text.error()));
    auto answer = parse_response(*text);
    // The error is built from the response and the raw text together, so both have to be still
    // intact here and must not be moved from earlier.
    if (!answer) return std::unexpected(http::detail::decoding_failed(*sent, *text, answer.error()));
    return std::move(*answer);
}

// The streamed body of an answer, handed to the event reader piece by piece.
class HttpBodySource final : public BodyChunkSource {
public:
    // The source owns the response, so the body stays readable for as long as the stream reader
    // holds the source.
    explicit HttpBodySource(http::HttpResponse response) : response_(std::move(response)) {}

    // There are three outcomes: an error, an empty optional at the end of the body, or a view of
    // the next piece. The view points into current_ and is valid only until the next call or the
    // end of this object, so a reader must copy what it wants to keep.
    std::expected<std::optional<std::string_view>, SseError> next_chunk() override {
        auto chunk = response_.next_chunk();
        if (!chunk) {
            // A body over the size limit keeps a kind of its own, so the event reader can tell it
            // from a broken connection; every other request error counts as transport.
            const auto kind = chunk.error().kind == http::RequestError::Kind::TooLarge ? SseError::Kind::TooMuch
                                                                                       : SseError::Kind::Transport;
            return std::unexpected(SseError{kind, std::move(chunk.error().message)});
        }
        // The body's end is a success holding an empty optional, not an error; an unexpected value
        // here would make a complete stream look broken.
        if (!*chunk) return std::optional<std::string_view>{};
        // The piece is moved into the member before a view of it is returned. A view of the local
        // chunk would dangle as soon as the function ended.
        current_ = std::move(**chunk);
        return std::optional<std::string_view>{current_};
    }

private:
    http::HttpResponse response_;
    std::string current_;
};

}  // namespace

// Wraps the text as the single item of an input list: "Hi" becomes [{"content": "Hi", "role":
// "user"}]. The explicit array() call keeps the one-element list an array however braces are
// interpreted.
nlohmann::json user_message_input(const std::string& message) {
    nlohmann::json item = nlohmann::json::object();
    item["content"] = message;
    item["role"] = "user";
    return nlohmann::json::array({std::move(item)});
}

// The environment is read once, here. A later change of the variable does not reach an adapter
// that already exists.
OpenAIClientAdapter::OpenAIClientAdapter(http::ResilientHttpClient client, std::optional<std::string> prompt_id,
                                         std::optional<std::string> model, std::optional<std::string> instructions,
                                         std::optional<double> temperature,
                                         std::optional<std::uint32_t> max_output_tokens,
                                         ContextTruncation truncation)
    : client_(std::move(client)),
      base_url_(base_url_from_env()),
      model_(std::move(model)),
      prompt_id_(std::move(prompt_id)),
      instructions_(std::move(instructions)),
      temperature_(temperature),
      max_output_tokens_(max_output_tokens),
      truncation_(truncation) {
    client_log().debug("OpenAI client using base URL: {}", base_url_);
}

std::string OpenAIClientAdapter::model() const { return model_ ? *model_ : std::string(kDefaultModel); }

std::string OpenAIClientAdapter::responses_url() const { return base_url_ + "/v1/responses"; }

// Optional parts are left out of the body when unset rather than sent as null, so the provider's
// defaults apply. The parts are taken by value because the input and ids are moved into the JSON.
nlohmann::json OpenAIClientAdapter::build_body(BodyParts parts) const {
    // nlohmann::json keeps its members sorted by key.
    nlohmann::json body = nlohmann::json::object();
    body["model"] = model();
    body["input"] = std::move(parts.input);
    body["stream"] = parts.stream;
    // The provider has to keep the answer, since a later request refers to it by
    // previous_response_id instead of sending the conversation again.
    body["store"] = true;
    // The tools are borrowed through a pointer and copied into the body, so the caller's vector
    // has to live only until this call returns. Null means the request offers none.
    if (parts.tools) body["tools"] = *parts.tools;
    if (parts.previous_response_id) body["previous_response_id"] = std::move(*parts.previous_response_id);
    if (parts.prompt_id) body["prompt_id"] = std::move(*parts.prompt_id);
    // Only Auto is written out; for another setting the field is absent and the provider decides.
    if (truncation_ == ContextTruncation::Auto) body["truncation"] = "auto";
    // Instructions, temperature and output limit go together under one switch. Model and
    // truncation stand outside it and are decided the same way for each request.
    if (parts.own_settings) {
        if (instructions_) body["instructions"] = *instructions_;
        if (temperature_) body["temperature"] = *temperature_;
        if (max_output_tokens_) body["max_output_tokens"] = *max_output_tokens_;
    }
    return body;
}

// ------------------------------------------------------------------------------- AIClient

InfraResult<domain::ModelReply> OpenAIClientAdapter::send_message(std::string message,
                                                                  std::optional<std::string> previous_response_id,
                                                                  std::optional<std::string> prompt_id,
                                                                  std::stop_token stop) {
    client_log().info("Sending message with previous_response_id: {}", id_or_new(previous_response_id));
    // A prompt id given for this call replaces the adapter's own. The test is for presence, so
    // even an empty string that was passed in wins.
    auto chosen_prompt = prompt_id ? std::move(prompt_id) : prompt_id_;
    client_log().debug(
        "Sending non-streaming request with model: {}, prompt: {}, previous_response_id: {}, temperature: {}, "
        "max_tokens: {}",
        common::excerpt(model()), or_none(chosen_prompt), or_none(previous_response_id), or_none(temperature_),
        or_none(max_output_tokens_));
    // The body is built after the log lines because it moves both ids away; logging them
    // afterwards would show emptied strings.
    const auto body = build_body({.input = user_message_input(message),
                                  .stream = false,
                                  .tools = nullptr,
                                  .previous_response_id = std::move(previous_response_id),
                                  .prompt_id = std::move(chosen_prompt),
                                  .own_settings = true});

    auto response = read_answer(client_.post_raw(responses_url(), body, {}, stop));
    if (!response) return std::unexpected(std::move(response.error()));

    // These checks walk down to the text one level at a time, each guarding the access after it:
    // front() on an empty list would be undefined. They report status 200 because the request
    // succeeded and only the answer's shape is unusable.
    if (response->output.empty()) return std::unexpected(InfrastructureError::api(200, "No output items in response"));
    const auto& first = response->output.front();
    // Content can be absent altogether, which is a different case from the empty list tested next.
    if (!first.content) return std::unexpected(InfrastructureError::api(200, "No content in response output item"));
    if (first.content->empty()) {
        return std::unexpected(InfrastructureError::api(200, "No content items in response output"));
    }
    // The pointer reaches into response and is null when the first content item is of another
    // kind. The reply below copies the text out, so nothing refers to response after the return.
    const auto* text = std::get_if<ContentItem::OutputText>(&first.content->front().value);
    if (!text) return std::unexpected(InfrastructureError::api(200, "Content item is not OutputText"));

    if (response->usage) {
        log_usage(*response, "OpenAI token usage");
    } else {
        usage_log().debug("No usage information in response");
    }
    client_log().info("Received response: {} chars, response_id: {}", text->text.size(), response->id);
    return domain::ModelReply{text->text, response->id};
}

// Builds the same request as send_message but with streaming on, and returns a text stream instead
// of a finished reply. Success means the request was answered and the reader set up; the text
// itself is still to be read from the stream.
InfraResult<domain::ModelStreamPtr> OpenAIClientAdapter::stream_message(std::string message,
                                                                        std::optional<std::string> previous_response_id,
                                                                        std::optional<std::string> prompt_id,
                                                                        std::stop_token stop) {
    client_log().info("Streaming message with previous_response_id: {}", id_or_new(previous_response_id));
    auto chosen_prompt = prompt_id ? std::move(prompt_id) : prompt_id_;
    client_log().debug(
        "Sending streaming request with model: {}, prompt: {}, previous_response_id: {}, temperature: {}, "
        "max_tokens: {}",
        common::excerpt(model()), or_none(chosen_prompt), or_none(previous_response_id), or_none(temperature_),
        or_none(max_output_tokens_));
    const auto body = build_body({.input = user_message_input(message),
                                  .stream = true,
                                  .tools = nullptr,
                                  .previous_response_id = std::move(previous_response_id),
                                  .prompt_id = std::move(chosen_prompt),
                                  .own_settings = true});

    client_log().debug("stream_message: Calling post_json_stream...");
    // The stop token is copied into the request because it is needed again below, where it is
    // moved into the stream. One stop request thus reaches both the sending and the reading.
    auto response = client_.post_json_stream(responses_url(), body, {}, stop);
    if (!response) {
        client_log().error("stream_message: post_json_stream failed: {}", response.error().display());
        return std::unexpected(std::move(response.error()));
    }
    client_log().debug("stream_message: Got HTTP response, parsing SSE stream...");
    // The response moves into the source and the source into the stream, so the returned stream
    // alone keeps the HTTP body open.
    auto source = std::make_unique<HttpBodySource>(std::move(*response));
    client_log().debug("stream_message: SSE stream parsed, creating text stream...");
    auto stream = parse_responses_sse_text_stream(std::move(source), std::move(stop), client_.limits().event_bytes);
    client_log().debug("stream_message: Text stream created, returning...");
    return stream;
}

// Asks for the model list as a cheap authenticated call and gives three outcomes: true when it
// works, false when the service answers 401, and an error for all else. A caller must not take an
// error to mean bad credentials.
InfraResult<bool> OpenAIClientAdapter::validate(std::stop_token stop) {
    client_log().info("Validating JWT authentication");
    // The list must read as JSON but its contents are not looked at.
    auto models = client_.get_json<nlohmann::json>(base_url_ + "/v1/models", {}, stop);
    if (models) {
        client_log().info("JWT authentication validation successful");
        return true;
    }
    const auto& error = models.error();
    // A status can arrive in either of two error forms, so both are tried; get_if gives null for
    // the form that is not held.
    const auto* http_error = error.get_if<InfrastructureError::HttpError>();
    const auto* api_error = error.get_if<InfrastructureError::ApiResponse>();
    // Only 401 counts as a rejected login. A 403, a 500 or an error of another form goes on to the
    // caller as an error.
    if ((http_error && http_error->status == 401) || (api_error && api_error->status == 401)) {
        client_log().warn("JWT authentication validation failed: authentication error");
        return false;
    }
    client_log().error("JWT authentication validation failed: {}", error.display());
    return std::unexpected(error);
}

// ----------------------------------------------------------------------------- tool loops

InfraResult<Response> OpenAIClientAdapter::send_message_with_tools(std::string message,
                                                                   std::vector<ToolDefinition> tools,
                                                                   std::optional<std::string> previous_response_id,
                                                                   std::stop_token stop) {
    // Input is checked before anything is logged or sent, so a refused call costs no request.
    if (blank(message)) return std::unexpected(InfrastructureError::validation("Message cannot be empty"));
    if (tools.empty()) {
        return std::unexpected(InfrastructureError::validation("Tools array cannot be empty for function calling"));
    }
    client_log().info("Sending message with {} tools, previous_response_id: {}", tools.size(),
                      id_or_new(previous_response_id));
    client_log().debug("Sending function calling request with model: {}, tools: {}, previous_response_id: {}",
                       common::excerpt(model()), tools.size(), or_none(previous_response_id));
    const auto body = build_body({.input = user_message_input(message),
                                  .stream = false,
                                  .tools = &tools,
                                  .previous_response_id = std::move(previous_response_id),
                                  .prompt_id = prompt_id_,
                                  .own_settings = true});

    auto response = read_answer(client_.post_raw(responses_url(), body, {}, stop));
    if (!response) return std::unexpected(std::move(response.error()));
    // An answer can arrive and parse well and still report failure inside, so its status is
    // checked before usage is logged and the answer handed on.
    if (auto error = check_status(*response, {"OpenAI response still in progress (unexpected for non-streaming): ",
                                              "OpenAI response failed: ", "OpenAI response was cancelled: "})) {
        return std::unexpected(std::move(*error));
    }
    log_usage(*response, "OpenAI function calling token usage");
    client_log().info("Received function calling response: {} output items, response_id: {}", response->output.size(),
                      response->id);
    // The whole answer is returned, not just text, so that the caller can find the function calls
    // among the output items and use its id for their results.
    return response;
}

// Answers the model's function calls and waits for the complete follow-up. The results make sense
// only next to the calls they belong to, which the provider finds through previous_response_id;
// hence the id is a plain string and may not be blank.
InfraResult<Response> OpenAIClientAdapter::send_function_results(std::vector<FunctionCallResult> results,
                                                                 std::string previous_response_id,
                                                                 std::stop_token stop) {
    if (blank(previous_response_id)) {
        return std::unexpected(
            InfrastructureError::validation("previous_response_id is required for function results"));
    }
    if (results.empty()) return std::unexpected(InfrastructureError::validation("Results array cannot be empty"));
    client_log().info("Sending {} function call results, previous_response_id: {}", results.size(),
                      previous_response_id);
    client_log().debug("Sending function results with model: {}, results: {}, previous_response_id: {}",
                       common::excerpt(model()), results.size(), previous_response_id);
    // The parentheses matter: the vector converts to a JSON array with one element per result,
    // whereas braces could wrap that array in another one.
    const auto body = build_body({.input = nlohmann::json(results),
                                  .stream = false,
                                  .tools = nullptr,
                                  .previous_response_id = std::move(previous_response_id),
                                  .prompt_id = std::nullopt,
                                  .own_settings = false});

    auto response = read_answer(client_.post_raw(responses_url(), body, {}, stop));
    if (!response) return std::unexpected(std::move(response.error()));
    if (auto error = check_status(*response, {"OpenAI function result response still in progress (unexpected): ",
                                              "OpenAI function result response failed: ",
                                              "OpenAI function result response was cancelled: "})) {
        return std::unexpected(std::move(*error));
    }
    log_usage(*response, "OpenAI function result token usage");
    client_log().info("Received function result response: {} output items, response_id: {}", response->output.size(),
                      response->id);
    return response;
}

// The last step shared by the three streaming tool methods. It differs from stream_message in the
// parser, which also handles tools, and in leaving a failed request unlogged.
InfraResult<domain::ModelStreamPtr> OpenAIClientAdapter::open_tool_stream(const nlohmann::json& body,
                                                                          std::stop_token stop) const {
    auto response = client_.post_json_stream(responses_url(), body, {}, stop);
    if (!response) return std::unexpected(std::move(response.error()));
    // The event size limit comes from the same client that sent the request, so one set of limits
    // governs the whole exchange.
    return parse_responses_sse_stream_with_tools(std::make_unique<HttpBodySource>(std::move(*response)),
                                                 std::move(stop), client_.limits().event_bytes);
}

// Opens the first streamed turn in which the model may call tools. Results for those calls go back
// through continue_after_tool_streaming together with the response's id.
InfraResult<domain::ModelStreamPtr> OpenAIClientAdapter::stream_message_with_tools(
    std::string message, std::vector<ToolDefinition> tools, std::optional<std::string> previous_response_id,
    std::stop_token stop) {
    if (blank(message)) return std::unexpected(InfrastructureError::validation("Message cannot be empty"));
    if (tools.empty()) {
        return std::unexpected(InfrastructureError::validation("Tools array cannot be empty for streaming with tools"));
    }
    client_log().info("Streaming message with {} tools, previous_response_id: {}", tools.size(),
                      id_or_new(previous_response_id));
    client_log().debug("Sending streaming request with tools: model={}, tools={}, previous_response_id={}",
                       common::excerpt(model()), tools.size(), or_none(previous_response_id));
    const auto body = build_body({.input = user_message_input(message),
                                  .stream = true,
                                  .tools = &tools,
                                  .previous_response_id = std::move(previous_response_id),
                                  .prompt_id = prompt_id_,
                                  .own_settings = true});
    return open_tool_stream(body, std::move(stop));
}

// The streamed counterpart of send_function_results, with the same two preconditions: a response
// id that is not blank and at least one result.
InfraResult<domain::ModelStreamPtr> OpenAIClientAdapter::continue_after_tool_streaming(
    std::vector<FunctionCallResult> results, std::string previous_response_id, std::stop_token stop) {
    if (blank(previous_response_id)) {
        return std::unexpected(InfrastructureError::validation("previous_response_id is required for continuation"));
    }
    if (results.empty()) return std::unexpected(InfrastructureError::validation("Results array cannot be empty"));
    client_log().info("Continuing stream after {} tool results, previous_response_id: {}", results.size(),
                      previous_response_id);
    client_log().debug("Sending continuation request: model={}, results={}, previous_response_id={}",
                       common::excerpt(model()), results.size(), previous_response_id);
    const auto body = build_body({.input = nlohmann::json(results),
                                  .stream = true,
                                  .tools = nullptr,
                                  .previous_response_id = std::move(previous_response_id),
                                  .prompt_id = std::nullopt,
                                  // The provider does not carry these over a previous response id: a
                                  // continuation without them would answer outside the assistant's
                                  // instructions and limits.
                                  .own_settings = true});
    return open_tool_stream(body, std::move(stop));
}

// Starts from a history the caller supplies instead of one the provider has stored. The items are
// sent in the given order and are not checked beyond the list being non-empty.
InfraResult<domain::ModelStreamPtr> OpenAIClientAdapter::stream_with_history_and_tools(
    std::vector<nlohmann::json> input_items, std::vector<ToolDefinition> tools, std::stop_token stop) {
    if (input_items.empty()) return std::unexpected(InfrastructureError::validation("Input array cannot be empty"));
    if (tools.empty()) {
        return std::unexpected(InfrastructureError::validation("Tools array cannot be empty for streaming with tools"));
    }
    client_log().info("Streaming with history ({} input items) and {} tools", input_items.size(), tools.size());
    client_log().debug("Sending streaming request with history: model={}, input_items={}, tools={}",
                       common::excerpt(model()), input_items.size(), tools.size());
    // No previous response id is sent, since the input already holds the conversation; naming a
    // stored one too would put earlier turns before it a second time.
    const auto body = build_body({.input = nlohmann::json(std::move(input_items)),
                                  .stream = true,
                                  .tools = &tools,
                                  .previous_response_id = std::nullopt,
                                  .prompt_id = prompt_id_,
                                  .own_settings = true});
    return open_tool_stream(body, std::move(stop));
}

}  // namespace lanternix::infrastructure::ai
