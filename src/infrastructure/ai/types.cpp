/*
 * Turns JSON text into typed responses and stream events, and builds tool records and writes them
 * as JSON. Parsing has two stages: `parse_model_json` makes a tree of `Value`, then the
 * `read_json` overloads and their helpers take members out of it through `ObjectReader` chains. A
 * reader returns an empty optional on success, so `if (auto e = ...)` is the failure path. A
 * stream event is chosen by its "type" tag, whose position in `kEventTags` selects both the reader
 * and, on the way back, the name.
 */
#include "infrastructure/ai/types.hpp"

#include <array>

#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "infrastructure/ai/model_json.hpp"

namespace lanternix::infrastructure::ai {
namespace {

using json::Error;
using json::ObjectReader;
using json::read_json;
using json::Value;

// Paired by position with `kStatusValues`: an index found in one list is used in the other, in
// both directions, so the two must keep the same order.
constexpr std::array<std::string_view, 4> kStatusNames = {"in_progress", "completed", "failed", "cancelled"};
constexpr std::array<ResponseStatus, 4> kStatusValues = {ResponseStatus::InProgress, ResponseStatus::Completed,
                                                         ResponseStatus::Failed, ResponseStatus::Cancelled};

// `read_json` for `ContentItem` branches on the position: 0 is "text", 1 is "output_text".
constexpr std::array<std::string_view, 2> kContentItemTags = {"text", "output_text"};

// The order matters in three places: the position found by `read_tag` is the case number in
// `read_event_body`, and `type_name` indexes this list with the position of the variant's active
// alternative. A new event has to take the same position in the list, the switch and the variant.
constexpr std::array<std::string_view, 14> kEventTags = {
    "response.created",
    "response.in_progress",
    "response.output_item.added",
    "response.output_item.done",
    "response.content_part.added",
    "response.content_part.done",
    "response.output_text.delta",
    "response.output_text.done",
    "response.function_call_arguments.delta",
    "response.function_call_arguments.done",
    "response.delta",
    "response.completed",
    "response.failed",
    "done",
};

// "`a`" / "`a` or `b`" / "one of `a`, `b`, `c`".
template <std::size_t N>
std::string expected_names(const std::array<std::string_view, N>& names) {
    if constexpr (N == 1) {
        return fmt::format("`{}`", names[0]);
    } else if constexpr (N == 2) {
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    } else {
        std::string out = "one of ";
        for (std::size_t i = 0; i < N; ++i) {
            if (i) out += ", ";
            out += fmt::format("`{}`", names[i]);
        }
        return out;
    }
}

// The number of names shapes the end of the message: for the two content item tags it reads
// "expected `text` or `output_text`", for the statuses "expected one of `in_progress`,
// `completed`, `failed`, `cancelled`".
template <std::size_t N>
Error unknown_variant(const Value& at, std::string_view met, const std::array<std::string_view, N>& names) {
    return json::custom_error(
        at, fmt::format("unknown variant {}, expected {}", common::quoted_excerpt(met, "`"), expected_names(names)));
}

// The match is exact, case included, so "Completed" is not found among the statuses.
template <std::size_t N>
std::optional<std::size_t> find_name(const std::array<std::string_view, N>& names, std::string_view s) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == s) return i;
    }
    return std::nullopt;
}

// Finds the "type" tag of an internally tagged record, wherever it stands among the keys.
template <std::size_t N>
std::optional<Error> read_tag(const Value& v, std::string_view enum_name, const std::array<std::string_view, N>& names,
                              std::size_t& index) {
    if (!v.is_object()) return json::invalid_type(v, fmt::format("internally tagged enum {}", enum_name));
    bool found = false;
    // The loop goes on after a match so that a second "type" is reported instead of one of the two
    // silently winning. In that case `index` already holds the first tag, so callers may use it
    // only when no error is returned.
    for (const auto& [key, member] : v.members) {
        if (key != "type") continue;
        if (found) return json::custom_error(member, "duplicate field `type`");
        if (!member.is_string()) return json::invalid_type(member, "variant identifier");
        const auto i = find_name(names, member.string);
        if (!i) return unknown_variant(member, member.string, names);
        index = *i;
        found = true;
    }
    if (!found) return json::custom_error(v, "missing field `type`");
    return std::nullopt;
}

// ------------------------------------------------------------------- members the client does not use

