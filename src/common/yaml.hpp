#pragma once
// YAML 1.2: a reader of one document into a small node tree that keeps each scalar's style (plain or
// quoted) and position, and a block-style writer whose every text reads back unchanged under YAML
// 1.2 (and under the YAML 1.1 readers of earlier versions of this format). The reader runs on
// libyaml, a YAML 1.1 parser, with the two differences that matter to texts bridged: NEL, LINE
// SEPARATOR and PARAGRAPH SEPARATOR are ordinary characters, not line breaks; and a block scalar
// whose first line has a tab right after its indentation (as other YAML 1.2 writers write a text
// that starts with a tab) holds that tab as content, where libyaml refuses it. The writer is our own.
// Nothing of libyaml shows in this header. Both are confined to their caller.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lanternix::common::yaml {

struct Node;
using NodePtr = std::shared_ptr<const Node>;

// One node of a read document. An alias shares the node of its anchor.
struct Node {
    enum class Kind : std::uint8_t { Scalar, Sequence, Mapping };

    Kind kind = Kind::Scalar;
    // Scalar: the text as written (after unescaping); `plain` when it was written without quotes
    // or block indicator and without an explicit string tag.
    std::string text;
    bool plain = false;
    // Sequence items; mapping entries with their (scalar) key texts, in document order.
    std::vector<NodePtr> items;
    std::vector<std::pair<std::string, NodePtr>> entries;
    // 1-based position of the node's start.
    std::size_t line = 0;
    std::size_t column = 0;

    // A plain empty scalar: a key given without a value.
    bool is_empty() const { return kind == Kind::Scalar && plain && text.empty(); }
    // A plain null word or an empty value: "", "~", "null", "Null", "NULL".
    bool is_null() const;
    // " at line L column C".
    std::string where() const;
};

struct ReadLimits {
    std::size_t max_depth = 64;
};

// Why a text did not read, and what kind of fault it is: text that is not YAML (libyaml's
// refusal, a mapping with a repeated key or a non-scalar key, an alias without its anchor), a
// stream without a document or with more than one, or nesting deeper than the limit. The
// description names the line and column where there is one (lines end at LF, CR LF or CR; columns
// count characters), as " at line L column C" at its end.
struct ReadFault {
    enum class Kind : std::uint8_t { Syntax, NoDocument, SeveralDocuments, TooDeep };
    Kind kind = Kind::Syntax;
    std::string description;
};

// Exactly one document, or the fault.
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
