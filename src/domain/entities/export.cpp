#include "domain/entities/export.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "common/float_text.hpp"
#include "common/utf8.hpp"
#include "common/yaml.hpp"
#include "domain/entities/settings.hpp"
#include "domain/entities/unicode_case.hpp"

namespace lanternix::domain {

namespace yaml = common::yaml;
using yaml::Node;

std::string_view export_type_text(ExportType type) { return type == ExportType::Assistant ? "assistant" : "library"; }

LanternixExport LanternixExport::new_assistant(AssistantExportData assistant) {
    LanternixExport doc;
    doc.lanternix_version = std::string(kCurrentVersion);
    doc.export_date = common::now();
    doc.export_type = ExportType::Assistant;
    doc.assistant = std::move(assistant);
    return doc;
}

LanternixExport LanternixExport::new_library(std::vector<AssistantExportData> assistants) {
    LanternixExport doc;
    doc.lanternix_version = std::string(kCurrentVersion);
    doc.export_date = common::now();
    doc.export_type = ExportType::Library;
    doc.assistants = std::move(assistants);
    return doc;
}

void LanternixExport::add_prompt(PromptExportData prompt) {
    if (find_prompt(prompt.name) == nullptr) prompts.push_back(std::move(prompt));
}

void LanternixExport::add_flow(FlowExportData flow) {
    if (find_flow(flow.name) == nullptr) flows.push_back(std::move(flow));
}

PromptExportData* LanternixExport::find_prompt(std::string_view name) {
    for (auto& p : prompts) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

const FlowExportData* LanternixExport::find_flow(std::string_view name) const {
    for (const auto& f : flows) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

std::optional<ConflictResolution> conflict_resolution_from_str(std::string_view text) {
    const std::string lower = to_lower_full(text);
    if (lower == "skip") return ConflictResolution::Skip;
    if (lower == "rename") return ConflictResolution::Rename;
    if (lower == "overwrite") return ConflictResolution::Overwrite;
    return std::nullopt;
}

std::string_view display_name(ConflictResolution resolution) {
    switch (resolution) {
        case ConflictResolution::Skip: return "Skip";
        case ConflictResolution::Rename: return "Rename";
        case ConflictResolution::Overwrite: return "Overwrite";
    }
    return "Skip";
}

// ------------------------------------------------------------------------------------- writing

namespace {

void key_text(yaml::Writer& w, std::string_view key, std::string_view value) {
    w.plain(key);
    w.text(value);
}

void key_opt_text(yaml::Writer& w, std::string_view key, const std::optional<std::string>& value) {
    if (value) key_text(w, key, *value);
}

void key_u32(yaml::Writer& w, std::string_view key, std::optional<std::uint32_t> value) {
    if (!value) return;
    w.plain(key);
    w.plain(std::to_string(*value));
}

// A number in shortest round-trip form; the values YAML has no decimal for in their own words.
std::string yaml_float(double v) {
    if (std::isnan(v)) return ".nan";
    if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
    return common::format_f64(v);
}

void write_assistant(yaml::Writer& w, const AssistantExportData& a) {
    w.begin_mapping();
    key_text(w, "name", a.name);
    key_opt_text(w, "description", a.description);
    key_opt_text(w, "prompt_name", a.prompt_name);
    key_u32(w, "prompt_version_number", a.prompt_version_number);
    key_opt_text(w, "flow_name", a.flow_name);
    key_opt_text(w, "model", a.model);
    key_opt_text(w, "system_prompt", a.system_prompt);
    if (a.temperature) {
        w.plain("temperature");
        w.plain(yaml_float(*a.temperature));
    }
    key_u32(w, "max_tokens", a.max_tokens);
    w.plain("is_favorite");
    w.plain(a.is_favorite ? "true" : "false");
    w.end_mapping();
}

void write_prompt(yaml::Writer& w, const PromptExportData& p) {
    w.begin_mapping();
    key_text(w, "name", p.name);
    key_opt_text(w, "description", p.description);
    w.plain("versions");
    w.begin_sequence();
    for (const auto& v : p.versions) {
        w.begin_mapping();
        key_u32(w, "version_number", v.version_number);
        key_text(w, "content", v.content);
        w.end_mapping();
    }
    w.end_sequence();
    w.end_mapping();
}

void write_flow(yaml::Writer& w, const FlowExportData& f) {
    w.begin_mapping();
    key_text(w, "name", f.name);
    key_opt_text(w, "description", f.description);
    w.plain("steps");
    w.begin_sequence();
    for (const auto& s : f.steps) {
        w.begin_mapping();
        key_u32(w, "order", s.order);
        key_text(w, "prompt_name", s.prompt_name);
        key_u32(w, "version_number", s.version_number);
        w.end_mapping();
    }
    w.end_sequence();
    w.end_mapping();
}

template <class T, class Write>
void write_list(yaml::Writer& w, std::string_view key, const std::vector<T>& items, Write write) {
    if (items.empty()) return;
    w.plain(key);
    w.begin_sequence();
    for (const auto& item : items) write(w, item);
    w.end_sequence();
}

}  // namespace

std::expected<std::string, std::string> write_export_yaml(const LanternixExport& doc) {
    const auto unreadable = [](std::string_view kind, const auto& item) -> std::expected<std::string, std::string> {
        return std::unexpected(fmt::format("the {} '{}' did not read: Invalid input for '{}': {}", kind,
                                           common::excerpt(item.name), item.defect->field, item.defect->reason));
    };
    if (doc.assistant && doc.assistant->defect) return unreadable("assistant", *doc.assistant);
    for (const auto& a : doc.assistants) {
        if (a.defect) return unreadable("assistant", a);
    }
    for (const auto& p : doc.prompts) {
        if (p.defect) return unreadable("prompt", p);
    }
    for (const auto& f : doc.flows) {
        if (f.defect) return unreadable("flow", f);
    }
    yaml::Writer w;
    w.begin_mapping();
    key_text(w, "lanternix_version", doc.lanternix_version);
    w.plain("export_date");
    w.plain(common::format_json_time(doc.export_date));
    w.plain("export_type");
    w.plain(export_type_text(doc.export_type));
    if (doc.assistant) {
        w.plain("assistant");
        write_assistant(w, *doc.assistant);
    }
    write_list(w, "assistants", doc.assistants, write_assistant);
    write_list(w, "prompts", doc.prompts, write_prompt);
    write_list(w, "flows", doc.flows, write_flow);
    w.end_mapping();
    return w.finish();
}

// ------------------------------------------------------------------------------------- reading

namespace {

using Fail = std::unexpected<std::string>;

// What a read may still take: aliases let a short text name one large value many times, so the
// texts and nodes taken from the tree are counted against a budget in proportion to the input, and
// the entries of the mappings taken (each value read from a record is looked up among them) against
// the document's bound on values, which no document without aliases passes. The reading's stop is
// asked at each node taken, so that the items of a large document stop with it too.
struct Budget {
    std::size_t bytes_left;
    std::size_t nodes_left;
    const std::function<bool()>& stopped;
    std::size_t entries_left = kMaxExportValues;

    std::expected<void, std::string> take(const Node& n) {
        if (stopped && stopped()) return Fail(std::string(kReadingStopped));
        const std::size_t bytes = n.text().size();
        const std::size_t entries = n.entries().size();
        if (nodes_left == 0 || bytes > bytes_left || entries > entries_left) {
            return Fail(std::string(kAliasesExpand) + n.where());
        }
        --nodes_left;
        bytes_left -= bytes;
        entries_left -= entries;
        return {};
    }
};

std::string kind_name(const Node& n) {
    switch (n.kind()) {
        case Node::Kind::Scalar:
            if (n.is_null()) return "null";
            // A long value by its start and its length, as every refusal quotes one.
            if (n.plain()) return common::quoted_excerpt(n.text(), "`");
            return "string " + common::quoted_excerpt(n.text(), "\"");
        case Node::Kind::Sequence: return "sequence";
        case Node::Kind::Mapping: return "map";
    }
    return "value";
}

const Node* entry(const Node& mapping, std::string_view key) {
    for (const auto& [k, v] : mapping.entries()) {
        if (k == key) return v;
    }
    return nullptr;
}

// A whole number from 0 to 2^32 - 1, written plain in decimal, hexadecimal (0x) or octal (0o);
// nothing for any other value.
std::optional<std::uint32_t> plain_u32(const Node& n) {
    if (n.kind() != Node::Kind::Scalar || !n.plain() || n.is_null()) return std::nullopt;
    std::string_view s = n.text();
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
        base = s[1] == 'x' ? 16 : 8;
        s.remove_prefix(2);
    }
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (end != s.data() + s.size() || ec != std::errc()) return std::nullopt;
    if (value > std::numeric_limits<std::uint32_t>::max() || (negative && value != 0)) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool is_decimal_float(std::string_view s) {
    // [0-9]+(.[0-9]*)? or .[0-9]+, then an optional exponent
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t exp_start = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) ++i;
        if (i == exp_start) return false;
    }
    return i == s.size();
}

// A plain YAML number as a 64-bit float. The words .nan and .inf read as what they name; a decimal
// beyond the largest finite value is no number this reader gives (it is not read as an infinity,
// nor as 0), while one too small to tell from 0 reads as the nearest value, as strtod rounds it.
struct PlainF64 {
    double value = 0;
    bool too_large = false;
};
std::optional<PlainF64> plain_f64(const Node& n) {
    if (n.kind() != Node::Kind::Scalar || !n.plain() || n.is_null()) return std::nullopt;
    std::string_view s = n.text();
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return PlainF64{std::nan("")};
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (s == ".inf" || s == ".Inf" || s == ".INF") return PlainF64{sign * std::numeric_limits<double>::infinity()};
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
        std::uint64_t whole = 0;
        auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), whole, s[1] == 'x' ? 16 : 8);
        if (end != s.data() + s.size()) return std::nullopt;
        if (ec != std::errc()) return PlainF64{0, true};
        return PlainF64{sign * static_cast<double>(whole)};
    }
    if (!is_decimal_float(s)) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        const std::string copy(s);
        value = std::strtod(copy.c_str(), nullptr);
        if (!std::isfinite(value)) return PlainF64{0, true};
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return PlainF64{sign * value};
}

