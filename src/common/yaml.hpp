#pragma once
// YAML 1.2: a reader of one document into a compact node tree that keeps each scalar's style (plain
// or quoted) and position, and a block-style writer whose every text reads back unchanged under YAML
// 1.2 (and under the YAML 1.1 readers of earlier versions of this format). The reader runs on
// libyaml, a YAML 1.1 parser, with the two differences that matter to texts bridged: NEL, LINE
// SEPARATOR and PARAGRAPH SEPARATOR are ordinary characters, not line breaks; and a block scalar
// whose first line has a tab right after its indentation (as other YAML 1.2 writers write a text
// that starts with a tab) holds that tab as content, where libyaml refuses it. The writer is our own.
// Nothing of libyaml shows in this header. Both are confined to their caller.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lanternix::common::yaml {

class Node;
// The root of a read document; it keeps the whole document (every node and text) alive.
using NodePtr = std::shared_ptr<const Node>;

// One node of a read document, held by the document with every other node and text of it in a few
// large blocks: a node takes 24 bytes, an item of a sequence 8 more and an entry of a mapping 24
// (its key is no node of its own), beside its text. An alias shares the node of its anchor. Valid
// as long as the document's root is held.
class Node {
public:
    enum class Kind : std::uint8_t { Scalar, Sequence, Mapping };

    // An entry of a mapping: its (scalar) key's text and its value.
    struct Entry {
        std::string_view key;
        const Node* value;
    };

    Kind kind() const { return kind_; }
    // Scalar: the text as written (after unescaping); empty for a collection.
    std::string_view text() const {
        return kind_ == Kind::Scalar ? std::string_view(static_cast<const char*>(data_), size_) : std::string_view();
    }
    // Scalar: written without quotes or block indicator and without an explicit string tag.
    bool plain() const { return plain_; }
    // Sequence: the items in document order; empty for any other node.
    std::span<const Node* const> items() const {
        if (kind_ != Kind::Sequence) return {};
        return {static_cast<const Node* const*>(data_), size_};
    }
    // Mapping: the entries in document order; empty for any other node.
    std::span<const Entry> entries() const {
        if (kind_ != Kind::Mapping) return {};
        return {static_cast<const Entry*>(data_), size_};
    }
    // 1-based position of the node's start.
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

    // A plain empty scalar: a key given without a value.
    bool is_empty() const { return kind_ == Kind::Scalar && plain_ && size_ == 0; }
    // A plain null word or an empty value: "", "~", "null", "Null", "NULL".
    bool is_null() const;
    // " at line L column C".
    std::string where() const;

private:
    friend struct NodeMaker;
    // The text's bytes, the items or the entries; `size_` of them.
    const void* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t line_ = 0;
    std::uint32_t column_ = 0;
    Kind kind_ = Kind::Scalar;
    bool plain_ = false;
};

// What a reading did, counted as it goes, so that its cost can be told by the work done: the
// values it made (as `ReadLimits::max_values` counts them, an alias as what it names) and the comparisons of a key with the
// keys before it in its mapping, by which a repeated key is found. A text read more than once (see
// `read`) counts every reading.
struct ReadCounts {
    std::size_t values = 0;
    std::size_t key_comparisons = 0;
};

struct ReadLimits {
    std::size_t max_depth = 64;
    // The most values one document may hold: each scalar (the keys of mappings among them), each
    // sequence and mapping counts one, and each alias as many as the value it names holds (itself
    // and everything in it, aliases counted so too): a document costs what it expands to.
    std::size_t max_values = std::numeric_limits<std::size_t>::max();
    // The most values the aliases of one document may bring in together, each counted as above.
    std::size_t max_alias_values = std::numeric_limits<std::size_t>::max();
    // Asked before each value; once it answers true the reading ends, as stopped.
    std::function<bool()> stopped{};
    // Where the reading counts its work, if anywhere.
    ReadCounts* counts = nullptr;
};

// Why a text did not read, and what kind of fault it is: text that is not YAML (libyaml's
// refusal, a mapping with a repeated key or a non-scalar key, an alias without its anchor), a
// stream without a document or with more than one, nesting deeper than the limit, more values than
// the limit, aliases that bring in more values than their limit (or than the document's, which
// they made it pass), or a reading that was stopped. The description names the line and column where there
// is one (lines end at LF, CR LF or CR; columns count characters), as " at line L column C" at its
// end.
struct ReadFault {
    enum class Kind : std::uint8_t {
        Syntax,
        NoDocument,
        SeveralDocuments,
        TooDeep,
        TooManyValues,
        AliasesExpand,
        Stopped
    };
    Kind kind = Kind::Syntax;
    std::string description;
};

// Exactly one document, or the fault. Its cost grows with the text's length: a repeated key is
// found through an index of its mapping's keys, not by comparing it with each of them.
[[nodiscard]] std::expected<NodePtr, ReadFault> read(std::string_view text, ReadLimits limits = {});
// The same, the fault by its description alone.
[[nodiscard]] std::expected<NodePtr, std::string> read_document(std::string_view text, ReadLimits limits = {});

// Whether a plain scalar of this text would read as something other than a string (null, a
// boolean of YAML 1.1 or 1.2, an integer or a float): such a text must be quoted.
bool plain_reads_as_non_string(std::string_view text);

// Emits one document in block style. Calls after a failure do nothing; `finish` reports it.
class Writer {
public:
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void begin_mapping();
    void end_mapping();
    void begin_sequence();
    void end_sequence();
    // A text: in double quotes with escapes when it holds a character that is not printable or
    // that YAML 1.1 takes for a line break (CR, NEL, LS, PS among them); otherwise a literal block
    // when it holds a line feed, plain when plain reads back as this very string, single-quoted
    // else. Characters outside the BMP are written as they are. A key is never a block.
    void text(std::string_view value);
    // A plain scalar written as given (numbers, booleans).
    void plain(std::string_view value);

    // The document's text, or the reason it cannot be written (a text that is not UTF-8, a
    // collection left open, a key that is not a scalar).
    [[nodiscard]] std::expected<std::string, std::string> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lanternix::common::yaml
