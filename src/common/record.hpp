#pragma once
// Records described once.
//
// A record that crosses to the interface (a command's answer, an event's payload, a command's
// argument record) names itself and lists its members once, in a static `fields()` table:
//
//     struct UserProfileDto {
//         std::string id;
//         std::optional<std::string> name;
//         common::Timestamp created_at{};
//
//         static constexpr std::string_view kRecordName = "UserProfileDto";
//         static constexpr auto fields() {
//             using R = UserProfileDto;
//             return record::fields(record::field("id", &R::id),
//                                   record::field("name", &R::name),  // left out when absent
//                                   record::field("createdAt", &R::created_at));
//         }
//     };
//
// From that table come
//   - the JSON writers: into a tree (`nlohmann::ordered_json j = record;`) and straight into text
//     (`record::write_text`, how a command's answer and an event's payload are sent), both with the
//     members in table order; an absent optional member left out (`Empty::Omit`, the default) or
//     written as null (`Empty::Null`);
//   - for an argument record (every entry a plain member), the strict `read_json` through
//     `common::json::ObjectReader`: a `std::optional` member may be null or absent, any other is
//     required, and the array form takes the members in table order;
//   - the record's shape (`shape_of<R>()`), from which tools/contract writes its TypeScript type.
//
// Entries of the table:
//   field("key", &R::member [, Empty::Null])            the member, written by its type
//   field("key", &R::member, writer [, Empty::Null])    the member through `writer` (applied to the
//                                                       value inside an optional): store_time, or
//                                                       any function of the value
//   computed<R>("key", [](const R& r) { ... } [, Empty::Null])   a value derived from the record
// Values are written by their type: bool; integers and double as numbers; float in its shortest
// 32-bit form; std::string; Timestamp in the JSON form ("...Z"); an enum that has `enum_texts` as its
// text; a described record as an object; std::vector as an array; std::optional as its value or
// null; std::map<std::string, T> as an object; nlohmann::json as it is. Any other type does not
// compile: describe it.
//
// How to add
//   a record: `kRecordName` and `fields()` in its header, as above. Nothing else: it is written
//     wherever it is converted to JSON, and its TypeScript type joins the interface's contract as
//     soon as a command or an event carries it (a record that travels both ways is typed twice:
//     as sent by the core, and as "<Name>Input", in which any optional member may be null).
//   an enum written as text: beside it, `constexpr auto enum_texts(E) { return std::array{
//     record::EnumText{E::A, "a"}, record::EnumText{E::B, "b"}}; }`; its TypeScript type is the
//     union of the texts.
//   a command: register its body as always (`registry.add<&body>("name", "key", ...)`); its
//     argument object and its answer reach the contract from the body's signature, and the
//     interface calls it through its generated wrapper (a log prefix of its own, where the
//     interface has one, goes into FAILURE_PREFIX of frontend/src/lib/ipc/client.ts).
//   an event: give the payload record `kEventName` ("chat-message-delta"), add the record to
//     `EventCatalogue` in src/app/events.hpp (one line), and send it with `app.emit(record)`.
//   Then build: a stale frontend/src/lib/ipc/commands.generated.ts fails the build, and
//   `cmake --build <build dir> --target update-contract` writes the new one (commit it).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/float_text.hpp"
#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "common/time.hpp"