// Reads the values of one item, with its versions or steps. The first value that is missing, of
// the wrong kind or out of range becomes the item's defect, and nothing after it is read; a fault
// of the whole document (the alias budget spent) is kept apart and fails the document.
class ItemReader {
public:
    explicit ItemReader(Budget& budget) : budget_(budget) {}

    bool reading() const { return !defect_ && !document_fault_; }
    const std::optional<ExportReadDefect>& defect() const { return defect_; }
    const std::optional<std::string>& document_fault() const { return document_fault_; }

    // A record's mapping (an empty value stands for an empty one), or null.
    const Node* record(const Node& n, std::string_view field) {
        if (!take(n)) return nullptr;
        if (n.is_empty() || n.kind() == Node::Kind::Mapping) return &n;
        refuse(field, expected("a mapping of keys and values", n));
        return nullptr;
    }
    // The value of a key the record must have, or null.
    const Node* require(const Node& record, std::string_view key) {
        if (!reading()) return nullptr;
        const Node* v = entry(record, key);
        if (v == nullptr) refuse(key, "the key is missing from the record" + record.where());
        return v;
    }

    void text(const Node* n, std::string_view key, std::string& out) {
        if (n == nullptr || !take(*n)) return;
        if (n->kind() != Node::Kind::Scalar) return refuse(key, expected("text", *n));
        out = std::string(n->text());
    }
    void optional_text(const Node* n, std::string_view key, std::optional<std::string>& out) {
        if (!reading() || n == nullptr || n->is_null()) return;
        std::string value;
        text(n, key, value);
        if (reading()) out = std::move(value);
    }
    // A whole number from `min` to `max`; a refusal names that range.
    void u32(const Node* n, std::string_view key, std::uint32_t& out, std::uint32_t min = 0,
             std::uint32_t max = std::numeric_limits<std::uint32_t>::max()) {
        if (!reading() || n == nullptr) return;
        const auto value = plain_u32(*n);
        if (!value || *value < min || *value > max) {
            return refuse(key, expected(fmt::format("a whole number from {} to {}", min, max), *n));
        }
        out = *value;
    }
    void optional_u32(const Node* n, std::string_view key, std::optional<std::uint32_t>& out, std::uint32_t min = 0,
                      std::uint32_t max = std::numeric_limits<std::uint32_t>::max()) {
        if (!reading() || n == nullptr || n->is_null()) return;
        std::uint32_t value = 0;
        u32(n, key, value, min, max);
        if (reading()) out = value;
    }
    // A number from `min` to `max`: not .nan, not an infinity; a refusal names the range, also of a
    // text that is no number or of one too large for 64 bits.
    void optional_f64(const Node* n, std::string_view key, std::optional<double>& out, double min, double max) {
        if (!reading() || n == nullptr || n->is_null()) return;
        const auto value = plain_f64(*n);
        if (!value || value->too_large || !(value->value >= min && value->value <= max)) {
            return refuse(key, expected(fmt::format("a number from {} to {}", min, max), *n));
        }
        out = value->value;
    }
    void boolean(const Node* n, std::string_view key, bool& out) {
        if (!reading() || n == nullptr) return;
        if (n->kind() == Node::Kind::Scalar && n->plain()) {
            if (n->text() == "true" || n->text() == "True" || n->text() == "TRUE") {
                out = true;
                return;
            }
            if (n->text() == "false" || n->text() == "False" || n->text() == "FALSE") {
                out = false;
                return;
            }
        }
        refuse(key, expected("true or false", *n));
    }
    // A list: a sequence, or an empty value for an empty list; the null word is refused.
    template <class T, class ReadOne>
    void list(const Node* n, std::string_view key, std::vector<T>& out, ReadOne read_one) {
        if (!reading() || n == nullptr || n->is_empty()) return;
        if (n->kind() != Node::Kind::Sequence) return refuse(key, expected("a list", *n));
        if (!take(*n)) return;
        out.reserve(n->items().size());
        for (const auto& item : n->items()) {
            T value{};
            read_one(*item, value);
            if (!reading()) return;
            out.push_back(std::move(value));
        }
    }

private:
    bool take(const Node& n) {
        if (!reading()) return false;
        if (auto r = budget_.take(n); !r) {
            document_fault_ = std::move(r).error();
            return false;
        }
        return true;
    }
    void refuse(std::string_view field, std::string reason) {
        defect_ = ExportReadDefect{std::string(field), std::move(reason)};
    }
    static std::string expected(std::string_view what, const Node& n) {
        return fmt::format("expected {}, got {}{}", what, kind_name(n), n.where());
    }

