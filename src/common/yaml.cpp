#include "common/yaml.hpp"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <tuple>

#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "common/utf8.hpp"

namespace lanternix::common::yaml {

// What a document costs per node, as the header tells it.
static_assert(sizeof(Node) == 24 && sizeof(Node::Entry) == 24);

// Makes the nodes of a read document in its blocks, and fills them in.
struct NodeMaker {
    static Node* make(void* memory, Node::Kind kind, std::size_t line, std::size_t column) {
        constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max();
        Node* node = ::new (memory) Node();
        node->kind_ = kind;
        node->line_ = static_cast<std::uint32_t>(std::min(line, kMost));
        node->column_ = static_cast<std::uint32_t>(std::min(column, kMost));
        return node;
    }
    // A scalar's text.
    static void hold(Node& node, const char* text, std::size_t size, bool plain) {
        node.data_ = text;
        node.size_ = static_cast<std::uint32_t>(size);
        node.plain_ = plain;
    }
    // A collection's items or entries.
    static void hold(Node& node, const void* children, std::size_t count) {
        node.data_ = children;
        node.size_ = static_cast<std::uint32_t>(count);
    }
};

namespace {

// ------------------------------------------------------------------- YAML 1.2 line breaks

// NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR: line breaks to YAML 1.1 (and libyaml), ordinary
// characters to YAML 1.2.
constexpr std::array<char32_t, 3> kOldBreaks = {0x85, 0x2028, 0x2029};

bool has_old_break(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (b == 0xC2 && next == 0x85) return true;
        if (b == 0xE2 && next == 0x80 && i + 2 < text.size()) {
            const auto last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0xA8 || last == 0xA9) return true;
        }
    }
    return false;
}

// `count` characters of the private use areas (the BMP's first, then plane 15's) that the text
// holds nowhere, neither written nor as an escape of a double-quoted scalar, in UTF-8; fewer when
// the text holds nearly all of them.
std::vector<std::string> unused_private_use(std::string_view text, std::size_t count) {
    constexpr char32_t kBmpFirst = 0xE000, kBmpLast = 0xF8FF, kPlaneFirst = 0xF0000, kPlaneLast = 0xFFFFD;
    std::vector<bool> used(static_cast<std::size_t>(kBmpLast - kBmpFirst + 1 + kPlaneLast - kPlaneFirst + 1));
    auto mark = [&](char32_t cp) {
        if (cp >= kBmpFirst && cp <= kBmpLast) used[cp - kBmpFirst] = true;
        if (cp >= kPlaneFirst && cp <= kPlaneLast) used[cp - kPlaneFirst + (kBmpLast - kBmpFirst + 1)] = true;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = utf8::decode_next(text, pos);
        mark(cp);
        if (cp != '\\' || pos >= text.size()) continue;
        // An escape of a double-quoted scalar that could spell a candidate.
        const std::size_t digits = text[pos] == 'u' ? 4 : text[pos] == 'U' ? 8 : 0;
        if (digits == 0 || pos + 1 + digits > text.size()) continue;
        char32_t value = 0;
        bool hex = true;
        for (std::size_t i = 0; i < digits && hex; ++i) {
            const char h = text[pos + 1 + i];
            const int d = std::isdigit(static_cast<unsigned char>(h)) != 0 ? h - '0'
                          : (h >= 'a' && h <= 'f')                         ? h - 'a' + 10
                          : (h >= 'A' && h <= 'F')                         ? h - 'A' + 10
                                                                           : -1;
            if (d < 0) hex = false;
            value = (value << 4) | static_cast<char32_t>(std::max(d, 0));
        }
        if (hex) mark(value);
    }
    std::vector<std::string> chosen;
    for (std::size_t i = 0; i < used.size() && chosen.size() < count; ++i) {
        if (used[i]) continue;
        const auto bmp = static_cast<std::size_t>(kBmpLast - kBmpFirst + 1);
        const char32_t cp =
            i < bmp ? kBmpFirst + static_cast<char32_t>(i) : kPlaneFirst + static_cast<char32_t>(i - bmp);
        utf8::append(chosen.emplace_back(), cp);
    }
    return chosen;
}

// The text as libyaml is given it: each old break replaced by a private-use character that the
// text holds nowhere, neither written nor as an escape, so that the stand-ins found in a scalar
// are exactly the breaks it held. Offsets in the rewritten text map back to the original.
class Rewritten {
public:
    explicit Rewritten(std::string_view text) : original_(text) {
        if (!has_old_break(text)) return;
        auto chosen = unused_private_use(text, stand_ins_.size());
        if (chosen.size() < stand_ins_.size()) return;  // every candidate taken: libyaml's own reading
        std::move(chosen.begin(), chosen.end(), stand_ins_.begin());
        active_ = true;
        text_.reserve(text.size() + text.size() / 8);
        std::size_t pos = 0;
        std::ptrdiff_t shift = 0;
        while (pos < text.size()) {
            const std::size_t at = pos;
            const char32_t cp = utf8::decode_next(text, pos);
            const auto found = std::find(kOldBreaks.begin(), kOldBreaks.end(), cp);
            if (found == kOldBreaks.end()) {
                text_.append(text.substr(at, pos - at));
                continue;
            }
            const std::string& in = stand_ins_[static_cast<std::size_t>(found - kOldBreaks.begin())];
            text_.append(in);
            const auto change = static_cast<std::ptrdiff_t>(in.size()) - static_cast<std::ptrdiff_t>(pos - at);
            if (change != 0) {
                shift += change;
                shifts_.emplace_back(text_.size(), shift);
            }
        }
    }

    std::string_view text() const { return active_ ? std::string_view(text_) : original_; }
    // Whether any break was replaced.
    bool active() const { return active_; }

