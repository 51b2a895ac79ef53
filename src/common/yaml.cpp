#include "common/yaml.hpp"

#include <yaml.h>

#include <array>
#include <cctype>
#include <map>

#include <fmt/format.h>

namespace lanternix::common::yaml {
namespace {

std::string position(const yaml_mark_t& mark) {
    return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

// The parser with its one current event; both released on every path.
class Parser {
public:
    explicit Parser(std::string_view text) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~Parser() {
        if (has_event_) yaml_event_delete(&event_);
        yaml_parser_delete(&parser_);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // The next event, or the parser's description of the fault.
    std::expected<const yaml_event_t*, std::string> next() {
        if (has_event_) {
            yaml_event_delete(&event_);
            has_event_ = false;
        }
        if (yaml_parser_parse(&parser_, &event_) == 0) {
            std::string reason = parser_.problem != nullptr ? parser_.problem : "invalid YAML";
            if (parser_.context != nullptr) reason = std::string(parser_.context) + ": " + reason;
            return std::unexpected(reason + position(parser_.problem_mark));
        }
        has_event_ = true;
        return &event_;
    }

private:
    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool has_event_ = false;
};

std::string text_of(const unsigned char* p) { return p != nullptr ? reinterpret_cast<const char*>(p) : ""; }

struct Open {
    std::shared_ptr<Node> node;
    std::string anchor;
    // Mapping: the key waiting for its value, and whether one is waiting.
    std::string key;
    bool has_key = false;
};

bool all_of(std::string_view s, std::string_view allowed) {
    return !s.empty() && s.find_first_not_of(allowed) == std::string_view::npos;
}

}  // namespace

bool Node::is_null() const {
    if (kind != Kind::Scalar || !plain) return false;
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::string Node::where() const { return fmt::format(" at line {} column {}", line, column); }

std::expected<NodePtr, std::string> read_document(std::string_view text, ReadLimits limits) {
    Parser parser(text);
    std::map<std::string, NodePtr, std::less<>> anchors;
    std::vector<Open> open;
    NodePtr root;
    bool document_seen = false;

    // Puts a finished node into its parent (or makes it the root).
    auto place = [&](NodePtr node, const std::string& anchor) -> std::expected<void, std::string> {
        if (!anchor.empty()) anchors[anchor] = node;
        if (open.empty()) {
            root = std::move(node);
            return {};
        }
        Open& parent = open.back();
        if (parent.node->kind == Node::Kind::Sequence) {
            parent.node->items.push_back(std::move(node));
            return {};
        }
        if (!parent.has_key) {
            if (node->kind != Node::Kind::Scalar) return std::unexpected("mapping key is not a scalar" + node->where());
            for (const auto& [key, value] : parent.node->entries) {
                if (key == node->text) return std::unexpected("duplicate field `" + key + "`" + node->where());
            }
            parent.key = node->text;
            parent.has_key = true;
            return {};
        }
        parent.node->entries.emplace_back(std::move(parent.key), std::move(node));
        parent.has_key = false;
        return {};
    };

    for (;;) {
        auto next = parser.next();
        if (!next) return std::unexpected(std::move(next).error());
        const yaml_event_t& ev = **next;
        const std::size_t line = ev.start_mark.line + 1;
        const std::size_t column = ev.start_mark.column + 1;
        switch (ev.type) {
            case YAML_STREAM_START_EVENT:
            case YAML_NO_EVENT: break;
            case YAML_DOCUMENT_START_EVENT:
                if (document_seen) {
                    return std::unexpected("more than one document in the text" + position(ev.start_mark));
                }
                document_seen = true;
                break;
            case YAML_DOCUMENT_END_EVENT: break;
            case YAML_STREAM_END_EVENT:
                if (!root) return std::unexpected(std::string("the text holds no YAML document"));
                return root;
            case YAML_ALIAS_EVENT: {
                auto found = anchors.find(text_of(ev.data.alias.anchor));
                if (found == anchors.end()) {
                    return std::unexpected("unknown anchor `" + text_of(ev.data.alias.anchor) + "`" +
                                           position(ev.start_mark));
                }
                if (auto r = place(found->second, {}); !r) return std::unexpected(std::move(r).error());
                break;
            }
            case YAML_SCALAR_EVENT: {
                auto node = std::make_shared<Node>();
                node->kind = Node::Kind::Scalar;
                node->text.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
                const std::string tag = text_of(ev.data.scalar.tag);
                node->plain =
                    ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && tag != "tag:yaml.org,2002:str" && tag != "!";
                node->line = line;
                node->column = column;
                if (auto r = place(std::move(node), text_of(ev.data.scalar.anchor)); !r) {
                    return std::unexpected(std::move(r).error());
                }
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                if (open.size() >= limits.max_depth) {
                    return std::unexpected(
                        fmt::format("nesting deeper than {} levels{}", limits.max_depth, position(ev.start_mark)));
                }
                if (!open.empty() && open.back().node->kind == Node::Kind::Mapping && !open.back().has_key) {
                    return std::unexpected("mapping key is not a scalar" + position(ev.start_mark));
                }
                auto node = std::make_shared<Node>();
                const bool sequence = ev.type == YAML_SEQUENCE_START_EVENT;
                node->kind = sequence ? Node::Kind::Sequence : Node::Kind::Mapping;
                node->line = line;
                node->column = column;
                Open opened;
                opened.node = std::move(node);
                opened.anchor = text_of(sequence ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor);
                open.push_back(std::move(opened));
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                Open done = std::move(open.back());
                open.pop_back();
                if (auto r = place(std::move(done.node), done.anchor); !r) return std::unexpected(std::move(r).error());
                break;
            }
        }
    }
}

bool plain_reads_as_non_string(std::string_view s) {
    static constexpr std::array<std::string_view, 29> kWords = {
        "~",  "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE",
        "y",  "Y",    "yes",  "Yes",  "YES",  "n",    "N",    "no",    "No",    "NO",
        "on", "On",   "ON",   "off",  "Off",  "OFF",  ".nan", ".NaN",  ".NAN"};
    if (s.empty()) return true;
    for (std::string_view w : kWords) {
        if (s == w) return true;
    }
    std::string_view rest = s;
    if (rest.front() == '+' || rest.front() == '-') rest.remove_prefix(1);
    if (rest == ".inf" || rest == ".Inf" || rest == ".INF") return true;
    if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'o' || rest[1] == 'b')) {
        if (all_of(rest.substr(2), "0123456789abcdefABCDEF_")) return true;
    }
    // Decimal integers and floats of YAML 1.1 and 1.2, with the older forms (underscores,
    // base 60, dates) taken in generously: quoting one text too many costs nothing.
    if (rest.empty() || !(std::isdigit(static_cast<unsigned char>(rest.front())) != 0 || rest.front() == '.')) {
        return false;
    }
    return all_of(rest, "0123456789._:eE+-") && rest.find_first_of("0123456789") != std::string_view::npos;
}

// --------------------------------------------------------------------------------------- writer

struct Writer::State {
    yaml_emitter_t emitter{};
    std::string out;
    std::string error;
    bool failed = false;