    Budget& budget_;
    std::optional<ExportReadDefect> defect_;
    std::optional<std::string> document_fault_;
};

// The item as read, its defect with it; or the document's fault.
template <class Item>
std::expected<Item, std::string> finish(const ItemReader& r, Item item) {
    if (r.document_fault()) return Fail(*r.document_fault());
    item.defect = r.defect();
    return item;
}

void read_version(ItemReader& r, const Node& n, PromptVersionExportData& v) {
    const Node* rec = r.record(n, "versions");
    if (rec == nullptr) return;
    const Node* number = r.require(*rec, "version_number");
    const Node* content = r.require(*rec, "content");
    r.u32(number, "version_number", v.version_number);
    r.text(content, "content", v.content);
}

void read_step(ItemReader& r, const Node& n, FlowStepExportData& s) {
    const Node* rec = r.record(n, "steps");
    if (rec == nullptr) return;
    const Node* order = r.require(*rec, "order");
    const Node* prompt_name = r.require(*rec, "prompt_name");
    r.u32(order, "order", s.order);
    r.text(prompt_name, "prompt_name", s.prompt_name);
    r.optional_u32(entry(*rec, "version_number"), "version_number", s.version_number);
}

// Each item reads its name first, so that a defect further on is told of the named item.
std::expected<PromptExportData, std::string> read_prompt(const Node& n, Budget& budget) {
    ItemReader r(budget);
    PromptExportData p;
    if (const Node* rec = r.record(n, "prompts")) {
        r.text(r.require(*rec, "name"), "name", p.name);
        const Node* versions = r.require(*rec, "versions");
        r.optional_text(entry(*rec, "description"), "description", p.description);
        r.list(versions, "versions", p.versions,
               [&r](const Node& v, PromptVersionExportData& out) { read_version(r, v, out); });
    }
    return finish(r, std::move(p));
}