    // A scalar's value with its breaks back in place.
    void restore(std::string& value) const {
        if (!active_) return;
        for (std::size_t i = 0; i < kOldBreaks.size(); ++i) {
            const std::string& in = stand_ins_[i];
            for (std::size_t at = value.find(in); at != std::string::npos; at = value.find(in, at)) {
                std::string out;
                utf8::append(out, kOldBreaks[i]);
                value.replace(at, in.size(), out);
                at += out.size();
            }
        }
    }

    // " at line L column C" of a byte offset of the rewritten text, counted in the original: lines
    // end at LF, CR LF or CR, columns count characters.
    std::string where(std::size_t offset) const {
        if (active_) {
            auto it = std::upper_bound(shifts_.begin(), shifts_.end(), offset,
                                       [](std::size_t o, const auto& s) { return o < s.first; });
            if (it != shifts_.begin())
                offset = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) - std::prev(it)->second);
        }
        offset = std::min(offset, original_.size());
        std::size_t line = 1;
        std::size_t column = 1;
        std::size_t pos = 0;
        while (pos < offset) {
            const char c = original_[pos];
            if (c == '\n' || c == '\r') {
                ++pos;
                if (c == '\r' && pos < offset && original_[pos] == '\n') ++pos;
                ++line;
                column = 1;
                continue;
            }
            (void)utf8::decode_next(original_, pos);
            ++column;
        }
        return fmt::format(" at line {} column {}", line, column);
    }

private:
    std::string_view original_;
    std::string text_;
    bool active_ = false;
    std::array<std::string, 3> stand_ins_;
    // After each replacement that changed the length: the end of the replacement in the rewritten
    // text and the total change in length up to there.
    std::vector<std::pair<std::size_t, std::ptrdiff_t>> shifts_;
};

// ------------------------------------------------------- block scalars led by a tab (YAML 1.2)

// Where the lines of a text start, the lines ending where libyaml ends them: at LF, CR LF, CR,
// NEL, LS and PS. A byte order mark in front is not part of the first line.
std::vector<std::size_t> line_starts(std::string_view text) {
    std::vector<std::size_t> starts{text.starts_with("\xEF\xBB\xBF") ? std::size_t{3} : std::size_t{0}};
    for (std::size_t i = starts.front(); i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        if (c == '\r' && next(1) == '\n') {
            ++i;
        } else if (c == 0xC2 && next(1) == 0x85) {
            ++i;
        } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            i += 2;
        } else if (c != '\n' && c != '\r') {
            continue;
        }
        starts.push_back(i + 1);
    }
    return starts;
}

