#include "domain/entities/export.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/float_text.hpp"
#include "common/utf8.hpp"
#include "common/yaml.hpp"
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
// texts and nodes taken from the tree are counted against a budget in proportion to the input.
struct Budget {
    std::size_t bytes_left;
    std::size_t nodes_left;

    std::expected<void, std::string> take(const Node& n) {
        const std::size_t bytes = n.text.size();
        if (nodes_left == 0 || bytes > bytes_left) {
            return Fail("the document expands beyond the size of its text (too many aliases)" + n.where());
        }
        --nodes_left;
        bytes_left -= bytes;
        return {};
    }
};

std::string kind_name(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Scalar:
            if (n.is_null()) return "null";
            if (n.plain) {
                if (n.text.size() <= 60) return fmt::format("`{}`", n.text);
                return fmt::format("`{}...`", common::utf8::take_chars(n.text, 40));
            }
            if (n.text.size() <= 60) return fmt::format("string \"{}\"", n.text);
            return fmt::format("string \"{}...\"", common::utf8::take_chars(n.text, 40));
        case Node::Kind::Sequence: return "sequence";
        case Node::Kind::Mapping: return "map";
    }
    return "value";
}

std::string invalid(const Node& n, std::string_view expected, std::string_view key) {
    return fmt::format("{}: invalid type: {}, expected {}{}", key, kind_name(n), expected, n.where());
}

// The entries of a record's mapping by key. An empty value stands for an empty mapping.
class Record {
public:
    static std::expected<Record, std::string> of(const Node& n, std::string_view type, Budget& budget) {
        if (auto r = budget.take(n); !r) return Fail(r.error());
        if (n.is_empty()) return Record(n, type);
        if (n.kind != Node::Kind::Mapping) {
            return Fail(fmt::format("invalid type: {}, expected struct {}{}", kind_name(n), type, n.where()));
        }
        return Record(n, type);
    }

    const Node* get(std::string_view key) const {
        for (const auto& [k, v] : node_->entries) {
            if (k == key) return v.get();
        }
        return nullptr;
    }
    std::expected<const Node*, std::string> require(std::string_view key) const {
        const Node* v = get(key);
        if (v == nullptr) return Fail(fmt::format("missing field `{}` in struct {}{}", key, type_, node_->where()));
        return v;
    }

private:
    Record(const Node& n, std::string_view type) : node_(&n), type_(type) {}
    const Node* node_;
    std::string_view type_;
};

std::expected<std::string, std::string> read_text(const Node& n, std::string_view key, Budget& budget) {
    if (auto r = budget.take(n); !r) return Fail(r.error());
    if (n.kind != Node::Kind::Scalar) return Fail(invalid(n, "a string", key));
    return n.text;
}

std::expected<std::optional<std::string>, std::string> read_opt_text(const Node* n, std::string_view key,
                                                                     Budget& budget) {
    if (n == nullptr || n->is_null()) return std::optional<std::string>{};
    auto t = read_text(*n, key, budget);
    if (!t) return Fail(t.error());
    return std::optional<std::string>(std::move(*t));
}

std::expected<std::uint32_t, std::string> read_u32(const Node& n, std::string_view key) {
    const auto bad = [&] { return Fail(invalid(n, "u32", key)); };
    const auto out_of_range = [&] {
        return Fail(fmt::format("{}: invalid value: integer `{}`, expected u32{}", key, n.text, n.where()));
    };
    if (n.kind != Node::Kind::Scalar || !n.plain || n.is_null()) return bad();
    std::string_view s = n.text;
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
    if (s.empty() || s.front() == '-' || s.front() == '+') return bad();
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (end != s.data() + s.size()) return bad();
    if (ec != std::errc() || value > std::numeric_limits<std::uint32_t>::max()) return out_of_range();
    if (negative && value != 0) return out_of_range();
    return static_cast<std::uint32_t>(value);
}

