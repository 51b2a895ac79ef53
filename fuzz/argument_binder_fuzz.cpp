// The dispatcher's argument binder against an oracle: the input is read as a command's JSON payload
// and sent to commands that take one argument of each kind (and one that takes several). A command
// must answer, never crash; it runs exactly when the oracle below finds every argument well typed,
// and then with exactly the payload's values. A refusal is the binder's plain text naming the
// command.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
#include "common/strict_json.hpp"
#include "error.hpp"
#include "fuzz.hpp"
#include "lib/dispatcher.hpp"

namespace {

namespace json = lanternix::common::json;
using lanternix::CommandResult;
using lanternix::lib::AppHandle;
using lanternix::lib::CommandRegistry;
using lanternix::lib::Dispatcher;
using lanternix::lib::SharedState;
using Kind = json::Value::Kind;

// The record that the item commands take. fields() pairs each key with its member, so "name" here
// must stay the key that the item check looks up in the payload.
struct Item {
    static constexpr std::string_view kRecordName = "Item";
    std::string name;
    std::optional<std::uint32_t> size;

    static constexpr auto fields() {
        using R = Item;
        return lanternix::common::record::fields(lanternix::common::record::field("name", &R::name),
                                                 lanternix::common::record::field("size", &R::size));
    }
};

// What the last body bound.
struct Bound {
    // Every field is optional, so one that a body never set reads as empty. The oracle's as_text,
    // as_flag, as_number and as_count give the same optional types, which lets the checks compare
    // the two sides directly.
    std::optional<std::string> text;
    std::optional<bool> flag;
    std::optional<double> number;
    std::optional<std::uint32_t> count;
    // Only the number of elements is kept, so the array checks compare lengths and not contents.
    std::optional<std::size_t> items;
};
// The bodies are plain functions registered by address and can hold no state of their own, so they
// report through these two globals. call() resets both before each dispatch.
Bound g_bound;
// Kept apart from g_bound because a body given null or no argument runs and still leaves every
// field there empty.
bool g_ran = false;

CommandResult<bool> text_body(std::string v) {
    g_ran = true;
    g_bound.text = std::move(v);
    return true;
}
CommandResult<bool> opt_text_body(std::optional<std::string> v) {
    g_ran = true;
    g_bound.text = std::move(v);
    return true;
}
CommandResult<bool> flag_body(bool v) {
    g_ran = true;
    g_bound.flag = v;
    return true;
}
CommandResult<bool> opt_flag_body(std::optional<bool> v) {
    g_ran = true;
    g_bound.flag = v;
    return true;
}
CommandResult<bool> number_body(std::optional<double> v) {
    g_ran = true;
    g_bound.number = v;
    return true;
}
CommandResult<bool> count_body(std::optional<std::uint32_t> v) {
    g_ran = true;
    g_bound.count = v;
    return true;
}
CommandResult<bool> item_body(Item v) {
    g_ran = true;
    g_bound.text = std::move(v.name);
    g_bound.count = v.size;
    return true;
}
CommandResult<bool> items_body(std::vector<Item> v) {
    g_ran = true;
    g_bound.items = v.size();
    return true;
}
CommandResult<bool> opt_items_body(std::optional<std::vector<Item>> v) {
    g_ran = true;
    // Without a value the field stays empty, while an empty array stores 0. The check for null or
    // absent relies on that difference.
    if (v) g_bound.items = v->size();
    return true;
}
// Each parameter goes to a field of its own, so a value bound from the wrong key shows up as a
// mismatch.
CommandResult<bool> several_body(std::string a, std::optional<std::uint32_t> b, bool c, std::optional<double> d) {
    g_ran = true;
    g_bound.text = std::move(a);
    g_bound.count = b;
    g_bound.flag = c;
    g_bound.number = d;
    return true;
}

const Dispatcher& dispatcher() {
    // Built on the first call and reused for every later input, so registration happens once per
    // process.
    static const Dispatcher instance = [] {
        auto registry = std::make_shared<CommandRegistry>();
        // The names after the command's are the payload keys, in the order of the body's
        // parameters. They must match the keys that lanternix_fuzz_one looks up.
        registry->add<&text_body>("take_text", "v");
        registry->add<&opt_text_body>("take_optional_text", "v");
        registry->add<&flag_body>("take_flag", "v");
        registry->add<&opt_flag_body>("take_optional_flag", "v");
        registry->add<&number_body>("take_number", "v");
        registry->add<&count_body>("take_count", "v");
        registry->add<&item_body>("take_item", "v");
        registry->add<&items_body>("take_items", "v");
        registry->add<&opt_items_body>("take_optional_items", "v");
        registry->add<&several_body>("take_several", "a", "b", "c", "d");
        return Dispatcher(std::move(registry), std::make_shared<SharedState>());
    }();
    return instance;
}

// ---------------------------------------------------------------------------------- the oracle

const json::Value* member(const json::Value& payload, std::string_view key) {
    // A payload that is no object has no members, so [1] is treated like {}: the oracle then
    // expects required arguments to be refused and optional ones to bind as none.
    if (!payload.is_object()) return nullptr;
    const json::Value* v = payload.find(key);
    return v;
}

// An explicit null counts as not given, the same as a missing key.
bool given(const json::Value* v) { return v != nullptr && !v->is_null(); }

// Whether the member is a value of the kind, and the value it gives.
std::optional<std::string> as_text(const json::Value* v) {
    // No conversion between kinds: the string "5" is text, the number 5 is not.
    if (v != nullptr && v->kind == Kind::String) return v->string;
    return std::nullopt;
}
std::optional<bool> as_flag(const json::Value* v) {
    if (v != nullptr && v->kind == Kind::Boolean) return v->boolean;
    return std::nullopt;
}
std::optional<double> as_number(const json::Value* v) {
    if (v == nullptr) return std::nullopt;
    // Integers of large magnitude are rounded to the nearest double, so 9007199254740993 becomes
    // 9007199254740992. The binder is held to the same result.
    if (v->kind == Kind::Integer) return static_cast<double>(v->integer);
    if (v->kind == Kind::Unsigned) return static_cast<double>(v->unsigned_);
    if (v->kind == Kind::Float) return v->number;
    return std::nullopt;
}
std::optional<std::uint32_t> as_count(const json::Value* v) {
    // The kind decides before the size does: an Integer or a Float gives none whatever its value.
    // Of the Unsigned values, 4294967295 is the last to pass and 4294967296 gives none.
    if (v != nullptr && v->kind == Kind::Unsigned && v->unsigned_ <= 0xFFFF'FFFFULL) {
        return static_cast<std::uint32_t>(v->unsigned_);
    }
    return std::nullopt;
}

// NaN is unequal to itself, so a plain comparison would report a mismatch when both sides hold
// NaN.
bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Sends the payload; gives whether the body ran, and checks the answer's form.
bool call(std::string_view command, const json::Value& payload) {
    // Must come before the dispatch, or values left by the previous command could pass for this
    // one's. Callers read g_bound after call() returns and before they call it again.
    g_bound = {};
    g_ran = false;
    auto answer = dispatcher().dispatch(command, payload, AppHandle());
    // The answer has two layers: the outer says whether the dispatcher answered at all, the inner
    // whether the command succeeded or was refused.
    LANTERNIX_FUZZ_CHECK(answer.has_value(), "a registered command always answers");
    if (*answer) {
        LANTERNIX_FUZZ_CHECK(g_ran && **answer == true, "a success comes from the body");
        return true;
    }
    LANTERNIX_FUZZ_CHECK(!g_ran, "a refused call does not run the body");
    const auto error = answer->error().parse();
    // Checked before the text is taken out below, since get<std::string>() needs a string.
    LANTERNIX_FUZZ_CHECK(error.is_string(), "a refusal is the binder's plain text");
    LANTERNIX_FUZZ_CHECK(error.get<std::string>().find(std::string(command)) != std::string::npos,
                         "the refusal names the command");
    return false;
}

}  // namespace