// Line `line` of a text without its break.
std::string_view line_of(std::string_view text, const std::vector<std::size_t>& starts, std::size_t line) {
    const std::size_t begin = starts[line];
    const std::string_view s = text.substr(begin, (line + 1 < starts.size() ? starts[line + 1] : text.size()) - begin);
    if (line + 1 == starts.size()) return s;
    for (std::string_view end : {"\r\n", "\n", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        if (s.ends_with(end)) return s.substr(0, s.size() - end.size());
    }
    return s;
}

// Whether a line ends in the header of a block scalar that has no indentation indicator: "|" or
// ">" at the line's start or after a blank, perhaps a chomping indicator, then perhaps a comment.
bool ends_in_open_header(std::string_view line) {
    for (std::size_t p = line.find_first_of("|>"); p != std::string_view::npos; p = line.find_first_of("|>", p + 1)) {
        if (p > 0 && line[p - 1] != ' ' && line[p - 1] != '\t') continue;
        std::size_t q = p + 1;
        if (q < line.size() && (line[q] == '+' || line[q] == '-')) ++q;
        while (q < line.size() && (line[q] == ' ' || line[q] == '\t')) ++q;
        if (q == line.size() || line[q] == '#') return true;
    }
    return false;
}

// A block scalar whose first content line has a tab right after its indentation ("  \tx") holds
// that tab as content in YAML 1.2, but libyaml, which finds the scalar's indentation from that
// line, refuses it ("found a tab character where an indentation space is expected"). Such a
// scalar is read with the indentation indicator that YAML 1.2 finds written into its header ("|"
// becomes "|2"): the spaces in front of the tab, counted from the indentation of the collection
// that holds the scalar. The indicators go into a copy of the text that libyaml reads; positions
// in the copy map back to the text.
class BlockIndents {
public:
    explicit BlockIndents(std::string_view base) : base_(base) {}

    // Headers can be changed in a text that libyaml reads as UTF-8, not in UTF-16 (told by its
    // byte order mark).
    bool usable() const { return !base_.starts_with("\xFF\xFE") && !base_.starts_with("\xFE\xFF"); }

    // The text with the indicators written by the last `apply`.
    std::string_view text() const { return applied_ ? std::string_view(text_) : base_; }
    std::size_t lines() const { return starts().size(); }
    // A line of the text without its break (a line reads the same in the copy, but for an
    // indicator).
    std::string_view line(std::size_t n) const { return line_of(base_, starts(), n); }

    // Writes the indicator `indent` (1 to 9) into the header whose "|" or ">" stands at this line
    // and column of the copy; false when there is no such header there, or it has an indentation
    // indicator already.
    bool add(std::size_t line, std::size_t column, int indent) {
        if (indent < 1 || indent > 9 || line >= lines() || inserts_.contains(line)) return false;
        const std::string_view text = this->line(line);
        std::size_t at = 0;
        for (std::size_t c = 0; c < column && at < text.size(); ++c) (void)utf8::decode_next(text, at);
        if (at >= text.size() || (text[at] != '|' && text[at] != '>')) return false;
        for (std::size_t p = at + 1; p < text.size() && (text[p] == '+' || text[p] == '-' || is_digit(text[p])); ++p) {
            if (is_digit(text[p])) return false;
        }
        inserts_.emplace(line, Insert{column, starts()[line] + at + 1, static_cast<char>('0' + indent)});
        return true;
    }

    // Makes the copy with every indicator added so far.
    void apply() {
        text_.clear();
        text_.reserve(base_.size() + inserts_.size());
        std::size_t from = 0;
        for (const auto& [line, insert] : inserts_) {
            text_.append(base_.substr(from, insert.at - from));
            text_.push_back(insert.digit);
            from = insert.at;
        }
        text_.append(base_.substr(from));
        applied_ = true;
    }

    // The line and column in the text of a line and column of the copy.
    std::pair<std::size_t, std::size_t> to_base(std::size_t line, std::size_t column) const {
        if (!applied_) return {line, column};
        const auto found = inserts_.find(line);
        // Behind an indicator each character stands one column further on.
        if (found != inserts_.end() && column >= found->second.column + 2) --column;
        return {line, column};
    }

    // The byte offset in the text of a byte offset of the copy.
    std::size_t to_base(std::size_t offset) const {
        if (!applied_) return offset;
        std::size_t before = 0;
        for (const auto& [line, insert] : inserts_) {
            if (insert.at + before >= offset) break;
            ++before;
        }
        return offset - before;
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Found at the first need: a text that reads at once needs none.
    const std::vector<std::size_t>& starts() const {
        if (starts_.empty()) starts_ = line_starts(base_);
        return starts_;
    }

    struct Insert {
        std::size_t column;  // of the "|" or ">"
        std::size_t at;      // byte offset in the text of the character after it
        char digit;
    };

    std::string_view base_;
    mutable std::vector<std::size_t> starts_;
    std::map<std::size_t, Insert> inserts_;  // by line
    std::string text_;
    bool applied_ = false;
};

// libyaml's refusal of a tab where a block scalar's indentation was to be found: the lines and
// columns of the header and of the tab in the copy read, and the indentation of the collection
// around the scalar (-1 for none).
struct TabFault {
    std::size_t header_line = 0, header_column = 0;
    std::size_t tab_line = 0, tab_column = 0;
    int parent_indent = -1;
};

// The indicator that gives a scalar in a collection indented by `parent_indent` the indentation of
// a first content line led by `spaces` spaces (YAML 1.2's finding); 0 when none does.
int indicator_for(std::size_t spaces, int parent_indent) {
    const auto indent = static_cast<long>(spaces) - std::max(parent_indent, 0);
    return indent >= 1 && indent <= 9 ? static_cast<int>(indent) : 0;
}

// Writes the indicator that the scalar of a fault needs when YAML 1.2 reads that scalar: the lines
// before the tab's are empty and none holds more spaces than the tab's (YAML 1.2 refuses that as
// well), and the tab's line is indented deeper than the collection.
bool repair(BlockIndents& indents, const TabFault& fault) {
    if (fault.tab_line <= fault.header_line || fault.tab_line >= indents.lines()) return false;
    const std::string_view tab_line = indents.line(fault.tab_line);
    if (tab_line.find_first_not_of(' ') != fault.tab_column || tab_line[fault.tab_column] != '\t') return false;
    for (std::size_t n = fault.header_line + 1; n < fault.tab_line; ++n) {
        const std::string_view empty = indents.line(n);
        if (empty.find_first_not_of(' ') != std::string_view::npos || empty.size() > fault.tab_column) return false;
    }
    return indents.add(fault.header_line, fault.header_column, indicator_for(fault.tab_column, fault.parent_indent));
}

// Finds in one pass the other scalars of the text that need an indicator, so that a document with
// many of them is not read again for each. The tab of every line that may be such a scalar's first
// content line (spaces and a tab, after a line that ends in a header without indentation
// indicator) is replaced by `stand_in`, a character the text does not hold, which libyaml takes as
// content. Its tokens then show which of those lines begin a block scalar, with the indentation
// found from them and the collection around. A replaced tab inside a quoted or block scalar changes
// that scalar's text only, not where it ends. Any other replaced tab may have been a separator, and
// what follows it may then read otherwise: the tokens tell the truth only up to the first of them.
// That line is noted in `passed` and left alone from then on, and the scalars after it are left to
// the next reading. A reading stopped meanwhile takes nothing from this pass.
void discover(BlockIndents& indents, std::set<std::size_t>& passed, const std::string& stand_in,
              const ReadLimits& limits) {
    const std::string_view text = indents.text();
    const std::vector<std::size_t> starts = line_starts(text);
    std::vector<std::size_t> candidates;  // lines, in order
    std::string probe;
    std::size_t copied = 0;
    std::optional<std::size_t> last_filled;  // the last line that is not empty or all spaces
    for (std::size_t n = 0; n < starts.size(); ++n) {
        const std::string_view line = line_of(text, starts, n);
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string_view::npos) continue;
        if (line[first] == '\t' && last_filled && !passed.contains(n) &&
            ends_in_open_header(line_of(text, starts, *last_filled))) {
            candidates.push_back(n);
            const std::size_t tab = starts[n] + first;
            probe.append(text.substr(copied, tab - copied)).append(stand_in);
            copied = tab + 1;
        }
        last_filled = n;
    }
    if (candidates.empty()) return;
    probe.append(text.substr(copied));

    // The block scalars that begin with a replaced tab, by its line: the header's line and column,
    // and the indentation of the collection around.
    std::map<std::size_t, std::tuple<std::size_t, std::size_t, int>> found;
    // Where the quoted and block scalars start and end: lines and columns.
    using Position = std::pair<std::size_t, std::size_t>;
    std::vector<std::pair<Position, Position>> scalars;
    std::size_t reached = 0;  // the line where the tokens end
    yaml_parser_t parser{};
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(probe.data()), probe.size());
    std::vector<int> collections;  // the columns of the open block collections
    for (bool more = true; more;) {
        // A reading stopped meanwhile ends at its next event; this pass leaves nothing for it.
        if (limits.stopped && limits.stopped()) {
            reached = 0;
            break;
        }
        yaml_token_t token{};
        if (yaml_parser_scan(&parser, &token) == 0) {
            reached = parser.mark.line;
            break;
        }
        switch (token.type) {
            case YAML_STREAM_END_TOKEN:
                reached = starts.size();
                more = false;
                break;
            case YAML_BLOCK_SEQUENCE_START_TOKEN:
            case YAML_BLOCK_MAPPING_START_TOKEN:
                collections.push_back(static_cast<int>(token.start_mark.column));
                break;
            case YAML_BLOCK_END_TOKEN:
                if (!collections.empty()) collections.pop_back();
                break;
            case YAML_SCALAR_TOKEN: {
                const auto style = token.data.scalar.style;
                if (style == YAML_PLAIN_SCALAR_STYLE) break;
                scalars.emplace_back(Position{token.start_mark.line, token.start_mark.column},
                                     Position{token.end_mark.line, token.end_mark.column});
                if (style != YAML_LITERAL_SCALAR_STYLE && style != YAML_FOLDED_SCALAR_STYLE) break;
                std::string_view value(reinterpret_cast<const char*>(token.data.scalar.value),
                                       token.data.scalar.length);
                value.remove_prefix(std::min(value.find_first_not_of('\n'), value.size()));
                if (!value.starts_with(stand_in)) break;
                const auto line = std::upper_bound(candidates.begin(), candidates.end(), token.start_mark.line);
                if (line == candidates.end()) break;
                found.emplace(*line, std::tuple{token.start_mark.line, token.start_mark.column,
                                                collections.empty() ? -1 : collections.back()});
                break;
            }
            default: break;
        }
        yaml_token_delete(&token);
    }
    yaml_parser_delete(&parser);

    for (const std::size_t n : candidates) {
        if (n >= reached) break;
        const Position tab{n, line_of(text, starts, n).find('\t')};
        const auto scalar = found.find(n);
        if (scalar != found.end()) {
            const auto& [header_line, header_column, parent_indent] = scalar->second;
            (void)indents.add(header_line, header_column, indicator_for(tab.second, parent_indent));
            continue;
        }
        const auto around = std::upper_bound(scalars.begin(), scalars.end(), tab,
                                             [](const Position& p, const auto& span) { return p < span.first; });
        if (around == scalars.begin() || !(tab < std::prev(around)->second)) {
            passed.insert(n);
            break;
        }
    }
}