std::expected<std::optional<std::uint32_t>, std::string> read_opt_u32(const Node* n, std::string_view key) {
    if (n == nullptr || n->is_null()) return std::optional<std::uint32_t>{};
    auto v = read_u32(*n, key);
    if (!v) return Fail(v.error());
    return std::optional<std::uint32_t>(*v);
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

std::expected<std::optional<double>, std::string> read_opt_f64(const Node* n, std::string_view key) {
    if (n == nullptr || n->is_null()) return std::optional<double>{};
    const auto bad = [&] { return Fail(invalid(*n, "f64", key)); };
    if (n->kind != Node::Kind::Scalar || !n->plain) return bad();
    std::string_view s = n->text;
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::optional<double>(std::nan(""));
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s == ".inf" || s == ".Inf" || s == ".INF") {
        return std::optional<double>(negative ? -std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::infinity());
    }
    double value = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
        std::uint64_t whole = 0;
        auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), whole, s[1] == 'x' ? 16 : 8);
        if (ec != std::errc() || end != s.data() + s.size()) return bad();
        value = static_cast<double>(whole);
    } else {
        if (!is_decimal_float(s)) return bad();
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        if (end != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) return bad();
    }
    return std::optional<double>(negative ? -value : value);
}

std::expected<bool, std::string> read_bool(const Node& n, std::string_view key) {
    if (n.kind == Node::Kind::Scalar && n.plain) {
        if (n.text == "true" || n.text == "True" || n.text == "TRUE") return true;
        if (n.text == "false" || n.text == "False" || n.text == "FALSE") return false;
    }
    return Fail(invalid(n, "a boolean", key));
}