extern "C" int lanternix_fuzz_one(const std::uint8_t* data, std::size_t size) {
    // The length is passed along because the input bytes need not end in a zero and may contain
    // some.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = json::parse(text);
    // Without a JSON value there is nothing to send, so such input ends here with -1. Input that
    // goes through all the commands ends with 0.
    if (!parsed) return -1;
    const json::Value& payload = *parsed;
    // Null when the key is missing; the oracle's helpers all accept that.
    const json::Value* v = member(payload, "v");

    {
        const bool ran = call("take_text", payload);
        LANTERNIX_FUZZ_CHECK(ran == as_text(v).has_value(), "text: runs exactly for a string");
        if (ran) LANTERNIX_FUZZ_CHECK(g_bound.text == as_text(v), "text: the payload's string");
    }
    {
        const bool ran = call("take_optional_text", payload);
        // {} and {"v":null} must run and bind none, {"v":"x"} must run with x, and {"v":5} must be
        // refused, because it is given but is no text.
        LANTERNIX_FUZZ_CHECK(ran == (!given(v) || as_text(v)), "optional text: string, null or absent");
        if (ran) LANTERNIX_FUZZ_CHECK(g_bound.text == as_text(v), "optional text: the payload's string or none");
    }
    {
        const bool ran = call("take_flag", payload);
        LANTERNIX_FUZZ_CHECK(ran == as_flag(v).has_value(), "flag: runs exactly for a boolean");
        if (ran) LANTERNIX_FUZZ_CHECK(g_bound.flag == as_flag(v), "flag: the payload's boolean");
    }
    {
        const bool ran = call("take_optional_flag", payload);
        // as_flag(v) is tested here for holding a value, not for the value itself, so {"v":false}
        // still counts as well typed.
        LANTERNIX_FUZZ_CHECK(ran == (!given(v) || as_flag(v)), "optional flag: boolean, null or absent");
        if (ran) LANTERNIX_FUZZ_CHECK(g_bound.flag == as_flag(v), "optional flag: the payload's boolean or none");
    }
    {
        const bool ran = call("take_number", payload);
        LANTERNIX_FUZZ_CHECK(ran == (!given(v) || as_number(v)), "number: any number, null or absent");
        if (ran) {
            const auto want = as_number(v);
            // Presence is compared first, so both numbers are dereferenced only when both exist.
            LANTERNIX_FUZZ_CHECK(
                g_bound.number.has_value() == want.has_value() && (!want || same_number(*g_bound.number, *want)),
                "number: the payload's number");
        }
    }
    {
        const bool ran = call("take_count", payload);
        LANTERNIX_FUZZ_CHECK(ran == (!given(v) || as_count(v)),
                             "count: an integer from 0 to 2^32-1 written without fraction, null or absent");
        if (ran) LANTERNIX_FUZZ_CHECK(g_bound.count == as_count(v), "count: the payload's integer");
    }
    {
        const bool ran = call("take_item", payload);
        // Checked in one direction only: the oracle does not predict which objects or arrays bind
        // as an Item, just what must hold once one has.
        if (ran) LANTERNIX_FUZZ_CHECK(v != nullptr && (v->is_object() || v->is_array()), "item: an object or array");
        // v is dereferenced without a null test, relying on the check above having held.
        if (ran && v->is_object()) {
            LANTERNIX_FUZZ_CHECK(g_bound.text == as_text(member(*v, "name")), "item: the payload's name");
        }
        if (!given(v)) LANTERNIX_FUZZ_CHECK(!ran, "item: required");
    }
    {
        const bool ran = call("take_items", payload);
        // An array may still be refused for one of its elements, so nothing is demanded when the
        // body did not run.
        if (ran)
            LANTERNIX_FUZZ_CHECK(v != nullptr && v->is_array() && g_bound.items == v->items.size(),
                                 "items: the payload's array, every element");
    }
    {
        const bool ran = call("take_optional_items", payload);
        // Null or absent must run and leave the count empty, which differs from the 0 that an
        // empty array gives.
        if (!given(v)) LANTERNIX_FUZZ_CHECK(ran && !g_bound.items, "optional items: null or absent is none");
        if (ran && given(v))
            LANTERNIX_FUZZ_CHECK(v->is_array() && g_bound.items == v->items.size(),
                                 "optional items: the payload's array");
    }
    {
        const json::Value* a = member(payload, "a");
        const json::Value* b = member(payload, "b");
        const json::Value* c = member(payload, "c");
        const json::Value* d = member(payload, "d");
        // Each as_ call asks only whether a value is present. {"a":"x","c":false} is well typed,
        // with b and d as none; adding "b":"1" makes the whole call a refusal.
        const bool well_typed = as_text(a) && (!given(b) || as_count(b)) && as_flag(c) && (!given(d) || as_number(d));
        const bool ran = call("take_several", payload);
        LANTERNIX_FUZZ_CHECK(ran == well_typed, "several: runs exactly when every argument is well typed");
        if (ran) {
            LANTERNIX_FUZZ_CHECK(
                g_bound.text == as_text(a) && g_bound.count == as_count(b) && g_bound.flag == as_flag(c),
                "several: each argument from its own key");
        }
    }
    return 0;
}