    static int write(void* data, unsigned char* buffer, size_t size) {
        static_cast<State*>(data)->out.append(reinterpret_cast<const char*>(buffer), size);
        return 1;
    }

    // Emits an initialised event; the emitter takes it over.
    void emit(yaml_event_t& ev, int initialised) {
        if (failed) {
            if (initialised != 0) yaml_event_delete(&ev);
            return;
        }
        if (initialised == 0) {
            failed = true;
            error = "invalid event (a text that is not valid UTF-8)";
            return;
        }
        if (yaml_emitter_emit(&emitter, &ev) == 0) {
            failed = true;
            error = emitter.problem != nullptr ? emitter.problem : "emitter failure";
        }
    }

    void scalar(std::string_view value, bool plain_implicit, yaml_scalar_style_t style) {
        if (failed) return;
        yaml_event_t ev{};
        const int ok = yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                                    reinterpret_cast<yaml_char_t*>(const_cast<char*>(value.data())),
                                                    static_cast<int>(value.size()), plain_implicit ? 1 : 0, 1, style);
        emit(ev, ok);
    }
};

Writer::Writer() : state_(std::make_unique<State>()) {
    yaml_emitter_initialize(&state_->emitter);
    yaml_emitter_set_output(&state_->emitter, &State::write, state_.get());
    yaml_emitter_set_unicode(&state_->emitter, 1);
    yaml_emitter_set_width(&state_->emitter, -1);
    yaml_emitter_set_indent(&state_->emitter, 2);
    yaml_emitter_set_break(&state_->emitter, YAML_LN_BREAK);
    yaml_event_t ev{};
    state_->emit(ev, yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING));
    yaml_event_t doc{};
    state_->emit(doc, yaml_document_start_event_initialize(&doc, nullptr, nullptr, nullptr, 1));
}

Writer::~Writer() { yaml_emitter_delete(&state_->emitter); }

void Writer::begin_mapping() {
    yaml_event_t ev{};
    state_->emit(ev, yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE));
}

void Writer::end_mapping() {
    yaml_event_t ev{};
    state_->emit(ev, yaml_mapping_end_event_initialize(&ev));
}

void Writer::begin_sequence() {
    yaml_event_t ev{};
    state_->emit(ev, yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE));
}

void Writer::end_sequence() {
    yaml_event_t ev{};
    state_->emit(ev, yaml_sequence_end_event_initialize(&ev));
}

void Writer::text(std::string_view value) {
    const bool multiline = value.find_first_of("\n\r") != std::string_view::npos;
    state_->scalar(value, !plain_reads_as_non_string(value),
                   multiline ? YAML_LITERAL_SCALAR_STYLE : YAML_ANY_SCALAR_STYLE);
}

void Writer::plain(std::string_view value) { state_->scalar(value, true, YAML_PLAIN_SCALAR_STYLE); }

std::expected<std::string, std::string> Writer::finish() {
    yaml_event_t doc{};
    state_->emit(doc, yaml_document_end_event_initialize(&doc, 1));
    yaml_event_t ev{};
    state_->emit(ev, yaml_stream_end_event_initialize(&ev));
    if (!state_->failed && yaml_emitter_flush(&state_->emitter) == 0) {
        state_->failed = true;
        state_->error = "could not flush the emitter";
    }
    if (state_->failed) return std::unexpected(state_->error);
    return std::move(state_->out);
}

}  // namespace lanternix::common::yaml