std::expected<FlowExportData, std::string> read_flow(const Node& n, Budget& budget) {
    ItemReader r(budget);
    FlowExportData f;
    if (const Node* rec = r.record(n, "flows")) {
        r.text(r.require(*rec, "name"), "name", f.name);
        const Node* steps = r.require(*rec, "steps");
        r.optional_text(entry(*rec, "description"), "description", f.description);
        r.list(steps, "steps", f.steps, [&r](const Node& s, FlowStepExportData& out) { read_step(r, s, out); });
    }
    return finish(r, std::move(f));
}

std::expected<AssistantExportData, std::string> read_assistant(const Node& n, Budget& budget, std::string_view field) {
    ItemReader r(budget);
    AssistantExportData a;
    if (const Node* rec = r.record(n, field)) {
        r.text(r.require(*rec, "name"), "name", a.name);
        r.optional_text(entry(*rec, "description"), "description", a.description);
        r.optional_text(entry(*rec, "prompt_name"), "prompt_name", a.prompt_name);
        r.optional_u32(entry(*rec, "prompt_version_number"), "prompt_version_number", a.prompt_version_number);
        r.optional_text(entry(*rec, "flow_name"), "flow_name", a.flow_name);
        r.optional_text(entry(*rec, "model"), "model", a.model);
        r.optional_text(entry(*rec, "system_prompt"), "system_prompt", a.system_prompt);
        // The ranges an assistant accepts: a value the import would refuse is refused here, where its
        // line and column are known.
        r.optional_f64(entry(*rec, "temperature"), "temperature", a.temperature, Temperature::kMin, Temperature::kMax);
        r.optional_u32(entry(*rec, "max_tokens"), "max_tokens", a.max_tokens, MaxTokens::kMin, MaxTokens::kMax);
        r.boolean(entry(*rec, "is_favorite"), "is_favorite", a.is_favorite);
    }
    return finish(r, std::move(a));
}

