// Fuzz harness of the strict JSON reader. For each input it checks that
//   - the reader and the counting reference reader behind its error reports agree: both accept or
//     both refuse, with the same tree and the same positions, or the same message and position;
//   - the reader accepts exactly what nlohmann's own parser accepts (within the depth limit), with
//     the same value, in both key orders;
//   - what it read, written out and read again, is the same value.
// A disagreement aborts, which the driver reports with the input.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"

namespace {

using lanternix::common::json::Error;
using lanternix::common::json::Value;

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "strict_json_fuzz: %s\ninput (%zu bytes): ", what, input.size());
    for (const unsigned char c : input) std::fprintf(stderr, "%02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

bool same_number(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

// Same tree, same numbers as written, same positions; without recursion.
bool same(const Value& a, const Value& b) {
    std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->kind != y->kind || x->end.line != y->end.line || x->end.column != y->end.column) return false;
        switch (x->kind) {
            case Value::Kind::Null: break;
            case Value::Kind::Boolean:
                if (x->boolean != y->boolean) return false;
                break;
            case Value::Kind::Integer:
                if (x->integer != y->integer) return false;
                break;
            case Value::Kind::Unsigned:
                if (x->unsigned_ != y->unsigned_) return false;
                break;
            case Value::Kind::Float:
                if (!same_number(x->number, y->number)) return false;
                break;
            case Value::Kind::String:
                if (x->string != y->string) return false;
                break;
            case Value::Kind::Array:
                if (x->items.size() != y->items.size()) return false;
                for (std::size_t i = 0; i < x->items.size(); ++i) pending.emplace_back(&x->items[i], &y->items[i]);
                break;
            case Value::Kind::Object:
                if (x->members.size() != y->members.size()) return false;
                for (std::size_t i = 0; i < x->members.size(); ++i) {
                    if (x->members[i].first != y->members[i].first) return false;
                    pending.emplace_back(&x->members[i].second, &y->members[i].second);
                }
                break;
        }
    }
    return true;
}

bool same_error(const Error& a, const Error& b) {
    return a.message == b.message && a.position.line == b.position.line && a.position.column == b.position.column;
}

}  // namespace

extern "C" int lanternix_fuzz_one(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto fast = lanternix::common::json::parse(text);
    auto reference = lanternix::common::json::detail::parse_reference(text);
    if (fast.has_value() != reference.has_value()) fail("the reader and the reference reader disagree", text);
    if (fast) {
        if (!same(*fast, *reference)) fail("the reader and the reference reader read different trees", text);
    } else if (!same_error(fast.error(), reference.error())) {
        fail("the reader and the reference reader report different errors", text);
    }

    // Within the depth limit, nlohmann's parser accepts the same texts and reads the same values
    // (of duplicate members the last one, in the place of the first).
    const bool too_deep = !fast && fast.error().message == "recursion limit exceeded";
    if (!too_deep) {
        const bool accepted = nlohmann::json::accept(text);
        if (accepted != fast.has_value()) fail("the reader and nlohmann's parser disagree on acceptance", text);
    }
    if (!fast) return 0;
    if (fast->to_json() != nlohmann::json::parse(text)) fail("the value differs from nlohmann's", text);
    if (fast->to_ordered_json() != nlohmann::ordered_json::parse(text)) {
        fail("the value in document order differs from nlohmann's", text);
    }

    // Written out and read again: the same value.
    const std::string written = fast->to_json().dump();
    auto again = lanternix::common::json::parse(written);
    if (!again) fail("the reader refuses what it wrote", text);
    if (again->to_json() != fast->to_json()) fail("the value changed on the way out and back", text);
    if (lanternix::common::json::from_json(again->to_json()).to_json() != again->to_json()) {
        fail("from_json and to_json do not round trip", text);
    }
    return 0;
}