namespace lanternix::common::record {

// How an absent optional member is written: left out, or as null.
enum class Empty : std::uint8_t { Omit, Null };

// ------------------------------------------------------------------------------------- the table

// The writer of a member written by its own type.
struct Plain {};

template <class R, class M, class W>
struct MemberField {
    std::string_view key;
    M R::*member;
    W writer;
    Empty empty;
};

template <class R, class F>
struct ComputedField {
    std::string_view key;
    F compute;
    Empty empty;
};

template <class R, class M>
constexpr MemberField<R, M, Plain> field(std::string_view key, M R::*member, Empty empty = Empty::Omit) {
    return {key, member, Plain{}, empty};
}

template <class R, class M, class W>
requires(!std::same_as<W, Empty>) constexpr MemberField<R, M, W> field(std::string_view key, M R::*member, W writer,
                                                                       Empty empty = Empty::Omit) {
    return {key, member, writer, empty};
}

template <class R, class F>
constexpr ComputedField<R, F> computed(std::string_view key, F compute, Empty empty = Empty::Omit) {
    return {key, compute, empty};
}

template <class... F>
constexpr std::tuple<F...> fields(F... entries) {
    return std::tuple<F...>(entries...);
}

// A Timestamp in the stored form ("+00:00") instead of the JSON form.
struct StoreTime {
    std::string operator()(Timestamp t) const { return format_store_time(t); }
};
inline constexpr StoreTime store_time{};

// One value of an enum written as text.
template <class E>
struct EnumText {
    E value;
    std::string_view text;
};
template <class E>
EnumText(E, const char*) -> EnumText<E>;

// ------------------------------------------------------------------------------------- concepts

template <class T>
concept Named = requires {
    { T::kRecordName } -> std::convertible_to<std::string_view>;
};

template <class T>
concept Described = Named<T> && requires {
    T::fields();
};

template <class E>
concept TextEnum = std::is_enum_v<E> && requires {
    enum_texts(E{});
};

template <class T>
concept BasicJson = std::same_as<T, nlohmann::json> || std::same_as<T, nlohmann::ordered_json>;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsTextMap : std::false_type {};
template <class T, class C, class A>
struct IsTextMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class F>
struct IsPlainMember : std::false_type {};
template <class R, class M>
struct IsPlainMember<MemberField<R, M, Plain>> : std::true_type {};

template <class Table>
struct AllPlainMembers : std::false_type {};
template <class... F>
struct AllPlainMembers<std::tuple<F...>> : std::bool_constant<(IsPlainMember<F>::value && ...)> {};

// The type a member entry writes: the member, or what its writer makes of it (inside an optional).
template <class W, class V>
using Projected = std::remove_cvref_t<std::invoke_result_t<const W&, const V&>>;

template <class M, class W>
struct Project {
    using type = Projected<W, M>;
};
template <class U, class W>
struct Project<std::optional<U>, W> {
    using type = std::optional<Projected<W, U>>;
};
template <class M>
struct Project<M, Plain> {
    using type = M;
};
template <class U>
struct Project<std::optional<U>, Plain> {
    using type = std::optional<U>;
};

template <class F>
struct EntryTraits;
template <class R, class M, class W>
struct EntryTraits<MemberField<R, M, W>> {
    using Written = typename Project<M, W>::type;
};
template <class R, class F>
struct EntryTraits<ComputedField<R, F>> {
    using Written = std::remove_cvref_t<std::invoke_result_t<const F&, const R&>>;
};

template <class T>
inline constexpr bool kAlwaysFalse = false;

}  // namespace detail

// A record whose every entry is a plain member, readable by `read_json`.
template <class T>
concept Readable = Described<T> && detail::AllPlainMembers<decltype(T::fields())>::value;

template <TextEnum E>
constexpr std::string_view enum_text(E value) {
    for (const auto& entry : enum_texts(value)) {
        if (entry.value == value) return entry.text;
    }
    return {};
}

// ------------------------------------------------------------------------------------ the writer

template <class J, class T>
void write_value(J& j, const T& value);

namespace detail {

template <class J, class V, class W>
void put(J& object, std::string_view key, const V& value, const W& writer, Empty empty) {
    if constexpr (IsOptional<V>::value) {
        if (!value) {
            if (empty == Empty::Null) object[std::string(key)] = nullptr;
            return;
        }
        put(object, key, *value, writer, empty);
    } else if constexpr (std::is_same_v<W, Plain>) {
        write_value(object[std::string(key)], value);
    } else {
        write_value(object[std::string(key)], std::invoke(writer, value));
    }
}

template <class J, class Rec, class R, class M, class W>
void put_entry(J& object, const Rec& record, const MemberField<R, M, W>& entry) {
    put(object, entry.key, record.*(entry.member), entry.writer, entry.empty);
}

template <class J, class Rec, class R, class F>
void put_entry(J& object, const Rec& record, const ComputedField<R, F>& entry) {
    put(object, entry.key, std::invoke(entry.compute, static_cast<const R&>(record)), Plain{}, entry.empty);
}

}  // namespace detail