// ---- the document's own keys: a fault there fails the document

std::string invalid(const Node& n, std::string_view expected, std::string_view key) {
    return fmt::format("{}: invalid type: {}, expected {}{}", key, kind_name(n), expected, n.where());
}

std::expected<std::string, std::string> read_text(const Node& n, std::string_view key, Budget& budget) {
    if (auto r = budget.take(n); !r) return Fail(r.error());
    if (n.kind() != Node::Kind::Scalar) return Fail(invalid(n, "a string", key));
    return std::string(n.text());
}

std::expected<const Node*, std::string> require(const Node& root, std::string_view key) {
    const Node* v = entry(root, key);
    if (v == nullptr) return Fail(fmt::format("missing field `{}`{}", key, root.where()));
    return v;
}

// A list of items: a sequence, or an empty value for an empty list; the null word fails.
template <class T, class ReadItem>
std::expected<std::vector<T>, std::string> read_list(const Node* n, std::string_view key, Budget& budget,
                                                     ReadItem read_item) {
    std::vector<T> out;
    if (n == nullptr || n->is_empty()) return out;
    if (n->kind() != Node::Kind::Sequence) return Fail(invalid(*n, "a sequence", key));
    if (auto r = budget.take(*n); !r) return Fail(r.error());
    out.reserve(n->items().size());
    for (const auto& item : n->items()) {
        auto value = read_item(*item, budget);
        if (!value) return Fail(std::move(value).error());
        out.push_back(std::move(*value));
    }
    return out;
}

// Assigns the value of an expected to `out`, or returns its failure from the enclosing function.
#define LX_TAKE(out, expr)                                         \
    do {                                                           \
        auto lx_taken_ = (expr);                                   \
        if (!lx_taken_) return Fail(std::move(lx_taken_).error()); \
        out = std::move(*lx_taken_);                               \
    } while (false)

}  // namespace

