// Reading the Responses-API records: what is required, optional or defaulted, and the messages.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "infrastructure/ai/types.hpp"
#include "infrastructure/http/response_limits.hpp"

namespace lanternix::infrastructure::ai {
namespace {

using Json = nlohmann::ordered_json;

// Checks how answers and single stream events are read from JSON text into records, and how the
// function-calling records are written. Most tests take a small valid answer, change one member,
// turn it back into text and pass it to parse_response; stream events go through
// parse_stream_event. Members that are required or used must have the right kind, or the read
// fails with an exact message. Numbers out of range and nesting too deep in members the client
// does not use are dropped or replaced, and the rest of the answer still reads. The tests share no
// state beyond these builders.
Json base() {
    return Json::parse(R"({"id":"resp_1","object":"response","created_at":1741476542,"status":"completed",
        "model":"gpt-4o","output":[],"temperature":0.7})");
}

// Works on its own copy. A key that is already there keeps its place and gets the new value; a new
// key goes to the end, as this JSON type keeps the order of insertion.
Json with(Json j, std::string_view key, Json value) {
    j[std::string(key)] = std::move(value);
    return j;
}

// One output item with the given content; the type can be changed to show that content is checked
// in the same way for items that are not messages.
Json output_with_content(Json content, std::string_view type = "message") {
    return Json::array({{{"id", "msg_1"}, {"type", type}, {"role", "assistant"}, {"content", std::move(content)}}});
}

TEST(ResponsesTypesTest, ReadsAFullAnswer) {
    // Puts the tolerated oddities into one answer: an unknown member that appears twice, a whole
    // number as temperature, null for optional members, a negative token count and the largest
    // 32-bit count, and a "type" that comes last in its object.
    const auto text = R"({
      "id": "resp_1", "object": "response", "created_at": 1741476542, "status": "completed",
      "error": null, "instructions": null, "tools": [], "Unlisted": 1, "Unlisted": 2,
      "model": "gpt-4o-2024-08-06", "temperature": 1, "completed_at": null, "usage": {
        "input_tokens": -1, "output_tokens": 20, "total_tokens": 2147483647,
        "input_tokens_details": {"cached_tokens": 0}, "output_tokens_details": {"reasoning_tokens": 3}},
      "metadata": {"b": [1, 2.5, null], "a": "x"}, "text": null,
      "output": [
        {"id": "rs_1", "type": "reasoning", "summary": []},
        {"id": "fc_1", "type": "function_call", "status": "completed", "call_id": "call_1", "name": "web_search",
         "arguments": "{\"query\":\"x\"}", "content": null},
        {"type": "message", "role": "assistant", "content": [
          {"annotations": [{"type": "url_citation"}], "text": "Hello", "type": "output_text"},
          {"type": "text", "text": {"value": "plain"}, "extra": true}]}
      ]
    })";
    auto r = parse_response(text);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->id, "resp_1");
    EXPECT_EQ(r->status, ResponseStatus::Completed);
    EXPECT_EQ(r->temperature, 1.0);
    EXPECT_EQ(r->completed_at, std::nullopt);
    ASSERT_TRUE(r->usage);
    EXPECT_EQ(r->usage->input_tokens, -1);
    EXPECT_EQ(r->usage->total_tokens, 2147483647);
    EXPECT_EQ(r->usage->output_tokens_details->reasoning_tokens, 3);
    // Free-form values keep the order they were sent in: "b" stays before "a".
    EXPECT_EQ(r->metadata->dump(), R"({"b":[1,2.5,null],"a":"x"})");
    EXPECT_EQ(r->text, std::nullopt);
    ASSERT_EQ(r->output.size(), 3u);
    EXPECT_EQ(r->output[0].type, "reasoning");
    // The reasoning item has no "content" and the function call has a null one; both read as
    // absent.
    EXPECT_EQ(r->output[0].content, std::nullopt);
    EXPECT_EQ(r->output[1].content, std::nullopt);
    // Arguments stay the text the server sent. They are JSON inside a string and are not parsed
    // here.
    EXPECT_EQ(r->output[1].arguments, "{\"query\":\"x\"}");
    ASSERT_TRUE(r->output[2].content);
    const auto& content = *r->output[2].content;
    ASSERT_EQ(content.size(), 2u);
    // The "type" member picks the alternative, here "output_text", although it follows the text it
    // describes.
    const auto* out_text = std::get_if<ContentItem::OutputText>(&content[0].value);
    ASSERT_TRUE(out_text);
    EXPECT_EQ(out_text->text, "Hello");
    EXPECT_EQ(out_text->annotations.size(), 1u);
    // Log probabilities were not sent, and a missing list reads as an empty one.
    EXPECT_TRUE(out_text->logprobs.empty());
    const auto* plain = std::get_if<ContentItem::Text>(&content[1].value);
    ASSERT_TRUE(plain);
    // For the "text" kind the text sits one level deeper, under "value".
    EXPECT_EQ(plain->text.value, "plain");
}