// Writes a described record as an object of its entries in table order.
template <class J, Described R>
void write_record(J& j, const R& record) {
    j = J::object();
    std::apply([&](const auto&... entry) { (detail::put_entry(j, record, entry), ...); }, R::fields());
}

// Writes any value the tables allow (see the header comment).
template <class J, class T>
void write_value(J& j, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        j = value;
    } else if constexpr (std::is_same_v<T, float>) {
        j = f32_as_json_double(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        j = static_cast<double>(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        j = static_cast<std::int64_t>(value);
    } else if constexpr (std::is_integral_v<T>) {
        j = static_cast<std::uint64_t>(value);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        j = std::string(value);
    } else if constexpr (std::is_same_v<T, Timestamp>) {
        j = format_json_time(value);
    } else if constexpr (TextEnum<T>) {
        j = std::string(enum_text(value));
    } else if constexpr (Described<T>) {
        write_record(j, value);
    } else if constexpr (detail::IsOptional<T>::value) {
        if (value) {
            write_value(j, *value);
        } else {
            j = nullptr;
        }
    } else if constexpr (detail::IsVector<T>::value) {
        j = J::array();
        for (const auto& item : value) {
            J element;
            write_value(element, static_cast<const typename T::value_type&>(item));
            j.push_back(std::move(element));
        }
    } else if constexpr (detail::IsTextMap<T>::value) {
        j = J::object();
        for (const auto& [key, item] : value) write_value(j[key], item);
    } else if constexpr (BasicJson<T>) {
        j = J(value);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        j = nullptr;
    } else {
        static_assert(detail::kAlwaysFalse<T>,
                      "not a type of the interface's records: give the record kRecordName and fields() "
                      "(common/record.hpp), or the enum enum_texts");
    }
}

// ------------------------------------------------------------------------------- the text writer
// The same values written straight into JSON text, with the bytes the tree above gives when dumped
// (common/json_writer.hpp): what answers and events are sent as.

template <class T>
void write_text(std::string& out, const T& value);

namespace detail {

inline void put_key(std::string& out, bool& first, std::string_view key) {
    if (!first) out.push_back(',');
    first = false;
    json::append_string(out, key);
    out.push_back(':');
}

template <class V, class W>
void put_text(std::string& out, bool& first, std::string_view key, const V& value, const W& writer, Empty empty) {
    if constexpr (IsOptional<V>::value) {
        if (!value) {
            if (empty == Empty::Null) {
                put_key(out, first, key);
                json::append_null(out);
            }
            return;
        }
        put_text(out, first, key, *value, writer, empty);
    } else {
        put_key(out, first, key);
        if constexpr (std::is_same_v<W, Plain>) {
            write_text(out, value);
        } else {
            write_text(out, std::invoke(writer, value));
        }
    }
}

template <class Rec, class R, class M, class W>
void put_entry_text(std::string& out, bool& first, const Rec& record, const MemberField<R, M, W>& entry) {
    put_text(out, first, entry.key, record.*(entry.member), entry.writer, entry.empty);
}

template <class Rec, class R, class F>
void put_entry_text(std::string& out, bool& first, const Rec& record, const ComputedField<R, F>& entry) {
    put_text(out, first, entry.key, std::invoke(entry.compute, static_cast<const R&>(record)), Plain{}, entry.empty);
}

// A key given twice would be written twice as text but once by the tree: tables name each key once.
template <class R>
constexpr bool keys_unique() {
    constexpr auto keys = std::apply(
        [](const auto&... entry) { return std::array<std::string_view, sizeof...(entry)>{entry.key...}; }, R::fields());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            if (keys[i] == keys[j]) return false;
        }
    }
    return true;
}

}  // namespace detail