// ------------------------------------------------------------------------------------ reading

// The parser with its one current event; both released on every path. The positions it tells are
// those of the text as given.
class Parser {
public:
    Parser(const Rewritten& input, const BlockIndents& indents) : input_(input), indents_(indents) {
        const std::string_view text = indents.text();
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
            if (parser_.error == YAML_READER_ERROR) {
                // The reader names a byte offset, not a mark.
                if (parser_.problem_value != -1) reason += fmt::format(" (#x{:X})", parser_.problem_value);
                return std::unexpected(reason + input_.where(indents_.to_base(parser_.problem_offset)));
            }
            if (parser_.context != nullptr) reason = std::string(parser_.context) + ": " + reason;
            return std::unexpected(reason + where(parser_.problem_mark));
        }
        has_event_ = true;
        return &event_;
    }

    // The 1-based line and column of a mark.
    std::pair<std::size_t, std::size_t> line_column(const yaml_mark_t& mark) const {
        const auto [line, column] = indents_.to_base(mark.line, mark.column);
        return {line + 1, column + 1};
    }
    // " at line L column C" of a mark.
    std::string where(const yaml_mark_t& mark) const {
        const auto [line, column] = line_column(mark);
        return fmt::format(" at line {} column {}", line, column);
    }

    // After a failure: the refusal of a tab where a block scalar's indentation was to be found, if
    // that is what it was.
    std::optional<TabFault> tab_fault() const {
        if (parser_.error != YAML_SCANNER_ERROR || parser_.problem == nullptr || parser_.context == nullptr ||
            std::string_view(parser_.problem) != "found a tab character where an indentation space is expected" ||
            std::string_view(parser_.context) != "while scanning a block scalar") {
            return std::nullopt;
        }
        return TabFault{parser_.context_mark.line, parser_.context_mark.column, parser_.problem_mark.line,
                        parser_.problem_mark.column, parser_.indent};
    }

private:
    const Rewritten& input_;
    const BlockIndents& indents_;
    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool has_event_ = false;
};

std::string_view text_of(const unsigned char* p) {
    return p != nullptr ? std::string_view(reinterpret_cast<const char*>(p)) : std::string_view();
}

bool all_of(std::string_view s, std::string_view allowed) {
    return !s.empty() && s.find_first_not_of(allowed) == std::string_view::npos;
}

std::unexpected<ReadFault> fault(ReadFault::Kind kind, std::string description) {
    return std::unexpected(ReadFault{kind, std::move(description)});
}
std::unexpected<ReadFault> syntax(std::string description) {
    return fault(ReadFault::Kind::Syntax, std::move(description));
}

