/*
 * Builds the JSON texts and server-sent-event bodies of a streamed model answer. Record builders
 * return Json values (a response, its usage, message and function-call items); event builders
 * start from one helper that sets type and sequence number, add their own members and return
 * compact text. Those texts are joined in order into a body, or first altered with raw JSON text.
 * Members keep their insertion order, and times and most ids are fixed, so equal arguments give
 * equal text. No numbering is kept between calls: the caller passes each sequence number.
 */
#include "fakes/fake_model_events.hpp"

namespace lanternix::fakes::model_events {

// output_text and usage are left out altogether when not given, not written as null, whereas error
// and instructions are written as null.
Json response(std::string_view id, std::string_view status, Json output, std::optional<std::string> output_text,
              std::optional<Json> usage) {
    Json r = Json::object();
    r["id"] = id;
    r["object"] = "response";
    r["created_at"] = 1741476542;
    r["status"] = status;
    r["error"] = nullptr;
    r["instructions"] = nullptr;
    r["model"] = "gpt-4o-2024-08-06";
    r["output"] = std::move(output);
    r["temperature"] = 1.0;
    r["tools"] = Json::array();
    if (output_text) r["output_text"] = *output_text;
    if (usage) r["usage"] = *usage;
    r["metadata"] = Json::object();
    return r;
}

// The total is summed here so that it agrees with its parts: usage(12, 34) gives total_tokens 46.
Json usage(int input, int output) {
    Json u = Json::object();
    u["input_tokens"] = input;
    u["input_tokens_details"] = Json{{"cached_tokens", 0}};
    u["output_tokens"] = output;
    u["output_tokens_details"] = Json{{"reasoning_tokens", 0}};
    u["total_tokens"] = input + output;
    return u;
}

Json message_item(std::string_view id, std::string_view text) {
    Json content = Json::object();
    content["type"] = "output_text";
    content["text"] = text;
    content["annotations"] = Json::array();
    Json item = Json::object();
    item["id"] = id;
    item["type"] = "message";
    item["status"] = "completed";
    item["role"] = "assistant";
    item["content"] = Json::array({content});
    return item;
}

// A missing optional drops its key, while an empty string still writes it, so the two cases stay
// distinct for a reader.
Json function_call_item(std::string_view id, std::optional<std::string> call_id, std::optional<std::string> name,
                        std::optional<std::string> arguments, std::string_view status) {
    Json item = Json::object();
    item["id"] = id;
    item["type"] = "function_call";
    item["status"] = status;
    if (call_id) item["call_id"] = *call_id;
    if (name) item["name"] = *name;
    if (arguments) item["arguments"] = *arguments;
    return item;
}

namespace {

// Shared start of every event builder; type and sequence_number therefore come first in the text,
// ahead of members nested in a response or item.
Json event(std::string_view type, std::uint32_t seq) {
    Json e = Json::object();
    e["type"] = type;
    e["sequence_number"] = seq;
    return e;
}

}  // namespace

std::string created(std::uint32_t seq, std::string_view response_id) {
    auto e = event("response.created", seq);
    e["response"] = response(response_id, "in_progress");
    return e.dump();
}

std::string in_progress(std::uint32_t seq, std::string_view response_id) {
    auto e = event("response.in_progress", seq);
    e["response"] = response(response_id, "in_progress");
    return e.dump();
}

// The item id is fixed at "msg_1" whatever output_index is, so a message item in the same stream
// needs that id for the deltas to refer to it.
std::string text_delta(std::uint32_t seq, std::string_view delta, std::uint32_t output_index) {
    auto e = event("response.output_text.delta", seq);
    e["item_id"] = "msg_1";
    e["output_index"] = output_index;
    e["content_index"] = 0;
    e["delta"] = delta;
    return e.dump();
}

std::string text_done(std::uint32_t seq, std::string_view text, std::uint32_t output_index) {
    auto e = event("response.output_text.done", seq);
    e["item_id"] = "msg_1";
    e["output_index"] = output_index;
    e["content_index"] = 0;
    e["text"] = text;
    return e.dump();
}

std::string content_part_added(std::uint32_t seq, std::uint32_t output_index) {
    auto e = event("response.content_part.added", seq);
    e["item_id"] = "msg_1";
    e["output_index"] = output_index;
    e["content_index"] = 0;
    e["part"] = Json{{"type", "output_text"}, {"text", ""}, {"annotations", Json::array()}};
    return e.dump();
}

std::string item_added(std::uint32_t seq, std::uint32_t output_index, const Json& item) {
    auto e = event("response.output_item.added", seq);
    e["output_index"] = output_index;
    e["item"] = item;
    return e.dump();
}

std::string item_done(std::uint32_t seq, std::uint32_t output_index, const Json& item) {
    auto e = event("response.output_item.done", seq);
    e["output_index"] = output_index;
    e["item"] = item;
    return e.dump();
}

// The id is fixed at "fc_1"; the function-call item announced at the same output_index has to
// carry it too.
std::string arguments_delta(std::uint32_t seq, std::uint32_t output_index, std::string_view delta) {
    auto e = event("response.function_call_arguments.delta", seq);
    e["item_id"] = "fc_1";
    e["output_index"] = output_index;
    e["delta"] = delta;
    return e.dump();
}

std::string arguments_done(std::uint32_t seq, std::uint32_t output_index, std::string_view arguments) {
    auto e = event("response.function_call_arguments.done", seq);
    e["item_id"] = "fc_1";
    e["output_index"] = output_index;
    e["arguments"] = arguments;
    return e.dump();
}

// The record goes in unchanged: its status is not set or checked against the event type.
std::string completed(std::uint32_t seq, const Json& r) {
    auto e = event("response.completed", seq);
    e["response"] = r;
    return e.dump();
}

// The error sits at the top level of the event, and no "response" member is written.
std::string failed(std::uint32_t seq, std::string_view code, std::string_view message) {
    auto e = event("response.failed", seq);
    e["error"] = Json{{"id", "err_1"}, {"code", code}, {"message", message}};
    return e.dump();
}

// Works on the text alone, so neither the key nor the value is escaped or parsed. The text must
// hold a closing brace, or the last substr throws. Adding b as 1e400 turns {"a":1} into
// {"a":1,"b":1e400}.
std::string with_raw_member(std::string_view json_text, std::string_view key, std::string_view raw_value) {
    const auto close = json_text.rfind('}');
    std::string out(json_text.substr(0, close));
    // A comma is needed only after an existing member; when the last character before the brace,
    // blanks aside, is '{', the object is empty and {} becomes {"b":1e400}.
    if (out.find_last_not_of(" \n") != std::string::npos && out[out.find_last_not_of(" \n")] != '{') out += ',';
    out += '"';
    out += key;
    out += "\":";
    out += raw_value;
    out += json_text.substr(close);
    return out;
}

// Finds the first "key": in the text at any depth, written without a space before the colon as
// dump() does; text without the key comes back unchanged.
std::string with_raw_value(std::string_view json_text, std::string_view key, std::string_view raw_value) {
    const std::string name = "\"" + std::string(key) + "\":";
    const auto at = json_text.find(name);
    if (at == std::string_view::npos) return std::string(json_text);
    const auto start = at + name.size();
    // The old value ends at the first comma or closing bracket, which holds for numbers and
    // literals but not for strings, arrays or objects that contain one of these.
    const auto end = json_text.find_first_of(",}]", start);
    std::string out(json_text.substr(0, start));
    out += raw_value;
    out += json_text.substr(end);
    return out;
}

// nested_arrays(3) gives "[[[]]]"; depth 0 gives an empty string, which is not a JSON value.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The second eol makes the empty line that ends an event. A data text must hold no raw line break,
// which dump() ensures by escaping them.
std::string sse_body(const std::vector<std::string>& data, std::string_view eol) {
    std::string body;
    for (const auto& d : data) {
        body += "data: ";
        body += d;
        body += eol;
        body += eol;
    }
    return body;
}

// Sequence numbers run on from 0 through one counter across all events. Some events carry an
// "event:" line and others only "data:", so a reader meets both forms.
std::string generated_stream(std::size_t bytes) {
    static const std::string_view kWords[] = {"The ",    "model ",   "writes ",   "größere ",  "Antworten ",
                                              "in ",     "pieces; ", "日本語の ", "テキスト ", "and 🚀 ",
                                              "emoji, ", "then ",    "stops. "};
    std::string body;
    body.reserve(bytes + 4096);
    std::uint32_t seq = 0;
    body += "event: response.created\ndata: " + created(seq++, "resp_bench") + "\n\n";
    std::string text;
    std::size_t word = 0;
    // Leave room for the closing events.
    while (body.size() + 2048 + text.size() < bytes) {
        const auto delta = kWords[word++ % std::size(kWords)];
        text += delta;
        body += "event: response.output_text.delta\ndata: " + text_delta(seq++, delta) + "\n\n";
        // A comment line is no event and takes no sequence number; the first one follows the delta
        // numbered 999.
        if (seq % 1000 == 0) body += ": keep-alive\n\n";
    }
    // The call uses output index 1 because the text deltas above default to index 0.
    const auto call = function_call_item("fc_1", "call_1", "web_search");
    body += "data: " + item_added(seq++, 1, call) + "\n\n";
    // Joined, the three pieces give {"query":"latest news"}, the same arguments the finished item
    // carries below; change both together.
    for (const auto* piece : {"{\"query\":", "\"latest ", "news\"}"}) {
        body += "data: " + arguments_delta(seq++, 1, piece) + "\n\n";
    }
    body += "data: " +
            item_done(seq++, 1,
                      function_call_item("fc_1", "call_1", "web_search", std::string("{\"query\":\"latest news\"}"))) +
            "\n\n";
    // The completed response repeats the message; keep it short so the stream stays near `bytes`.
    body += "data: " +
            completed(seq++, response("resp_bench", "completed", Json::array({message_item("msg_1", "(long answer)")}),
                                      std::nullopt, usage(12, 34))) +
            "\n\n";
    body += "data: [DONE]\n\n";
    return body;
}

}  // namespace lanternix::fakes::model_events