// A list: a sequence, or an empty value for an empty list; the null word fails.
template <class T, class ReadItem>
std::expected<std::vector<T>, std::string> read_list(const Node* n, std::string_view key, Budget& budget,
                                                     ReadItem read_item) {
    std::vector<T> out;
    if (n == nullptr || n->is_empty()) return out;
    if (n->kind != Node::Kind::Sequence) return Fail(invalid(*n, "a sequence", key));
    if (auto r = budget.take(*n); !r) return Fail(r.error());
    out.reserve(n->items.size());
    for (const auto& item : n->items) {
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

std::expected<PromptVersionExportData, std::string> read_version(const Node& n, Budget& budget) {
    auto rec = Record::of(n, "PromptVersionExportData", budget);
    if (!rec) return Fail(rec.error());
    PromptVersionExportData v;
    const Node* number = nullptr;
    LX_TAKE(number, rec->require("version_number"));
    const Node* content = nullptr;
    LX_TAKE(content, rec->require("content"));
    LX_TAKE(v.version_number, read_u32(*number, "version_number"));
    LX_TAKE(v.content, read_text(*content, "content", budget));
    return v;
}

std::expected<PromptExportData, std::string> read_prompt(const Node& n, Budget& budget) {
    auto rec = Record::of(n, "PromptExportData", budget);
    if (!rec) return Fail(rec.error());
    PromptExportData p;
    const Node* name = nullptr;
    LX_TAKE(name, rec->require("name"));
    const Node* versions = nullptr;
    LX_TAKE(versions, rec->require("versions"));
    LX_TAKE(p.name, read_text(*name, "name", budget));
    LX_TAKE(p.description, read_opt_text(rec->get("description"), "description", budget));
    LX_TAKE(p.versions, read_list<PromptVersionExportData>(versions, "versions", budget, read_version));
    return p;
}

std::expected<FlowStepExportData, std::string> read_step(const Node& n, Budget& budget) {
    auto rec = Record::of(n, "FlowStepExportData", budget);
    if (!rec) return Fail(rec.error());
    FlowStepExportData s;
    const Node* order = nullptr;
    LX_TAKE(order, rec->require("order"));
    const Node* prompt_name = nullptr;
    LX_TAKE(prompt_name, rec->require("prompt_name"));
    LX_TAKE(s.order, read_u32(*order, "order"));
    LX_TAKE(s.prompt_name, read_text(*prompt_name, "prompt_name", budget));
    LX_TAKE(s.version_number, read_opt_u32(rec->get("version_number"), "version_number"));
    return s;
}

std::expected<FlowExportData, std::string> read_flow(const Node& n, Budget& budget) {
    auto rec = Record::of(n, "FlowExportData", budget);
    if (!rec) return Fail(rec.error());
    FlowExportData f;
    const Node* name = nullptr;
    LX_TAKE(name, rec->require("name"));
    const Node* steps = nullptr;
    LX_TAKE(steps, rec->require("steps"));
    LX_TAKE(f.name, read_text(*name, "name", budget));
    LX_TAKE(f.description, read_opt_text(rec->get("description"), "description", budget));
    LX_TAKE(f.steps, read_list<FlowStepExportData>(steps, "steps", budget, read_step));
    return f;
}

std::expected<AssistantExportData, std::string> read_assistant(const Node& n, Budget& budget) {
    auto rec = Record::of(n, "AssistantExportData", budget);
    if (!rec) return Fail(rec.error());
    AssistantExportData a;
    const Node* name = nullptr;
    LX_TAKE(name, rec->require("name"));
    LX_TAKE(a.name, read_text(*name, "name", budget));
    LX_TAKE(a.description, read_opt_text(rec->get("description"), "description", budget));
    LX_TAKE(a.prompt_name, read_opt_text(rec->get("prompt_name"), "prompt_name", budget));
    LX_TAKE(a.prompt_version_number, read_opt_u32(rec->get("prompt_version_number"), "prompt_version_number"));
    LX_TAKE(a.flow_name, read_opt_text(rec->get("flow_name"), "flow_name", budget));
    LX_TAKE(a.model, read_opt_text(rec->get("model"), "model", budget));
    LX_TAKE(a.system_prompt, read_opt_text(rec->get("system_prompt"), "system_prompt", budget));
    LX_TAKE(a.temperature, read_opt_f64(rec->get("temperature"), "temperature"));
    LX_TAKE(a.max_tokens, read_opt_u32(rec->get("max_tokens"), "max_tokens"));
    if (const Node* fav = rec->get("is_favorite")) LX_TAKE(a.is_favorite, read_bool(*fav, "is_favorite"));
    return a;
}

}  // namespace

std::expected<LanternixExport, std::string> read_export_yaml(std::string_view text) {
    auto root = yaml::read_document(text);
    if (!root) return Fail(std::move(root).error());
    Budget budget{text.size() * 2 + (1U << 20), text.size() + 4096};
    if ((*root)->kind != Node::Kind::Mapping) {
        return Fail(
            fmt::format("invalid type: {}, expected struct LanternixExport{}", kind_name(**root), (*root)->where()));
    }
    auto rec = Record::of(**root, "LanternixExport", budget);
    if (!rec) return Fail(rec.error());

    LanternixExport doc;
    const Node* version = nullptr;
    LX_TAKE(version, rec->require("lanternix_version"));
    const Node* date = nullptr;
    LX_TAKE(date, rec->require("export_date"));
    const Node* type = nullptr;
    LX_TAKE(type, rec->require("export_type"));

    LX_TAKE(doc.lanternix_version, read_text(*version, "lanternix_version", budget));
    std::string date_text;
    LX_TAKE(date_text, read_text(*date, "export_date", budget));
    auto parsed = common::parse_rfc3339(date_text);
    if (!parsed) {
        return Fail(
            fmt::format("export_date: invalid date and time `{}` ({}){}", date_text, parsed.error(), date->where()));
    }
    doc.export_date = *parsed;

    std::string type_text;
    LX_TAKE(type_text, read_text(*type, "export_type", budget));
    if (type_text == "assistant") {
        doc.export_type = ExportType::Assistant;
    } else if (type_text == "library") {
        doc.export_type = ExportType::Library;
    } else {
        return Fail(fmt::format("export_type: unknown variant `{}`, expected `assistant` or `library`{}", type_text,
                                type->where()));
    }

    if (const Node* one = rec->get("assistant"); one != nullptr && !one->is_null()) {
        AssistantExportData a;
        LX_TAKE(a, read_assistant(*one, budget));
        doc.assistant = std::move(a);
    }
    LX_TAKE(doc.assistants,
            read_list<AssistantExportData>(rec->get("assistants"), "assistants", budget, read_assistant));
    LX_TAKE(doc.prompts, read_list<PromptExportData>(rec->get("prompts"), "prompts", budget, read_prompt));
    LX_TAKE(doc.flows, read_list<FlowExportData>(rec->get("flows"), "flows", budget, read_flow));
    return doc;
}

#undef LX_TAKE

}  // namespace lanternix::domain
