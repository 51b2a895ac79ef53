#pragma once
// Limits on the identifiers, names and settings texts that commands take, checked at the top of a body (after the
// sign-in check) before anything is looked up, logged or stored. A text longer than any identifier
// can be is refused with the Validation error of its field:
//
//     if (auto refused = refused_ids({{"assistant_id", assistant_id}})) return std::unexpected(std::move(*refused));
//
// Only the length is checked here; what else an id must be (not empty, a plain file name, ...) is
// the rule of the service or store that takes it.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace lanternix::commands {

// The longest identifier a command takes, in bytes. Every id the system makes is far shorter (a
// UUID has 36 bytes, a session id 44, a ULID 26), the backend's ids are as short, and a
// conversation id may have up to 128.
inline constexpr std::size_t kMaxIdBytes = 128;

// One identifier argument: the field its error names, and its value (none: nothing to check).
struct IdArg {
    IdArg(std::string_view field, const std::string& value) : field(field), value(value) {}
    IdArg(std::string_view field, const std::optional<std::string>& value)
        : field(field), value(value ? std::optional<std::string_view>(*value) : std::nullopt) {}

    std::string_view field;
    std::optional<std::string_view> value;
};

// The Validation error "Invalid length for <field>: expected at most 128, got <bytes>" of the first
// identifier longer than `kMaxIdBytes`, or nothing.
[[nodiscard]] std::optional<CommandError> refused_ids(std::initializer_list<IdArg> ids);

// The settings' texts, each bounded by what it holds and measured as given (what is stored is
// never longer). A locale: a BCP 47 language tag, of which an implementation is to take at least 35
// characters, all of them ASCII. A model's name: 200 bytes, far more than any model's id. A display
// name: 100 bytes, as every name in the library. The default system prompt: as long as a prompt's
// content may be, 100,000 characters (Unicode scalar values).
inline constexpr std::size_t kMaxLocaleBytes = 35;
inline constexpr std::size_t kMaxModelNameBytes = 200;
inline constexpr std::size_t kMaxDisplayNameBytes = 100;
inline constexpr std::size_t kMaxSystemPromptChars = 100'000;

// One text argument with its bound: the field its error names, its value (none: nothing to
// check), and the bound in bytes or in characters.
struct TextArg {
    enum class Unit { Bytes, Chars };

    TextArg(std::string_view field, const std::string& value, std::size_t max, Unit unit = Unit::Bytes)
        : field(field), value(value), max(max), unit(unit) {}
    TextArg(std::string_view field, const std::optional<std::string>& value, std::size_t max,
            Unit unit = Unit::Bytes)
        : field(field), value(value ? std::optional<std::string_view>(*value) : std::nullopt), max(max), unit(unit) {}

    std::string_view field;
    std::optional<std::string_view> value;
    std::size_t max;
    Unit unit;
};

// The Validation error "Invalid length for <field>: expected at most <max>, got <length>" of the
// first text longer than its bound, as library names are refused; or nothing.
[[nodiscard]] std::optional<CommandError> refused_texts(std::initializer_list<TextArg> texts);

// For a lookup by name (does the name exist?): the Validation error of the name rule when the
// trimmed name is longer than any stored name may be ("Invalid length for name: expected between 1
// and 100, got <bytes>"), or nothing. An empty name is no error: it matches nothing.
[[nodiscard]] std::optional<CommandError> refused_name_lookup(std::string_view name);

}  // namespace lanternix::commands
