// Reading the Responses-API records: what is required, optional or defaulted, and the messages.

#include <gtest/gtest.h>

#include "infrastructure/ai/types.hpp"

namespace lanternix::infrastructure::ai {
namespace {

using Json = nlohmann::ordered_json;

Json base() {
    return Json::parse(R"({"id":"resp_1","object":"response","created_at":1741476542,"status":"completed",
        "model":"gpt-4o","output":[],"temperature":0.7})");
}

Json with(Json j, std::string_view key, Json value) {
    j[std::string(key)] = std::move(value);
    return j;
}

Json output_with_content(Json content, std::string_view type = "message") {
    return Json::array({{{"id", "msg_1"}, {"type", type}, {"role", "assistant"}, {"content", std::move(content)}}});
}

TEST(ResponsesTypesTest, ReadsAFullAnswer) {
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
    EXPECT_EQ(r->metadata->dump(), R"({"b":[1,2.5,null],"a":"x"})");
    EXPECT_EQ(r->text, std::nullopt);
    ASSERT_EQ(r->output.size(), 3u);
    EXPECT_EQ(r->output[0].type, "reasoning");
    EXPECT_EQ(r->output[0].content, std::nullopt);
    EXPECT_EQ(r->output[1].content, std::nullopt);
    EXPECT_EQ(r->output[1].arguments, "{\"query\":\"x\"}");
    ASSERT_TRUE(r->output[2].content);
    const auto& content = *r->output[2].content;
    ASSERT_EQ(content.size(), 2u);
    const auto* out_text = std::get_if<ContentItem::OutputText>(&content[0].value);
    ASSERT_TRUE(out_text);
    EXPECT_EQ(out_text->text, "Hello");
    EXPECT_EQ(out_text->annotations.size(), 1u);
    EXPECT_TRUE(out_text->logprobs.empty());
    const auto* plain = std::get_if<ContentItem::Text>(&content[1].value);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text.value, "plain");
}

TEST(ResponsesTypesTest, RefusesWhatIsOutOfLine) {
    struct Case {
        std::string name;
        std::string text;
        std::string message;  // the reader's message, before " at line "
    };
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
        {"temperature null", with(base(), "temperature", nullptr).dump(), "invalid type: null, expected f64"},
        {"created_at with a fraction",
         R"({"id":"r","object":"o","created_at":1.5,"status":"completed","model":"m","output":[],"temperature":1})",
         "invalid type: floating point `1.5`, expected i64"},
        {"empty token details",
         with(base(), "usage",
              Json{{"input_tokens", 1},
                   {"output_tokens", 1},
                   {"total_tokens", 2},
                   {"input_tokens_details", Json::object()}})
             .dump(),
         "missing field `cached_tokens`"},
        {"token count above i32",
         with(base(), "usage", Json{{"input_tokens", 2147483648u}, {"output_tokens", 1}, {"total_tokens", 2}}).dump(),
         "invalid value: integer `2147483648`, expected i32"},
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
        EXPECT_EQ(r.error().message, c.message) << c.name;
        EXPECT_TRUE(r.error().text().find(" at line ") != std::string::npos) << c.name;
    }
}

TEST(ResponsesTypesTest, StatusAndDefaultsThatAreAccepted) {
    auto one_key = parse_response(with(base(), "status", Json{{"cancelled", nullptr}}).dump());
    ASSERT_TRUE(one_key) << one_key.error().text();
    EXPECT_EQ(one_key->status, ResponseStatus::Cancelled);

    auto empty_output = parse_response(with(with(base(), "usage", nullptr), "output", Json::array()).dump());
    ASSERT_TRUE(empty_output);
    EXPECT_TRUE(empty_output->output.empty());
    EXPECT_EQ(empty_output->usage, std::nullopt);
}

TEST(ResponsesTypesTest, NestingLimit) {
    // The response object is the first level, so metadata holding n arrays reaches n + 1 levels.
    auto nested = [](std::size_t arrays) {
        auto j = base().dump();
        j.pop_back();
        return j + ",\"metadata\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    EXPECT_TRUE(parse_response(nested(126)));
    auto deep = parse_response(nested(127));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(ResponsesTypesTest, StreamEvents) {
    // A status read inside an event is read from a parsed value: other messages for odd shapes.
    const auto event_with_status = [](Json status) {
        Json e = {{"type", "response.created"},
                  {"sequence_number", 0},
                  {"response", with(base(), "status", std::move(status))}};
        return e.dump();
    };
    auto number = parse_stream_event(event_with_status(5));
    ASSERT_FALSE(number);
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
    EXPECT_EQ(a->item.role, "");
    EXPECT_TRUE(a->item.content.empty());
    EXPECT_EQ(a->item.call_id, "c");
    EXPECT_EQ(added->type_name(), "response.output_item.added");

    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> failures = {
        {R"([1])", "invalid type: sequence, expected internally tagged enum ResponseStreamEvent"},
        {R"({"sequence_number":1})", "missing field `type`"},
        {R"({"type":7})", "invalid type: integer `7`, expected variant identifier"},
        {R"({"type":"response.failed","sequence_number":1,"error":{"code":"c","message":"m"}})", "missing field `id`"},
        {R"({"type":"response.output_text.delta","sequence_number":-1,"output_index":0,"content_index":0,"delta":""})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"type":"response.output_text.delta","sequence_number":4294967296,"output_index":0,"content_index":0,"delta":""})",
         "invalid value: integer `4294967296`, expected u32"},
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
    EXPECT_EQ(
        nlohmann::json(tool).dump(),
        R"({"description":"Search the web","name":"web_search","parameters":{"properties":{"query":{"type":"string"}},"type":"object"},"strict":true,"type":"function"})");
    tool.strict.reset();
    EXPECT_EQ(nlohmann::json(tool).dump().find("strict"), std::string::npos);
    EXPECT_EQ(nlohmann::json(FunctionCallResult{.call_id = "call_1", .output = R"({"error":"x"})"}).dump(),
              R"({"call_id":"call_1","output":"{\"error\":\"x\"}","type":"function_call_output"})");
}

}  // namespace
}  // namespace lanternix::infrastructure::ai