std::expected<LanternixExport, std::string> read_export_yaml(std::string_view text,
                                                            const std::function<bool()>& stopped) {
    // An alias costs what it brings in: together they bring in at most what a text of the document's
    // length could hold written out (a value takes two bytes at least), and a few thousand more.
    auto root = yaml::read(text, {.max_values = kMaxExportValues,
                                  .max_alias_values = text.size() / 2 + kAliasValuesAllowance,
                                  .stopped = stopped});
    if (!root) {
        switch (root.error().kind) {
            case yaml::ReadFault::Kind::Syntax: return Fail(std::string(kInvalidYaml) + root.error().description);
            case yaml::ReadFault::Kind::NoDocument:
            case yaml::ReadFault::Kind::SeveralDocuments:
            // More values than an export of any library holds.
            case yaml::ReadFault::Kind::TooManyValues:
                return Fail(std::string(kNotAnExport) + root.error().description);
            case yaml::ReadFault::Kind::AliasesExpand:
                return Fail(std::string(kAliasesExpand) + ": " + root.error().description);
            case yaml::ReadFault::Kind::Stopped: return Fail(std::string(kReadingStopped));
            case yaml::ReadFault::Kind::TooDeep: break;
        }
        return Fail(std::move(root).error().description);
    }
    Budget budget{text.size() * 2 + (1U << 20), text.size() + 4096, stopped};
    const Node& rec = **root;
    if (rec.kind() != Node::Kind::Mapping && !rec.is_empty()) {
        return Fail(fmt::format("{}invalid type: {}, expected struct LanternixExport{}", kNotAnExport, kind_name(rec),
                                rec.where()));
    }
    if (auto r = budget.take(rec); !r) return Fail(r.error());

    // What every export has; a text without it is no export at all.
    const Node* version = entry(rec, "lanternix_version");
    if (version == nullptr) {
        return Fail(
            fmt::format("{}missing field `lanternix_version`{}", kNotAnExport, rec.where()));
    }
    LanternixExport doc;
    const Node* date = nullptr;
    LX_TAKE(date, require(rec, "export_date"));
    const Node* type = nullptr;
    LX_TAKE(type, require(rec, "export_type"));

    LX_TAKE(doc.lanternix_version, read_text(*version, "lanternix_version", budget));
    std::string date_text;
    LX_TAKE(date_text, read_text(*date, "export_date", budget));
    auto parsed = common::parse_rfc3339(date_text);
    if (!parsed) {
        return Fail(fmt::format("export_date: invalid date and time {} ({}){}", common::quoted_excerpt(date_text, "`"),
                                parsed.error(), date->where()));
    }
    doc.export_date = *parsed;

    std::string type_text;
    LX_TAKE(type_text, read_text(*type, "export_type", budget));
    if (type_text == "assistant") {
        doc.export_type = ExportType::Assistant;
    } else if (type_text == "library") {
        doc.export_type = ExportType::Library;
    } else {
        return Fail(fmt::format("export_type: unknown variant {}, expected `assistant` or `library`{}",
                                common::quoted_excerpt(type_text, "`"), type->where()));
    }

    if (const Node* one = entry(rec, "assistant"); one != nullptr && !one->is_null()) {
        AssistantExportData a;
        LX_TAKE(a, read_assistant(*one, budget, "assistant"));
        doc.assistant = std::move(a);
    }
    auto listed_assistant = [](const Node& n, Budget& b) { return read_assistant(n, b, "assistants"); };
    LX_TAKE(doc.assistants,
            read_list<AssistantExportData>(entry(rec, "assistants"), "assistants", budget, listed_assistant));
    LX_TAKE(doc.prompts, read_list<PromptExportData>(entry(rec, "prompts"), "prompts", budget, read_prompt));
    LX_TAKE(doc.flows, read_list<FlowExportData>(entry(rec, "flows"), "flows", budget, read_flow));
    return doc;
}

#undef LX_TAKE

}  // namespace lanternix::domain