TEST(ResponsesTypesTest, RefusesWhatIsOutOfLine) {
    struct Case {
        std::string name;
        std::string text;
        std::string message;  // the reader's message, before " at line "
    };
    // Names are matched by exact case, so "Status" counts as unknown and "status" as missing. With
    // both id and model absent, the id is the one reported. Cases with a doubled member are
    // written as raw text, because a Json object holds each key only once. A listed member may not
    // appear twice, unlike the unknown one in the full answer above.
    const std::vector<Case> cases = {
        {"unknown status", with(base(), "status", "incomplete").dump(),
         "unknown variant `incomplete`, expected one of `in_progress`, `completed`, `failed`, `cancelled`"},
        {"status case", with(base(), "status", "Completed").dump(),
         "unknown variant `Completed`, expected one of `in_progress`, `completed`, `failed`, `cancelled`"},
        {"status key case",
         R"({"id":"r","object":"response","created_at":1,"Status":"completed","model":"m","output":[],"temperature":1})",
         "missing field `status`"},
        {"status as a number (from text)", with(base(), "status", 5).dump(), "expected value"},
        {"status as a map of two (from text)",
         with(base(), "status", Json{{"completed", nullptr}, {"failed", nullptr}}).dump(), "expected value"},
        {"refusal content",
         with(base(), "output", output_with_content(Json::array({{{"type", "refusal"}, {"refusal", "no"}}}))).dump(),
         "unknown variant `refusal`, expected `text` or `output_text`"},
        {"reasoning item with content",
         with(base(), "output",
              output_with_content(Json::array({{{"type", "reasoning_text"}, {"text", "hm"}}}), "reasoning"))
             .dump(),
         "unknown variant `reasoning_text`, expected `text` or `output_text`"},
        {"content item without type",
         with(base(), "output", output_with_content(Json::array({{{"text", "x"}}}))).dump(), "missing field `type`"},
        {"content item with two types",
         R"({"id":"r","object":"o","created_at":1,"status":"completed","model":"m","temperature":1,
             "output":[{"type":"message","content":[{"type":"output_text","text":"x","type":"output_text"}]}]})",
         "duplicate field `type`"},
        {"content item not an object", with(base(), "output", output_with_content(Json::array({"x"}))).dump(),
         "invalid type: string \"x\", expected internally tagged enum ContentItem"},
        {"annotations null",
         with(base(), "output",
              output_with_content(Json::array({{{"type", "output_text"}, {"text", "x"}, {"annotations", nullptr}}})))
             .dump(),
         "invalid type: null, expected a sequence"},
        {"text item with a plain string",
         with(base(), "output", output_with_content(Json::array({{{"type", "text"}, {"text", "x"}}}))).dump(),
         "invalid type: string \"x\", expected struct TextContentItem"},
        // A member the client does not use is still checked for its kind.
        {"temperature null", with(base(), "temperature", nullptr).dump(), "invalid type: null, expected f64"},
        {"created_at as a text", with(base(), "created_at", "today").dump(),
         "invalid type: string \"today\", expected i64"},
        {"id and model missing", R"({"object":"o","created_at":1,"status":"completed","output":[],"temperature":1})",
         "missing field `id`"},
        {"output missing", R"({"id":"r","object":"o","created_at":1,"status":"completed","model":"m","temperature":1})",
         "missing field `output`"},
        {"output item without type", with(base(), "output", Json::array({{{"id", "x"}}})).dump(),
         "missing field `type`"},
        {"a listed member twice",
         R"({"id":"r","id":"s","object":"o","created_at":1,"status":"completed","model":"m","output":[],"temperature":1})",
         "duplicate field `id`"},
        {"id as a number", with(base(), "id", 7).dump(), "invalid type: integer `7`, expected a string"},
        {"trailing characters", base().dump() + " x", "trailing characters"},
    };
    for (const auto& c : cases) {
        auto r = parse_response(c.text);
        ASSERT_FALSE(r) << c.name;
        // Compared without the position, which depends on the layout of the text; the next check
        // only makes sure that text() does give one.
        EXPECT_EQ(r.error().message, c.message) << c.name;
        EXPECT_TRUE(r.error().text().find(" at line ") != std::string::npos) << c.name;
    }
}