// The blocks a document's nodes, lists and texts are kept in. Each allocation is carved from the
// current block, and a new block is begun when it is full, each twice as large as the one before
// up to 1 MiB (or as large as the allocation that begins it); an allocation larger than a quarter
// of 1 MiB has a block of its own. What is kept here has no destructor to run.
class DocumentArena {
public:
    void* allocate(std::size_t bytes, std::size_t align) {
        if (bytes == 0) return nullptr;
        if (bytes > kLargestBlock / 4) return blocks_.emplace_back(new std::byte[bytes]).get();
        std::size_t pad = next_ == nullptr ? 0 : (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
        if (next_ == nullptr || pad + bytes > left_) {
            const std::size_t size = std::max(block_, bytes);
            next_ = blocks_.emplace_back(new std::byte[size]).get();
            left_ = size;
            pad = 0;
            block_ = std::min(block_ * 2, kLargestBlock);
        }
        void* out = next_ + pad;
        next_ += pad + bytes;
        left_ -= pad + bytes;
        return out;
    }

    // A copy of the bytes, kept here.
    std::string_view keep(std::string_view bytes) {
        void* at = allocate(bytes.size(), 1);
        if (at == nullptr) return {};
        std::memcpy(at, bytes.data(), bytes.size());
        return {static_cast<const char*>(at), bytes.size()};
    }

private:
    static constexpr std::size_t kLargestBlock = std::size_t{1} << 20;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t block_ = 4096;
};

// A read document: its nodes, lists and texts.
struct Document {
    DocumentArena arena;
};

// The keys of one mapping being read, to find one given twice: compared one by one while the
// mapping has few, found through a hash table of their places in the mapping (open addressing,
// at most half full) once it has more, so that a mapping of n keys costs about n comparisons in
// all, not n²/2.
class KeyIndex {
public:
    static constexpr std::size_t kCompared = 8;

    // Whether `key` is one of the keys `earlier` holds (the mapping's entries so far); when it is
    // not, it is taken as the key of the entry that follows them. Each comparison of two keys is
    // counted.
    bool repeats(std::string_view key, std::span<const Node::Entry> earlier, std::size_t& comparisons) {
        if (earlier.size() < kCompared) {
            for (const auto& entry : earlier) {
                ++comparisons;
                if (entry.key == key) return true;
            }
            return false;
        }
        if (2 * (earlier.size() + 1) > slots_.size()) rebuild(earlier);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = std::hash<std::string_view>{}(key) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == 0) {
                slots_[at] = static_cast<std::uint32_t>(earlier.size() + 1);
                return false;
            }
            ++comparisons;
            if (earlier[slots_[at] - 1].key == key) return true;
        }
    }

private:
    // Room for twice as many keys as the mapping has, its keys placed anew (none repeats).
    void rebuild(std::span<const Node::Entry> earlier) {
        std::size_t size = 16;
        while (size < 4 * (earlier.size() + 1)) size *= 2;
        slots_.assign(size, 0);
        const std::size_t mask = size - 1;
        for (std::size_t i = 0; i < earlier.size(); ++i) {
            std::size_t at = std::hash<std::string_view>{}(earlier[i].key) & mask;
            while (slots_[at] != 0) at = (at + 1) & mask;
            slots_[at] = static_cast<std::uint32_t>(i + 1);
        }
    }

    // 0: free; else the place of a key in the mapping, from 1.
    std::vector<std::uint32_t> slots_;
};