// Writes a described record as an object of its entries in table order.
template <Described R>
void write_record_text(std::string& out, const R& record) {
    static_assert(detail::keys_unique<R>(), "a record's table names a key twice");
    out.push_back('{');
    bool first = true;
    std::apply([&](const auto&... entry) { (detail::put_entry_text(out, first, record, entry), ...); }, R::fields());
    out.push_back('}');
}

template <class T>
void write_text(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        json::append_bool(out, value);
    } else if constexpr (std::is_same_v<T, float>) {
        json::append_double(out, f32_as_json_double(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        json::append_double(out, static_cast<double>(value));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        json::append_int(out, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        json::append_uint(out, static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        json::append_string(out, value);
    } else if constexpr (std::is_same_v<T, Timestamp>) {
        json::append_string(out, format_json_time(value));
    } else if constexpr (TextEnum<T>) {
        json::append_string(out, enum_text(value));
    } else if constexpr (Described<T>) {
        write_record_text(out, value);
    } else if constexpr (detail::IsOptional<T>::value) {
        if (value) {
            write_text(out, *value);
        } else {
            json::append_null(out);
        }
    } else if constexpr (detail::IsVector<T>::value) {
        out.push_back('[');
        const std::size_t start = out.size();
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i == 1) {
                // The others are taken to be about as long as the first, with an eighth to spare:
                // the text of a long list grows once instead of doubling its way up.
                const std::size_t each = out.size() - start + 1;
                out.reserve(out.size() + each * (value.size() - 1) / 8 * 9 + 1);
            }
            if (i > 0) out.push_back(',');
            write_text(out, static_cast<const typename T::value_type&>(value[i]));
        }
        out.push_back(']');
    } else if constexpr (detail::IsTextMap<T>::value) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : value) {
            detail::put_key(out, first, key);
            write_text(out, item);
        }
        out.push_back('}');
    } else if constexpr (BasicJson<T>) {
        json::append_json(out, value);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        json::append_null(out);
    } else {
        static_assert(detail::kAlwaysFalse<T>,
                      "not a type of the interface's records: give the record kRecordName and fields() "
                      "(common/record.hpp), or the enum enum_texts");
    }
}

// Any value the tables allow, as JSON text.
template <class T>
std::string to_text(const T& value) {
    std::string out;
    write_text(out, value);
    return out;
}

// ------------------------------------------------------------------------------------ the reader

template <Readable R>
std::optional<json::Error> read_record(const json::Value& value, R& out) {
    json::ObjectReader reader(value, R::kRecordName);
    std::apply(
        [&](const auto&... entry) {
            (
                [&] {
                    auto& member = out.*(entry.member);
                    if constexpr (detail::IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
                        (void)reader.optional(entry.key, member);
                    } else {
                        (void)reader.required(entry.key, member);
                    }
                }(),
                ...);
        },
        R::fields());
    return reader.finish();
}

// ------------------------------------------------------------------------------------ the shapes
// What the JSON of a type looks like, as data: the contract generator turns shapes into TypeScript.

enum class Kind : std::uint8_t { Nothing, Boolean, Number, Text, Json, List, Optional, Map, Record, Enum };

struct Shape;
using ShapeRef = const Shape& (*)();

struct FieldShape {
    std::string_view key{};
    // The value's shape, a std::optional unwrapped.
    ShapeRef value = nullptr;
    // Whether the value may be absent (a std::optional).
    bool optional = false;
    Empty empty = Empty::Omit;
};

struct Shape {
    Kind kind = Kind::Nothing;
    // Record: its name.
    std::string_view name{};
    // List, Optional, Map: the element's shape.
    ShapeRef element = nullptr;
    // Record with a table: its entries in order.
    std::span<const FieldShape> fields{};
    // Enum: its texts.
    std::span<const std::string_view> texts{};
    // Number: written without a fraction.
    bool integer = false;
    // Record: has a field table (a record without one is read by its own `read_json`).
    bool described = false;
};