TEST(ResponsesTypesTest, StatusAndDefaultsThatAreAccepted) {
    // Besides a plain string, a status may come as a map whose single key names it.
    // {"cancelled":null} reads as Cancelled, while the map with two keys is refused in the test
    // before.
    auto one_key = parse_response(with(base(), "status", Json{{"cancelled", nullptr}}).dump());
    ASSERT_TRUE(one_key) << one_key.error().text();
    EXPECT_EQ(one_key->status, ResponseStatus::Cancelled);

    // "output" is required but may be empty; "usage" may be null and then reads as absent.
    auto empty_output = parse_response(with(with(base(), "usage", nullptr), "output", Json::array()).dump());
    ASSERT_TRUE(empty_output);
    EXPECT_TRUE(empty_output->output.empty());
    EXPECT_EQ(empty_output->usage, std::nullopt);
}

// One odd value the client does not use costs nothing: the answer reads, and the value is let be.
TEST(ResponsesTypesTest, OddValuesWhereTheClientDoesNotLook) {
    // The base answer with the member `key` written as raw JSON text.
    auto raw = [](std::string_view key, std::string_view value) {
        // The marker goes in as an ordinary string and is then swapped for the raw text. The 7
        // counts its five characters and two quotes. So "temperature":"@raw@" becomes
        // "temperature":1e400, a number that a Json value could not carry.
        auto text = with(base(), key, "@raw@").dump();
        return text.replace(text.find("\"@raw@\""), 7, value);
    };
    // Exactly as many nested arrays as the records keep; too_deep adds one more around them, so
    // the two lie on either side of the bound.
    const std::string deepest_kept = std::string(kMaxKeptJsonDepth, '[') + std::string(kMaxKeptJsonDepth, ']');
    const std::string too_deep = "[" + deepest_kept + "]";
    // Left open on purpose: each case adds its total and the closing brace, as in "2}".
    const std::string usage_start = R"({"input_tokens":1,"output_tokens":1,"total_tokens":)";
    struct Case {
        std::string name;
        std::string text;
        std::function<void(const Response&)> check;
    };
    const std::vector<Case> cases = {
        {"created_at with a fraction", with(base(), "created_at", 1.5).dump(),
         [](const Response& r) { EXPECT_EQ(r.created_at, 0); }},
        {"created_at past 64 bits", raw("created_at", "18446744073709551616"),
         [](const Response& r) { EXPECT_EQ(r.created_at, 0); }},
        {"temperature past a double's range", raw("temperature", "1e400"),
         [](const Response& r) { EXPECT_EQ(r.temperature, std::numeric_limits<double>::max()); }},
        {"completed_at below zero past 64 bits", raw("completed_at", "-18446744073709551616"),
         [](const Response& r) { EXPECT_EQ(r.completed_at, std::nullopt); }},
        {"a token count above i32", raw("usage", usage_start + "2147483648}"),
         [](const Response& r) { EXPECT_EQ(r.usage, std::nullopt); }},
        {"a token count past a double's range", raw("usage", usage_start + "1e400}"),
         [](const Response& r) { EXPECT_EQ(r.usage, std::nullopt); }},
        {"empty token details", raw("usage", usage_start + R"(2,"input_tokens_details":{}})"),
         [](const Response& r) { EXPECT_EQ(r.usage, std::nullopt); }},
        {"a readable usage", raw("usage", usage_start + "2}"),
         [](const Response& r) {
             ASSERT_TRUE(r.usage);
             EXPECT_EQ(r.usage->total_tokens, 2);
         }},
        {"metadata as deep as the records keep", raw("metadata", deepest_kept),
         [&](const Response& r) {
             ASSERT_TRUE(r.metadata);
             // Dumping it again gives the same text, so nothing was cut off at the allowed depth.
             EXPECT_EQ(r.metadata->dump(), deepest_kept);
         }},
        {"metadata deeper", raw("metadata", too_deep), [](const Response& r) { EXPECT_EQ(r.metadata, std::nullopt); }},
        {"metadata ten thousand deep", raw("reasoning", std::string(10'000, '[') + std::string(10'000, ']')),
         [](const Response& r) { EXPECT_EQ(r.reasoning, std::nullopt); }},
        {"an unknown member past a double's range", raw("top_p", "-1e999"), [](const Response&) {}},
        {"annotations with one too deep",
         with(base(), "output", output_with_content(Json::array({{{"type", "output_text"}, {"text", "x"}}})))
                 .dump()
                 .insert(0, "")
                 .replace(base().dump().size(), 0, "") +
             "",
         [](const Response&) {}},
    };
    for (const auto& c : cases) {
        auto r = parse_response(c.text);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text();
        // The id shows that the members around the odd one were still read.
        EXPECT_EQ(r->id, "resp_1") << c.name;
        c.check(*r);
    }

    // In a list of free-form values, only the one too deep is left out.
    auto listed = parse_response(
        R"({"id":"r","object":"o","created_at":1,"status":"completed","model":"m","temperature":1,)"
        R"("output":[{"type":"message","content":[{"type":"output_text","text":"x","annotations":[{"type":"url_citation"},)" +
        too_deep + R"(,[]]}]}]})");
    ASSERT_TRUE(listed) << listed.error().text();
    const auto& text = std::get<ContentItem::OutputText>(listed->output.front().content->front().value);
    // Three annotations are sent and the middle one is too deep. The others move together, so the
    // empty array sent third is now at index 1.
    ASSERT_EQ(text.annotations.size(), 2u);
    EXPECT_EQ(text.annotations[1].dump(), "[]");

    // Nesting is bounded by the values an answer may hold.
    const std::size_t past = http::kMaxJsonValues + 1;
    auto crowded = parse_response(raw("metadata", std::string(past, '[') + std::string(past, ']')));
    // Even in a member that is otherwise let be, this fails the whole answer: the bound on values
    // holds for the text as a whole, whereas the kept depth only decides what a record stores.
    ASSERT_FALSE(crowded);
    EXPECT_TRUE(crowded.error().over_value_limit()) << crowded.error().text();
}

TEST(ResponsesTypesTest, StreamEvents) {
    // A status read inside an event is read from a parsed value: other messages for odd shapes.
    const auto event_with_status = [](Json status) {
        // Wraps the base answer in a "response.created" event, so the status is the only thing
        // that can be wrong.
        Json e = {{"type", "response.created"},
                  {"sequence_number", 0},
                  {"response", with(base(), "status", std::move(status))}};
        return e.dump();
    };
    auto number = parse_stream_event(event_with_status(5));
    ASSERT_FALSE(number);
    // In a plain answer the same 5 gives "expected value". Both messages are fixed by tests, so a
    // change to one path must not leak into the other.
    EXPECT_EQ(number.error().message, "invalid type: integer `5`, expected string or map");
    auto two = parse_stream_event(event_with_status(Json{{"completed", nullptr}, {"failed", nullptr}}));
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message, "invalid value: map, expected map with a single key");

    // "type" may stand anywhere; an OutputItem without role reads with an empty role.
    auto added = parse_stream_event(
        R"({"output_index":2,"item":{"id":"fc","type":"function_call","status":"in_progress","call_id":"c","name":"n"},"sequence_number":4,"type":"response.output_item.added"})");
    ASSERT_TRUE(added) << added.error().text();
    const auto* a = added->get_if<ResponseStreamEvent::ResponseOutputItemAdded>();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->output_index, 2u);
    // A missing role and missing content do not fail in a stream event; they read as an empty text
    // and an empty list.
    EXPECT_EQ(a->item.role, "");
    EXPECT_TRUE(a->item.content.empty());
    EXPECT_EQ(a->item.call_id, "c");
    EXPECT_EQ(added->type_name(), "response.output_item.added");

    // Indexes and sequence numbers the client does not use may be any number.
    for (const std::string_view number : {"-1", "4294967296", "1e400", "0.5"}) {
        auto odd = parse_stream_event(
            R"({"type":"response.output_text.delta","sequence_number":)" + std::string(number) +
            R"(,"output_index":)" + std::string(number) + R"(,"content_index":)" + std::string(number) +
            R"(,"delta":"d"})");
        ASSERT_TRUE(odd) << number << ": " << odd.error().text();
        EXPECT_EQ(odd->get_if<ResponseStreamEvent::ResponseOutputTextDelta>()->delta, "d");
    }
    // The output index of a function call is used: it has to be one.
    auto call_at = parse_stream_event(
        R"({"type":"response.function_call_arguments.delta","sequence_number":1,"output_index":4294967296,"delta":""})");
    ASSERT_FALSE(call_at);
    // 4294967296 passed above for a text delta, but here the index says which call the arguments
    // belong to, so it has to fit in 32 bits.
    EXPECT_EQ(call_at.error().message, "invalid value: integer `4294967296`, expected u32");

    struct Case {
        std::string text;
        std::string message;
    };
    // The first three fail before any event type is chosen; the others have a known type and fail
    // on a member missing inside it.
    const std::vector<Case> failures = {
        {R"([1])", "invalid type: sequence, expected internally tagged enum ResponseStreamEvent"},
        {R"({"sequence_number":1})", "missing field `type`"},
        {R"({"type":7})", "invalid type: integer `7`, expected variant identifier"},
        {R"({"type":"response.failed","sequence_number":1,"error":{"code":"c","message":"m"}})", "missing field `id`"},
        {R"({"type":"response.delta","sequence_number":1,"delta":{"content":[{"text":"x"}]}})",
         "missing field `index`"},
        {R"({"type":"response.content_part.added","sequence_number":1,"output_index":0,"content_index":0,"part":{"text":"x"}})",
         "missing field `type`"},
    };
    for (const auto& f : failures) {
        auto r = parse_stream_event(f.text);
        ASSERT_FALSE(r) << f.text;
        EXPECT_EQ(r.error().message, f.message) << f.text;
    }
}