// One reading of the text: its tree, or the first fault.
std::expected<NodePtr, ReadFault> read_tree(Parser& parser, const Rewritten& input, const ReadLimits& limits) {
    auto document = std::make_shared<Document>();
    DocumentArena& arena = document->arena;
    // A collection being read: its node, its anchor, where its items or entries begin on the
    // stacks below, and for a mapping the key waiting for its value and the index of its keys.
    struct Open {
        Node* node = nullptr;
        std::string anchor;
        // The values read before it: once it ends, what it holds is the count since.
        std::size_t values_before = 0;
        std::size_t first = 0;
        std::string_view key;
        bool has_key = false;
        KeyIndex keys;
    };
    std::vector<Open> open;
    // The items and entries of the open collections, each collection's after its parent's.
    std::vector<const Node*> items;
    std::vector<Node::Entry> entries;
    // Each anchor's node and the values it holds (itself among them), which an alias of it brings in.
    struct Anchored {
        const Node* node;
        std::size_t values;
    };
    std::map<std::string, Anchored, std::less<>> anchors;
    const Node* root = nullptr;
    bool document_seen = false;
    // The values of this reading, and the work counted for the caller (over every reading).
    std::size_t values = 0;
    std::size_t alias_values = 0;
    ReadCounts uncounted;
    ReadCounts& counted = limits.counts != nullptr ? *limits.counts : uncounted;

    auto make = [&](Node::Kind kind, std::size_t line, std::size_t column) {
        return NodeMaker::make(arena.allocate(sizeof(Node), alignof(Node)), kind, line, column);
    };
    // A key for the open mapping, unless the mapping has it already.
    auto take_key = [&](std::string_view key, std::size_t line, std::size_t column) -> std::expected<void, ReadFault> {
        Open& parent = open.back();
        const std::span<const Node::Entry> earlier(entries.data() + parent.first, entries.size() - parent.first);
        if (parent.keys.repeats(key, earlier, counted.key_comparisons)) {
            return syntax(fmt::format("duplicate field {} at line {} column {}", quoted_excerpt(key, "`"), line, column));
        }
        parent.key = key;
        parent.has_key = true;
        return {};
    };
    // Puts a finished node into its parent (or makes it the root); `line` and `column` are where the
    // event that placed it begins (an alias's own place).
    auto place = [&](const Node* node, std::size_t held, std::string_view anchor, std::size_t line,
                     std::size_t column) -> std::expected<void, ReadFault> {
        if (!anchor.empty()) anchors.insert_or_assign(std::string(anchor), Anchored{node, held});
        if (open.empty()) {
            root = node;
            return {};
        }
        Open& parent = open.back();
        if (parent.node->kind() == Node::Kind::Sequence) {
            items.push_back(node);
            return {};
        }
        if (!parent.has_key) {
            if (node->kind() != Node::Kind::Scalar) {
                return syntax(fmt::format("mapping key is not a scalar at line {} column {}", line, column));
            }
            return take_key(node->text(), line, column);
        }
        entries.push_back(Node::Entry{parent.key, node});
        parent.has_key = false;
        return {};
    };
    // Counts one more value; the fault once there are more than the limit.
    auto counts_one = [&](const yaml_event_t& ev) -> std::expected<void, ReadFault> {
        ++counted.values;
        if (++values <= limits.max_values) return {};
        return fault(ReadFault::Kind::TooManyValues,
                     fmt::format("more than {} values{}", limits.max_values, parser.where(ev.start_mark)));
    };
    // Counts the values an alias brings in (both counts stay within their limits, so neither
    // overflows); the fault once they pass either limit.
    auto counts_alias = [&](const yaml_event_t& ev, std::size_t brought) -> std::expected<void, ReadFault> {
        counted.values += brought;
        values += brought;
        alias_values += brought;
        if (alias_values > limits.max_alias_values) {
            return fault(ReadFault::Kind::AliasesExpand,
                         fmt::format("the aliases bring in more than {} values{}", limits.max_alias_values,
                                     parser.where(ev.start_mark)));
        }
        if (values <= limits.max_values) return {};
        // An alias of one value costs what any value does.
        if (brought == 1) {
            return fault(ReadFault::Kind::TooManyValues,
                         fmt::format("more than {} values{}", limits.max_values, parser.where(ev.start_mark)));
        }
        return fault(ReadFault::Kind::AliasesExpand,
                     fmt::format("more than {} values with what the aliases bring in{}", limits.max_values,
                                 parser.where(ev.start_mark)));
    };

    for (;;) {
        if (limits.stopped && limits.stopped()) return fault(ReadFault::Kind::Stopped, "the reading was stopped");
        auto next = parser.next();
        if (!next) return syntax(std::move(next).error());
        const yaml_event_t& ev = **next;
        const auto [line, column] = parser.line_column(ev.start_mark);
        switch (ev.type) {
            case YAML_STREAM_START_EVENT:
            case YAML_NO_EVENT: break;
            case YAML_DOCUMENT_START_EVENT:
                if (document_seen) {
                    return fault(ReadFault::Kind::SeveralDocuments,
                                 "more than one document in the text" + parser.where(ev.start_mark));
                }
                document_seen = true;
                break;
            case YAML_DOCUMENT_END_EVENT: break;
            case YAML_STREAM_END_EVENT:
                if (root == nullptr) return fault(ReadFault::Kind::NoDocument, "the text holds no YAML document");
                return NodePtr(std::move(document), root);
            case YAML_ALIAS_EVENT: {
                auto found = anchors.find(text_of(ev.data.alias.anchor));
                if (found == anchors.end()) {
                    return syntax("unknown anchor " + quoted_excerpt(text_of(ev.data.alias.anchor), "`") +
                                  parser.where(ev.start_mark));
                }
                const Anchored named = found->second;
                if (auto r = counts_alias(ev, named.values); !r) return std::unexpected(std::move(r).error());
                if (auto r = place(named.node, named.values, {}, line, column); !r) {
                    return std::unexpected(std::move(r).error());
                }
                break;
            }
            case YAML_SCALAR_EVENT: {
                if (auto r = counts_one(ev); !r) return std::unexpected(std::move(r).error());
                std::string_view value(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
                std::string restored;
                if (input.active()) {
                    restored.assign(value);
                    input.restore(restored);
                    value = restored;
                }
                const std::string_view kept = arena.keep(value);
                const std::string_view anchor = text_of(ev.data.scalar.anchor);
                // A key without an anchor is its text alone.
                if (anchor.empty() && !open.empty() && open.back().node->kind() == Node::Kind::Mapping &&
                    !open.back().has_key) {
                    if (auto r = take_key(kept, line, column); !r) return std::unexpected(std::move(r).error());
                    break;
                }
                const std::string_view tag = text_of(ev.data.scalar.tag);
                const bool plain =
                    ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && tag != "tag:yaml.org,2002:str" && tag != "!";
                Node* node = make(Node::Kind::Scalar, line, column);
                NodeMaker::hold(*node, kept.data(), kept.size(), plain);
                if (auto r = place(node, 1, anchor, line, column); !r) return std::unexpected(std::move(r).error());
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                if (auto r = counts_one(ev); !r) return std::unexpected(std::move(r).error());
                if (open.size() >= limits.max_depth) {
                    return fault(ReadFault::Kind::TooDeep, fmt::format("nesting deeper than {} levels{}",
                                                                       limits.max_depth, parser.where(ev.start_mark)));
                }
                if (!open.empty() && open.back().node->kind() == Node::Kind::Mapping && !open.back().has_key) {
                    return syntax("mapping key is not a scalar" + parser.where(ev.start_mark));
                }
                const bool sequence = ev.type == YAML_SEQUENCE_START_EVENT;
                Open& opened = open.emplace_back();
                opened.node = make(sequence ? Node::Kind::Sequence : Node::Kind::Mapping, line, column);
                opened.anchor = text_of(sequence ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor);
                opened.values_before = values - 1;
                opened.first = sequence ? items.size() : entries.size();
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                Open done = std::move(open.back());
                open.pop_back();
                // Its items or entries move from the stack into the document, in one piece.
                if (done.node->kind() == Node::Kind::Sequence) {
                    const std::size_t n = items.size() - done.first;
                    void* kept = arena.allocate(n * sizeof(const Node*), alignof(const Node*));
                    if (n > 0) std::memcpy(kept, items.data() + done.first, n * sizeof(const Node*));
                    NodeMaker::hold(*done.node, kept, n);
                    items.resize(done.first);
                } else {
                    const std::size_t n = entries.size() - done.first;
                    void* kept = arena.allocate(n * sizeof(Node::Entry), alignof(Node::Entry));
                    if (n > 0) std::memcpy(kept, entries.data() + done.first, n * sizeof(Node::Entry));
                    NodeMaker::hold(*done.node, kept, n);
                    entries.resize(done.first);
                }
                if (auto r = place(done.node, values - done.values_before, done.anchor, done.node->line(),
                                   done.node->column());
                    !r) {
                    return std::unexpected(std::move(r).error());
                }
                break;
            }
        }
    }
}

}  // namespace