template <class T>
const Shape& shape_of();

namespace detail {

template <class Entry>
constexpr FieldShape field_shape(const Entry& entry) {
    using Written = typename EntryTraits<Entry>::Written;
    if constexpr (IsOptional<Written>::value) {
        return FieldShape{entry.key, &shape_of<typename Written::value_type>, true, entry.empty};
    } else {
        return FieldShape{entry.key, &shape_of<Written>, false, entry.empty};
    }
}

template <class R>
constexpr auto field_shapes() {
    return std::apply(
        [](const auto&... entry) { return std::array<FieldShape, sizeof...(entry)>{field_shape(entry)...}; },
        R::fields());
}
template <class R>
inline constexpr auto kFieldShapes = field_shapes<R>();

template <class E>
constexpr auto enum_text_list() {
    constexpr auto entries = enum_texts(E{});
    std::array<std::string_view, entries.size()> out{};
    for (std::size_t i = 0; i < entries.size(); ++i) out[i] = entries[i].text;
    return out;
}
template <class E>
inline constexpr auto kEnumTexts = enum_text_list<E>();

template <class T>
constexpr Shape make_shape() {
    if constexpr (std::is_void_v<T> || std::is_same_v<T, std::nullptr_t>) {
        return Shape{};
    } else if constexpr (std::is_same_v<T, bool>) {
        return Shape{.kind = Kind::Boolean};
    } else if constexpr (std::is_arithmetic_v<T>) {
        return Shape{.kind = Kind::Number, .integer = std::is_integral_v<T>};
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                         std::is_same_v<T, Timestamp>) {
        return Shape{.kind = Kind::Text};
    } else if constexpr (TextEnum<T>) {
        return Shape{.kind = Kind::Enum, .texts = kEnumTexts<T>};
    } else if constexpr (Described<T>) {
        return Shape{.kind = Kind::Record, .name = T::kRecordName, .fields = kFieldShapes<T>, .described = true};
    } else if constexpr (Named<T>) {
        return Shape{.kind = Kind::Record, .name = T::kRecordName};
    } else if constexpr (IsOptional<T>::value) {
        return Shape{.kind = Kind::Optional, .element = &shape_of<typename T::value_type>};
    } else if constexpr (IsVector<T>::value) {
        return Shape{.kind = Kind::List, .element = &shape_of<typename T::value_type>};
    } else if constexpr (IsTextMap<T>::value) {
        return Shape{.kind = Kind::Map, .element = &shape_of<typename T::mapped_type>};
    } else if constexpr (BasicJson<T>) {
        return Shape{.kind = Kind::Json};
    } else {
        static_assert(kAlwaysFalse<T>,
                      "not a type of the interface's records: give the record kRecordName and fields() "
                      "(common/record.hpp), or the enum enum_texts");
    }
}

}  // namespace detail

// The shape of T's JSON; the same object for every use of T.
template <class T>
const Shape& shape_of() {
    static constexpr Shape shape = detail::make_shape<T>();
    return shape;
}

}  // namespace lanternix::common::record

namespace lanternix::common::json {

// An argument record's reader, from its table.
template <record::Readable R>
std::optional<Error> read_json(const Value& value, R& out) {
    return record::read_record(value, out);
}

}  // namespace lanternix::common::json

// `nlohmann::ordered_json j = record;` (and the conversions nlohmann makes inside containers) write
// described records and text enums through their tables.
namespace nlohmann {

template <class T>
requires(lanternix::common::record::Described<T> ||
         lanternix::common::record::TextEnum<T>) struct adl_serializer<T, void> {
    template <class J>
    static void to_json(J& j, const T& value) {
        lanternix::common::record::write_value(j, value);
    }
};

}  // namespace nlohmann