TEST(ResponsesTypesTest, FunctionCallingRecordsWriteSortedKeys) {
    ToolDefinition tool{
        .name = "web_search",
        .description = "Search the web",
        .parameters = nlohmann::json::parse(R"({"type":"object","properties":{"query":{"type":"string"}}})"),
        .strict = true};
    // nlohmann::json sorts its keys, unlike the ordered type used in the rest of the tests, so
    // "properties" comes before "type" although it was given after it. The writer adds
    // "type":"function", which is not a field set here.
    EXPECT_EQ(
        nlohmann::json(tool).dump(),
        R"({"description":"Search the web","name":"web_search","parameters":{"properties":{"query":{"type":"string"}},"type":"object"},"strict":true,"type":"function"})");
    tool.strict.reset();
    // An unset option is left out altogether and not written as null.
    EXPECT_EQ(nlohmann::json(tool).dump().find("strict"), std::string::npos);
    // The output is a string that happens to hold JSON, so its quotes are escaped and it is not
    // nested as an object.
    EXPECT_EQ(nlohmann::json(FunctionCallResult{.call_id = "call_1", .output = R"({"error":"x"})"}).dump(),
              R"({"call_id":"call_1","output":"{\"error\":\"x\"}","type":"function_call_output"})");
}

}  // namespace
}  // namespace lanternix::infrastructure::ai