bool Node::is_null() const {
    if (kind_ != Kind::Scalar || !plain_) return false;
    const std::string_view t = text();
    return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

std::string Node::where() const { return fmt::format(" at line {} column {}", line_, column_); }

std::expected<NodePtr, std::string> read_document(std::string_view text, ReadLimits limits) {
    auto tree = read(text, std::move(limits));
    if (!tree) return std::unexpected(std::move(tree).error().description);
    return std::move(*tree);
}

std::expected<NodePtr, ReadFault> read(std::string_view text, ReadLimits limits) {
    // Sizes and places are kept in 32 bits.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
        return fault(ReadFault::Kind::Syntax, "a text of 4 GiB or more");
    }
    const Rewritten input(text);
    BlockIndents indents(input.text());
    // Each reading after the first gives one scalar at least its indicator, within a bound on the
    // bytes read in all.
    const std::size_t budget = 8 * text.size() + (std::size_t{16} << 20);
    std::size_t spent = 0;
    std::set<std::size_t> passed;
    std::optional<std::string> stand_in;
    for (;;) {
        Parser parser(input, indents);
        auto tree = read_tree(parser, input, limits);
        spent += indents.text().size();
        if (tree) return tree;
        const auto fault = parser.tab_fault();
        if (!fault || !indents.usable() || spent > budget || !repair(indents, *fault)) return tree;
        indents.apply();
        if (!stand_in) {
            auto chosen = unused_private_use(indents.text(), 1);
            stand_in = chosen.empty() ? std::string() : std::move(chosen.front());
        }
        if (!stand_in->empty()) {
            discover(indents, passed, *stand_in, limits);
            indents.apply();
            spent += indents.text().size();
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

namespace {

// A character that only an escape of a double-quoted scalar writes exactly: the characters YAML
// does not allow as they are (C0 and C1 controls but tab and line feed, DEL, the surrogates'
// neighbours U+FFFE and U+FFFF), the byte order mark, CR (readers turn it into a line feed), and
// the three that YAML 1.1 readers take for line breaks.
bool needs_escape(char32_t cp) {
    if (cp == '\t' || cp == '\n') return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    return cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

enum class Style : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal };

bool starts_with_indicator(std::string_view s) {
    static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
    return kIndicators.find(s.front()) != std::string_view::npos;
}

// Plain only where a YAML reader (1.1 or 1.2) gives back this very string: no blank at either end,
// no tab, no indicator in front, nothing that starts a comment or a mapping value, no word of
// another type.
bool plain_allowed(std::string_view s) {
    if (s.empty() || plain_reads_as_non_string(s) || starts_with_indicator(s)) return false;
    if (s.find('\t') != std::string_view::npos) return false;
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos || s.back() == ':') {
        return false;
    }
    if (s.starts_with("---") || s.starts_with("...")) return false;
    std::size_t pos = 0;
    if (utf8::is_white_space(utf8::decode_next(s, pos))) return false;
    // The last character: step back over continuation bytes.
    std::size_t last = s.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
    return !utf8::is_white_space(utf8::decode_next(s, last));
}

Style choose_style(std::string_view s, bool block_allowed) {
    bool line_feed = false;
    bool only_blanks = true;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char32_t cp = utf8::decode_next(s, pos);
        if (needs_escape(cp)) return Style::DoubleQuoted;
        if (cp == '\n') line_feed = true;
        if (cp != '\n' && cp != ' ' && cp != '\t') only_blanks = false;
    }
    // Readers differ on a block of nothing but blank lines; quotes leave no doubt.
    if (line_feed) return block_allowed && !only_blanks ? Style::Literal : Style::DoubleQuoted;
    return plain_allowed(s) ? Style::Plain : Style::SingleQuoted;
}

void append_single_quoted(std::string& out, std::string_view s) {
    out.push_back('\'');
    for (char c : s) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
}

void append_double_quoted(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t at = pos;
        const char32_t cp = utf8::decode_next(s, pos);
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case 0x00: out += "\\0"; continue;
            case 0x07: out += "\\a"; continue;
            case 0x08: out += "\\b"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case 0x0B: out += "\\v"; continue;
            case 0x0C: out += "\\f"; continue;
            case '\r': out += "\\r"; continue;
            case 0x1B: out += "\\e"; continue;
            case 0x85: out += "\\N"; continue;
            case 0x2028: out += "\\L"; continue;
            case 0x2029: out += "\\P"; continue;
            default: break;
        }
        if (!needs_escape(cp)) {
            out.append(s.substr(at, pos - at));
        } else if (cp <= 0xFF) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned>(cp));
        } else {
            out += fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
        }
    }
    out.push_back('"');
}