// The token usage is only logged: a usage block that does not read is left out.
ObjectReader::FieldFn usage_if_readable(std::optional<Usage>& out) {
    // Cleared here too, so that `out` is empty even if the returned function is never called.
    out.reset();
    // The function keeps a reference to `out`, which must therefore live until the reader chain
    // has finished.
    return [&out](const Value& v) -> std::optional<Error> {
        out.reset();
        if (v.is_null()) return std::nullopt;
        Usage usage;
        // No error means success here. Reading into a local first keeps a half-filled block out of
        // `out`, and the error itself is dropped so that the rest of the response still reads.
        if (!read_json(v, usage)) out = std::move(usage);
        return std::nullopt;
    };
}

// Selects only the error wording for a status of the wrong shape; what is accepted does not depend
// on it. The stream events pass `Value` for their nested response, while `parse_response` and the
// `read_json` overloads pass `Text`.
enum class StatusSource { Text, Value };

// Accepts two spellings of a status: the plain string "completed", or an object with that name as
// its single key and null as the value, {"completed": null}.
std::optional<Error> read_status(const Value& v, ResponseStatus& out, StatusSource source) {
    auto by_name = [&](const Value& at, std::string_view name) -> std::optional<Error> {
        const auto i = find_name(kStatusNames, name);
        if (!i) return unknown_variant(at, name, kStatusNames);
        out = kStatusValues[*i];
        return std::nullopt;
    };
    if (v.is_string()) return by_name(v, v.string);
    if (v.is_object() && v.members.size() == 1) {
        const auto& [key, value] = v.members.front();
        // The key is checked before its value, so {"paused": 1} is reported as an unknown variant,
        // while {"failed": 1} is reported for its value. In the second case `out` has already been
        // set.
        if (auto e = by_name(value, key)) return e;
        if (!value.is_null()) return json::invalid_type(value, "unit variant");
        return std::nullopt;
    }
    if (source == StatusSource::Text) return json::custom_error(v, "expected value");
    // Reached by an object with no key or with several, since one with a single key was handled
    // above.
    if (v.is_object()) return json::invalid_value(v, "map with a single key");
    return json::invalid_type(v, "string or map");
}

// Common reader for a response that stands alone and one nested in a stream event. The status goes
// through a lambda because `source` has to be carried down to `read_status`, which a plain member
// read could not do. Clearing `completed_at` first keeps a value from an earlier read into the
// same object from surviving.
std::optional<Error> read_response(const Value& v, Response& out, StatusSource source) {
    out.completed_at.reset();
    return ObjectReader(v, "Response")
        .required("id", out.id)
        .required("object", out.object)
        .unused("created_at", out.created_at)
        .field("status", true, [&out, source](const Value& s) { return read_status(s, out.status, source); })
        .required("model", out.model)
        .required("output", out.output)
        .unused("temperature", out.temperature)
        .optional("conversation_id", out.conversation_id)
        .optional("prompt_id", out.prompt_id)
        .optional("output_text", out.output_text)
        .unused_optional("completed_at", out.completed_at)
        .unused_field("usage", false, usage_if_readable(out.usage))
        .unused_optional("metadata", out.metadata)
        .unused_optional("text", out.text)
        .unused_optional("reasoning", out.reasoning)
        .optional("safety_identifier", out.safety_identifier)
        .finish();
}

// Serves the created, in-progress and completed events, which share the members read here; `name`
// is the record name handed to `ObjectReader`. The nested response is read with
// `StatusSource::Value`, which is why it does not go through the `read_json` overload for
// `Response`.
template <class Event>
std::optional<Error> read_whole_response_event(const Value& v, std::string_view name, Event& out) {
    return ObjectReader(v, name)
        .unused("sequence_number", out.sequence_number)
        .field("response", true, [&out](const Value& r) { return read_response(r, out.response, StatusSource::Value); })
        .finish();
}

// Serves the added and done events of an output item. The item and its index are both required, so
// an event lacking either is an error.
template <class Event>
std::optional<Error> read_output_item_event(const Value& v, std::string_view name, Event& out) {
    return ObjectReader(v, name)
        .unused("sequence_number", out.sequence_number)
        .required("output_index", out.output_index)
        .required("item", out.item)
        .finish();
}

// Serves the added and done events of a content part. In contrast to the output item events,
// `output_index` is read as an unused member here, and only "part" is required.
template <class Event>
std::optional<Error> read_content_part_event(const Value& v, std::string_view name, Event& out) {
    return ObjectReader(v, name)
        .unused("sequence_number", out.sequence_number)
        .unused("output_index", out.output_index)
        .unused("content_index", out.content_index)
        .required("part", out.part)
        .finish();
}