// A literal block whose content lines are indented by `indent` columns, two more than its parent
// node. The header's indentation indicator is written when the first line starts with a blank or
// is empty (a reader would otherwise guess the indentation from it, and YAML 1.1 readers refuse a
// tab there); the chomping indicator keeps exactly the final line breaks the text has: "-" none,
// none for one, "+" for more. Empty lines are written empty; every other line keeps its blanks.
void append_literal(std::string& out, std::string_view s, std::size_t indent) {
    out.push_back('|');
    if (s.front() == ' ' || s.front() == '\t' || s.front() == '\n') out.push_back('2');
    if (s.back() != '\n') {
        out.push_back('-');
    } else if (s.size() == 1 || s[s.size() - 2] == '\n') {
        out.push_back('+');
    }
    out.push_back('\n');
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t end = s.find('\n', pos);
        if (end == std::string_view::npos) end = s.size();
        if (end > pos) out.append(indent, ' ').append(s.substr(pos, end - pos));
        out.push_back('\n');
        pos = end + 1;
    }
}

}  // namespace

struct Writer::State {
    // One open collection. Entries (of a mapping) and items (of a sequence) start at `indent`; the
    // first one goes on the current line after a "- " when `inline_first`.
    struct Frame {
        bool mapping = false;
        std::size_t indent = 0;
        std::size_t count = 0;
        bool awaiting_value = false;
        bool inline_first = false;
    };

    std::string out;
    std::vector<Frame> frames;
    bool at_line_start = true;
    bool root_written = false;
    std::string error;
    bool failed = false;

    void fail(std::string reason) {
        if (failed) return;
        failed = true;
        error = std::move(reason);
    }

    void new_line() {
        if (!at_line_start) out.push_back('\n');
        at_line_start = true;
    }
    void put(std::string_view text) {
        out.append(text);
        at_line_start = !text.empty() ? text.back() == '\n' : at_line_start;
    }

    bool is_key() const { return !frames.empty() && frames.back().mapping && !frames.back().awaiting_value; }

    // Writes what comes before a node in its place: a new line and the indentation of a key or an
    // item, "- " before an item, the blank after "key:" before a scalar value.
    bool before_node(bool collection) {
        if (failed) return false;
        if (frames.empty()) {
            if (root_written) {
                fail("a document holds one root node");
                return false;
            }
            return true;
        }
        Frame& f = frames.back();
        const bool first_inline = f.count == 0 && f.inline_first;
        if (f.mapping && !f.awaiting_value) {
            if (collection) {
                fail("a mapping key must be a scalar");
                return false;
            }
            if (!first_inline) {
                new_line();
                out.append(f.indent, ' ');
            }
            return true;
        }
        if (f.mapping) {
            if (!collection) put(" ");
            return true;
        }
        if (!first_inline) {
            new_line();
            out.append(f.indent, ' ');
        }
        put("- ");
        return true;
    }

    // Counts a finished node in its parent.
    void after_node() {
        if (frames.empty()) {
            root_written = true;
            return;
        }
        Frame& f = frames.back();
        if (f.mapping && !f.awaiting_value) {
            put(":");
            f.awaiting_value = true;
            return;
        }
        f.awaiting_value = false;
        ++f.count;
    }

    void scalar(std::string_view value, bool as_text) {
        if (!utf8::is_valid(value)) {
            fail("a text that is not valid UTF-8");
            return;
        }
        const bool key = is_key();
        if (!before_node(false)) return;
        if (!as_text) {
            put(value);
        } else {
            // A block needs a parent to indent from; keys and a lone root text stay on one line.
            const bool block_allowed = !key && !frames.empty();
            switch (choose_style(value, block_allowed)) {
                case Style::Plain: put(value); break;
                case Style::SingleQuoted:
                    append_single_quoted(out, value);
                    at_line_start = false;
                    break;
                case Style::DoubleQuoted:
                    append_double_quoted(out, value);
                    at_line_start = false;
                    break;
                case Style::Literal:
                    append_literal(out, value, frames.back().indent + 2);
                    at_line_start = true;
                    break;
            }
        }
        after_node();
    }

    void begin(bool mapping) {
        if (!before_node(true)) return;
        Frame f;
        f.mapping = mapping;
        if (!frames.empty()) {
            const Frame& parent = frames.back();
            if (parent.mapping) {
                // A mapping under a key is indented; a sequence under a key is not.
                f.indent = mapping ? parent.indent + 2 : parent.indent;
            } else {
                f.indent = parent.indent + 2;
                f.inline_first = true;
            }
        }
        frames.push_back(f);
    }

    void end(bool mapping) {
        if (failed) return;
        if (frames.empty() || frames.back().mapping != mapping || frames.back().awaiting_value) {
            fail(mapping ? "a mapping closed that is not open or lacks a value" : "a sequence closed that is not open");
            return;
        }
        const Frame f = frames.back();
        frames.pop_back();
        if (f.count == 0)
            put(mapping ? (frames.empty() || f.inline_first ? "{}" : " {}")
                        : (frames.empty() || f.inline_first ? "[]" : " []"));
        after_node();
    }
};

Writer::Writer() : state_(std::make_unique<State>()) {}

Writer::~Writer() = default;

void Writer::begin_mapping() { state_->begin(true); }

void Writer::end_mapping() { state_->end(true); }

void Writer::begin_sequence() { state_->begin(false); }

void Writer::end_sequence() { state_->end(false); }

void Writer::text(std::string_view value) { state_->scalar(value, true); }

void Writer::plain(std::string_view value) { state_->scalar(value, false); }

std::expected<std::string, std::string> Writer::finish() {
    if (!state_->failed && (!state_->frames.empty() || !state_->root_written)) {
        state_->fail(state_->frames.empty() ? "nothing was written" : "a collection was left open");
    }
    if (state_->failed) return std::unexpected(state_->error);
    state_->new_line();
    return std::move(state_->out);
}

}  // namespace lanternix::common::yaml