// Reads into a fresh `T` and moves it into `out` only on success, so a failed read leaves the
// event as it was. `reader` is a plain function pointer: the lambdas passed to it cannot capture
// anything, and callers have to name `T` because it cannot be deduced from a lambda.
template <class T>
std::optional<Error> read_variant(const Value& v, ResponseStreamEvent& out,
                                  std::optional<Error> (*reader)(const Value&, T&)) {
    T value{};
    if (auto e = reader(v, value)) return e;
    out.value = std::move(value);
    return std::nullopt;
}

using E = ResponseStreamEvent;

// Each case number is a position in `kEventTags`. For example, "response.output_text.delta" stands
// at position 6, so case 6 reads a `ResponseOutputTextDelta`; `type_name` gives the same string
// back only if that alternative is also number 6 in the variant.
std::optional<Error> read_event_body(const Value& v, std::size_t tag, E& out) {
    switch (tag) {
        case 0:
            return read_variant<E::ResponseCreated>(v, out, [](const Value& x, E::ResponseCreated& o) {
                return read_whole_response_event(x, "ResponseCreated", o);
            });
        case 1:
            return read_variant<E::ResponseInProgress>(v, out, [](const Value& x, E::ResponseInProgress& o) {
                return read_whole_response_event(x, "ResponseInProgress", o);
            });
        case 2:
            return read_variant<E::ResponseOutputItemAdded>(v, out, [](const Value& x, E::ResponseOutputItemAdded& o) {
                return read_output_item_event(x, "ResponseOutputItemAdded", o);
            });
        case 3:
            return read_variant<E::ResponseOutputItemDone>(v, out, [](const Value& x, E::ResponseOutputItemDone& o) {
                return read_output_item_event(x, "ResponseOutputItemDone", o);
            });
        case 4:
            return read_variant<E::ResponseContentPartAdded>(
                v, out, [](const Value& x, E::ResponseContentPartAdded& o) {
                    return read_content_part_event(x, "ResponseContentPartAdded", o);
                });
        case 5:
            return read_variant<E::ResponseContentPartDone>(v, out, [](const Value& x, E::ResponseContentPartDone& o) {
                return read_content_part_event(x, "ResponseContentPartDone", o);
            });
        case 6:
            return read_variant<E::ResponseOutputTextDelta>(v, out, [](const Value& x, E::ResponseOutputTextDelta& o) {
                return ObjectReader(x, "ResponseOutputTextDelta")
                    .unused("sequence_number", o.sequence_number)
                    .unused("output_index", o.output_index)
                    .unused("content_index", o.content_index)
                    .required("delta", o.delta)
                    .finish();
            });
        case 7:
            return read_variant<E::ResponseOutputTextDone>(v, out, [](const Value& x, E::ResponseOutputTextDone& o) {
                return ObjectReader(x, "ResponseOutputTextDone")
                    .unused("sequence_number", o.sequence_number)
                    .unused("output_index", o.output_index)
                    .unused("content_index", o.content_index)
                    .required("text", o.text)
                    .finish();
            });
        // Both events for function call arguments require `output_index`, whereas the two text
        // events above read it as unused.
        case 8:
            return read_variant<E::ResponseFunctionCallArgumentsDelta>(
                v, out, [](const Value& x, E::ResponseFunctionCallArgumentsDelta& o) {
                    return ObjectReader(x, "ResponseFunctionCallArgumentsDelta")
                        .unused("sequence_number", o.sequence_number)
                        .required("output_index", o.output_index)
                        .required("delta", o.delta)
                        .finish();
                });
        case 9:
            return read_variant<E::ResponseFunctionCallArgumentsDone>(
                v, out, [](const Value& x, E::ResponseFunctionCallArgumentsDone& o) {
                    return ObjectReader(x, "ResponseFunctionCallArgumentsDone")
                        .unused("sequence_number", o.sequence_number)
                        .required("output_index", o.output_index)
                        .required("arguments", o.arguments)
                        .finish();
                });
        case 10:
            return read_variant<E::ResponseDelta>(v, out, [](const Value& x, E::ResponseDelta& o) {
                return ObjectReader(x, "ResponseDelta")
                    .unused("sequence_number", o.sequence_number)
                    .required("delta", o.delta)
                    .finish();
            });
        case 11:
            return read_variant<E::ResponseCompleted>(v, out, [](const Value& x, E::ResponseCompleted& o) {
                return read_whole_response_event(x, "ResponseCompleted", o);
            });
        // This event requires an error record and reads no response, so it cannot share
        // `read_whole_response_event` with the completed event.
        case 12:
            return read_variant<E::ResponseFailed>(v, out, [](const Value& x, E::ResponseFailed& o) {
                return ObjectReader(x, "ResponseFailed")
                    .unused("sequence_number", o.sequence_number)
                    .required("error", o.error)
                    .finish();
            });
        // Only tag 13 gets here, because `read_tag` lets through just the 14 listed names. A name
        // added to the list without its own case would also end up as `Done`, with no error.
        default:
            // "done" carries nothing; whatever else the object holds is skipped.
            out.value = E::Done{};
            return std::nullopt;
    }
}

}  // namespace

// The reverse of the lookup in `read_status`, over the same two lists. "unknown" is left for a
// value that is not among the four listed. The view points at a string literal, so it stays valid.
std::string_view to_string(ResponseStatus status) {
    for (std::size_t i = 0; i < kStatusValues.size(); ++i) {
        if (kStatusValues[i] == status) return kStatusNames[i];
    }
    return "unknown";
}

// Relies on the variant's alternatives standing in the order of `kEventTags`. The view refers to a
// literal and may outlive the event.
std::string_view ResponseStreamEvent::type_name() const { return kEventTags[value.index()]; }

// The choice is made at compile time for each alternative: one with a `sequence_number` member
// gives, say, "response.delta (sequence_number 7)", one without it just its type name.
std::string ResponseStreamEvent::debug() const {
    return std::visit(
        [this](const auto& e) -> std::string {
            if constexpr (requires { e.sequence_number; }) {
                return fmt::format("{} (sequence_number {})", type_name(), e.sequence_number);
            } else {
                return std::string(type_name());
            }
        },
        value);
}

// Broken JSON and well-formed JSON of the wrong shape come back the same way, as a `json::Error`;
// the first is passed on from `parse_model_json`, the second comes from `read_response`. A partly
// filled response is never returned.
std::expected<Response, json::Error> parse_response(std::string_view text) {
    auto parsed = parse_model_json(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    Response out;
    if (auto e = read_response(*parsed, out, StatusSource::Text)) return std::unexpected(std::move(*e));
    return out;
}

// Expects one whole event as a JSON object with its "type" inside. This holds for the closing
// event too: {"type": "done"} reads as `Done`, while the JSON string "done" is refused by
// `read_tag` because it is not an object.
std::expected<ResponseStreamEvent, json::Error> parse_stream_event(std::string_view data) {
    auto parsed = parse_model_json(data);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    ResponseStreamEvent out;
    if (auto e = read_json(*parsed, out)) return std::unexpected(std::move(*e));
    return out;
}

std::optional<Error> read_json(const Value& v, ResponseStatus& out) { return read_status(v, out, StatusSource::Text); }

std::optional<Error> read_json(const Value& v, TextContentItem& out) {
    return ObjectReader(v, "TextContentItem").required("value", out.value).finish();
}

// Goes over the same object twice, first for the tag and then for the members of the variant it
// names. The result is moved into `out` only after the second pass succeeds, so an error leaves
// the earlier value in place.
std::optional<Error> read_json(const Value& v, ContentItem& out) {
    std::size_t tag = 0;
    if (auto e = read_tag(v, "ContentItem", kContentItemTags, tag)) return e;
    // The other branch can only be "output_text", as `read_tag` has refused every other name. A
    // third tag would need a branch of its own.
    if (tag == 0) {
        ContentItem::Text text;
        if (auto e = ObjectReader(v, "Text").required("text", text.text).finish()) return e;
        out.value = std::move(text);
    } else {
        ContentItem::OutputText text;
        if (auto e = ObjectReader(v, "OutputText")
                         .required("text", text.text)
                         .unused_optional("annotations", text.annotations)
                         .unused_optional("logprobs", text.logprobs)
                         .finish()) {
            return e;
        }
        out.value = std::move(text);
    }
    return std::nullopt;
}

std::optional<Error> read_json(const Value& v, InputTokensDetails& out) {
    return ObjectReader(v, "InputTokensDetails").required("cached_tokens", out.cached_tokens).finish();
}

std::optional<Error> read_json(const Value& v, OutputTokensDetails& out) {
    return ObjectReader(v, "OutputTokensDetails").required("reasoning_tokens", out.reasoning_tokens).finish();
}

// The three counts are required, but within a response an error from here costs only the usage
// block, since `usage_if_readable` discards it. Direct callers do get the error.
std::optional<Error> read_json(const Value& v, Usage& out) {
    return ObjectReader(v, "Usage")
        .required("input_tokens", out.input_tokens)
        .required("output_tokens", out.output_tokens)
        .required("total_tokens", out.total_tokens)
        .optional("input_tokens_details", out.input_tokens_details)
        .optional("output_tokens_details", out.output_tokens_details)
        .finish();
}

// One flat record for different kinds of item: only "type" is required, and its value is not
// compared with a list here. Code that uses an item has to check which of the optional members are
// present.
std::optional<Error> read_json(const Value& v, ResponseOutputItem& out) {
    return ObjectReader(v, "ResponseOutputItem")
        .optional("id", out.id)
        .required("type", out.type)
        .optional("content", out.content)
        .optional("call_id", out.call_id)
        .optional("name", out.name)
        .optional("arguments", out.arguments)
        .finish();
}

std::optional<Error> read_json(const Value& v, Response& out) { return read_response(v, out, StatusSource::Text); }

// Stricter than `ResponseOutputItem`: "id" and "status" are required as well, so an item that
// reads there may fail here.
std::optional<Error> read_json(const Value& v, OutputItem& out) {
    return ObjectReader(v, "OutputItem")
        .required("id", out.id)
        .required("type", out.type)
        .required("status", out.status)
        .unused_optional("content", out.content)
        .defaulted("role", out.role)
        .optional("call_id", out.call_id)
        .optional("name", out.name)
        .optional("arguments", out.arguments)
        .finish();
}

std::optional<Error> read_json(const Value& v, ContentPart& out) {
    return ObjectReader(v, "ContentPart").required("type", out.type).optional("text", out.text).finish();
}

std::optional<Error> read_json(const Value& v, ContentDelta& out) {
    return ObjectReader(v, "ContentDelta").unused("index", out.index).optional("text", out.text).finish();
}

// Neither member is required, so users of a delta must be ready for one that has no content and no
// text.
std::optional<Error> read_json(const Value& v, ResponseDelta& out) {
    return ObjectReader(v, "ResponseDelta").optional("content", out.content).optional("text", out.text).finish();
}

// All three members are required, so an error record without a "code" is itself reported as a read
// error.
std::optional<Error> read_json(const Value& v, ResponseError& out) {
    return ObjectReader(v, "ResponseError")
        .required("id", out.id)
        .required("code", out.code)
        .required("message", out.message)
        .finish();
}

// Passes the same object to both steps. The tag is used only once `read_tag` has succeeded; until
// then its 0 would mean "response.created".
std::optional<Error> read_json(const Value& v, ResponseStreamEvent& out) {
    std::size_t tag = 0;
    if (auto e = read_tag(v, "ResponseStreamEvent", kEventTags, tag)) return e;
    return read_event_body(v, tag, out);
}

// Differs from `new_lenient` only in `strict`, which is true here and empty there. The difference
// carries through `from_function` into the JSON: "strict": true for this one, no such key for the
// other.
FunctionDefinition FunctionDefinition::create(std::string name, std::string description, nlohmann::json parameters) {
    return FunctionDefinition{std::move(name), std::move(description), std::move(parameters), true};
}

FunctionDefinition FunctionDefinition::new_lenient(std::string name, std::string description,
                                                   nlohmann::json parameters) {
    return FunctionDefinition{std::move(name), std::move(description), std::move(parameters), std::nullopt};
}

// Flattens the function, so that its name, description and parameters stand beside "type" instead
// of in a nested object. The argument is taken by value and its strings are moved out; a caller
// that still needs the function passes a copy.
ToolDefinition ToolDefinition::from_function(FunctionDefinition function) {
    return ToolDefinition{"function", std::move(function.name), std::move(function.description),
                          std::move(function.parameters), function.strict};
}

// Fixes the type to "function_call_output"; `call_id` is what ties the output to the call it
// answers.
FunctionCallResult FunctionCallResult::create(std::string call_id, std::string output) {
    return FunctionCallResult{"function_call_output", std::move(call_id), std::move(output)};
}

// nlohmann::json finds this overload by argument-dependent lookup, so it has to stay in the
// namespace of `ToolDefinition`. Whatever `j` held before is replaced.
void to_json(nlohmann::json& j, const ToolDefinition& tool) {
    j = nlohmann::json::object();
    j["type"] = tool.type;
    j["name"] = tool.name;
    j["description"] = tool.description;
    j["parameters"] = tool.parameters;
    // An empty `strict` omits the key instead of writing null, while an explicit false is still
    // written.
    if (tool.strict) j["strict"] = *tool.strict;
}

void to_json(nlohmann::json& j, const FunctionCallResult& result) {
    j = nlohmann::json::object();
    j["type"] = result.type;
    j["call_id"] = result.call_id;
    j["output"] = result.output;
}

}  // namespace lanternix::infrastructure::ai
