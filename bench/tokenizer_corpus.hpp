/*
 * Builds test text by appending whole random documents to one string until it is long enough.
 * make_corpus picks a kind for each document by weight, make_kind_corpus keeps to one kind, and
 * both go through document() to the generator for that kind. The generators share the Rng, whose
 * state moves on with each draw, and the output string, which they extend in place. Since a draw
 * depends on how many came before it, adding, dropping or reordering one, or editing a word table,
 * can change all the text that follows, and reference counts taken from the old text no longer
 * apply.
 */
#pragma once
// The seeded text corpus of the tokenizer benchmark and of the exactness test against the
// reference counts: a mix of English prose, source code, JSON, white-space runs, Chinese and
// Japanese, Korean, Russian, Greek, Arabic, Hindi, accented Latin with composed and decomposed
// marks, emoji sequences, long numbers and long runs of one character, with the occasional
// special-token marker. The same seed gives the same bytes on every machine: the generator uses
// only its own integer random numbers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"

namespace lanternix::bench {

// The numeric values matter: the benchmark uses them as array indexes, and make_kind_corpus mixes
// them into its seed. Moving an enumerator therefore changes the bytes of that kind's own corpus.
enum class CorpusKind : std::uint8_t {
    Prose,
    Code,
    Json,
    Whitespace,
    Cjk,
    Cyrillic,
    OtherScripts,
    Emoji,
    Numbers,
    Runs,
};

// Keeps the order of the enum. make_corpus pairs the first nine entries with its shares by
// position, so Runs has to stay last to be left out of the mix, and a swap here would give a kind
// another kind's share.
inline constexpr std::array<CorpusKind, 10> kCorpusKinds = {
    CorpusKind::Prose,    CorpusKind::Code,         CorpusKind::Json,  CorpusKind::Whitespace, CorpusKind::Cjk,
    CorpusKind::Cyrillic, CorpusKind::OtherScripts, CorpusKind::Emoji, CorpusKind::Numbers,    CorpusKind::Runs,
};

// The benchmark puts these names into benchmark names and into the names of the dumped files
// (kind_<name>.txt), so renaming one breaks whatever looks them up.
inline std::string_view corpus_kind_name(CorpusKind k) {
    switch (k) {
        case CorpusKind::Prose: return "prose";
        case CorpusKind::Code: return "code";
        case CorpusKind::Json: return "json";
        case CorpusKind::Whitespace: return "whitespace";
        case CorpusKind::Cjk: return "cjk";
        case CorpusKind::Cyrillic: return "cyrillic";
        case CorpusKind::OtherScripts: return "other_scripts";
        case CorpusKind::Emoji: return "emoji";
        case CorpusKind::Numbers: return "numbers";
        case CorpusKind::Runs: return "runs";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind lacks a name.
    return "?";
}

inline constexpr std::uint64_t kCorpusSeed = 0x4c616e7465726e78ull;
// A lower limit, not an exact size: the last document is kept whole and runs past it.
inline constexpr std::size_t kCorpusBytes = 8'000'000;

namespace corpus_detail {

// Stands in for the standard distributions, whose results may differ between library
// implementations. C++ leaves the order of evaluating call arguments open, so keep to one draw per
// argument list, or join draws with ?: or &&, which fix the order; otherwise compilers could
// produce different text.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {  // splitmix64
        // The sum wraps modulo 2^64, which is defined for unsigned integers. The state itself only
        // takes this constant step; the mixing below works on a copy.
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32); }
    // Both ends are included: between(4, 22) is 4 + below(19), so 4 to 22. It needs lo <= hi, and
    // the full 32-bit range would wrap the width to 0 and give lo each time.
    std::uint32_t between(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }
    // below(100) gives 0 to 99, so 0 never succeeds and 100 always does. A draw is used up
    // whatever the percentage.
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    // Takes the length from the array type, so a table can grow without touching its callers.
    // Entries are equally likely, and listing a word twice doubles its weight.
    template <class T, std::size_t N>
    const T& pick(const T (&a)[N]) {
        return a[below(static_cast<std::uint32_t>(N))];
    }

private:
    std::uint64_t state_;
};

// The ranges passed in stay clear of the surrogates D800..DFFF, which have no UTF-8 form; the
// nearest is Hangul, ending at D7A3. Keep to that when adding a range.
inline void put(std::string& out, char32_t cp) { common::utf8::append(out, cp); }

// Splits a UTF-8 literal into its characters (each as a string view of its bytes).
inline std::vector<std::string_view> chars_of(std::string_view s) {
    // The views point into the argument's bytes, so the text must outlive the result. The callers
    // pass constant tables, which last as long as the program.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The first byte alone gives the length: 中 is E4 B8 AD, and E4 lies between E0 and F0, so
        // 3. Nothing checks the bytes that follow, so the input must be well-formed UTF-8.
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// clang-format off
inline constexpr std::string_view kEnglish[] = {
    "the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on", "not",
    "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they", "you", "were",
    "their", "one", "all", "we", "can", "her", "has", "there", "been", "if", "more", "when", "will", "would",
    "who", "so", "no", "assistant", "model", "prompt", "conversation", "message", "context", "window", "token",
    "library", "version", "settings", "request", "response", "history", "quality", "wizard", "refinement",
    "marketplace", "publish", "install", "configuration", "temperature", "instructions", "between", "through",
    "however", "therefore", "understanding", "responsibility", "internationalization", "characteristics",
    "extraordinary", "notwithstanding", "counterintuitive", "straightforward", "implementation", "performance",
    "measurement", "throughput", "latency", "memory", "allocation", "benchmark", "reference", "encoding",
    "merge", "rank", "vocabulary", "pattern", "whitespace", "Unicode", "character", "category", "London",
    "Paris", "Tuesday", "September", "Ada", "Lovelace", "Alan", "Turing", "NASA", "HTTP", "JSON", "API",
    "quickly", "brown", "fox", "jumps", "over", "lazy", "dog", "beautiful", "weather", "mountain", "river",
    "ocean", "forest", "village", "kitchen", "garden", "window", "yesterday", "tomorrow", "morning", "evening",
    "question", "answer", "problem", "solution", "example", "simple", "complex", "important", "different",
    "possible", "available", "necessary", "everything", "something", "nothing", "anyone", "together",
    "although", "whether", "because", "without", "within", "during", "before", "after", "against", "among",
    "running", "walked", "thinking", "wrote", "spoken", "chosen", "begun", "flew",
};

// The endings come in lower, upper and mixed case, and "o'clock" has an apostrophe that starts no
// contraction ending, so a splitter meets both sides of its apostrophe rule.
inline constexpr std::string_view kContractions[] = {
    "don't", "can't", "won't", "it's", "I'm", "you're", "we've", "they'll", "he'd", "She's", "DON'T", "we'RE",
    "isn't", "o'clock",
};

// "для" is listed twice and so comes up twice as often as the other words; removing the repeat
// would shift the picks and change the corpus.
inline constexpr std::string_view kRussian[] = {
    "и", "в", "не", "на", "я", "быть", "он", "с", "что", "а", "по", "это", "она", "этот", "к", "но", "они",
    "мы", "как", "из", "у", "который", "то", "за", "свой", "весь", "год", "от", "так", "о", "для", "ты", "же",
    "все", "тот", "мочь", "вы", "человек", "такой", "его", "сказать", "только", "или", "ещё", "бы", "себя",
    "один", "когда", "уже", "для", "вот", "кто", "да", "говорить", "время", "знать", "рука", "день", "помощник",
    "разговор", "сообщение", "настройки", "библиотека", "Москва", "Россия", "программирование", "достопримечательность",
    "Привет", "Здравствуйте", "ПОЖАЛУЙСТА", "электроэнергия", "ёлка",
};

// One flat string that chars_of cuts into single characters. A character that occurs again, such
// as 中, is drawn more often.
inline constexpr std::string_view kHan =
    "的一是不了人我在有他这为之大来以个中上们到说国和地也子时道出而要于就下得可你年生自会那后能对着事其里所去行过"
    "家十用发天如然作方成者多日都三小军二无同么经法当起与好看学进种将还分此心前面又定见只主没公从知长把机部用户"
    "模型助手对话消息设置版本提示质量测试市场发布安装配置温度指令上下文窗口令牌语言中文日本韩国俄罗斯北京上海东京"
    "数据库文件网络服务器请求响应错误时间计算机程序代码开发人员问题答案简单复杂重要不同可能需要所有东西什么没有";

inline constexpr std::string_view kKana =
    "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをんがぎぐげござじずぜぞ"
    "だでどばびぶべぼぱぴぷぺぽゃゅょっアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラ"
    "リルレロワヲンガギグゲゴザジズゼゾダヂヅデドバビブベボパピプペポャュョッー";

// Also used for JSON strings, which insert the words unescaped, so no entry may hold a quote or a
// backslash. "ǅemal" starts with a single titlecase letter, U+01C5, which is neither upper nor
// lower case.
inline constexpr std::string_view kOtherWords[] = {
    "Καλημέρα", "κόσμε", "ΑΘΗΝΑ", "λόγος", "ψυχή", "مرحبا", "بالعالم", "كتاب", "المساعد", "نموذج", "नमस्ते",
    "दुनिया", "हिन्दी", "सहायक", "किताब", "안녕하세요", "세계", "대화", "모델", "도우미", "Größe", "Straße",
    "Mädchen", "ÜBERMÄSSIG", "français", "élève", "naïve", "Ça", "déjà", "coöperate", "Ångström", "São",
    "Paulo", "Łódź", "Žluťoučký", "kůň", "ǅemal", "İstanbul", "ığdır", "Ωmega",
};

// An entry can be many code points and is appended whole. The family of four is four people and
// three zero-width joiners: 7 code points, 4 * 4 + 3 * 3 = 25 bytes. An editor that normalises or
// strips joiners would change the corpus without a visible sign.
inline constexpr std::string_view kEmoji[] = {
    "😀", "😂", "🥲", "😍", "🤔", "🙃", "👍", "👍🏽", "👋🏿", "🙏", "🎉", "🔥", "✨", "❤️", "💔", "🚀", "🌍",
    "🧑‍💻", "👩‍🔬", "👨‍👩‍👧‍👦", "👩🏽‍🚀", "🏳️‍🌈", "🏴‍☠️", "🇺🇸", "🇯🇵", "🇩🇪", "🇧🇷", "1️⃣", "#️⃣", "©️",
    "🐈‍⬛", "🐻‍❄️", "🫠", "🫶🏻", "🪿", "🧌", "☕", "⚡", "⭐", "✅", "❌", "➡️", "🤷‍♀️", "🙆🏻‍♂️",
};

// Serve as names in code and as keys in JSON objects, where they are written unescaped.
inline constexpr std::string_view kIdentifiers[] = {
    "value", "count", "index", "buffer", "result", "userId", "conversationId", "HttpClient", "parse_json",
    "MAX_RETRIES", "tokenCounter", "getContextLimit", "estimate_tokens", "self", "this", "data", "items",
    "XMLHttpRequest", "i", "j", "tmp", "response_body", "kDefaultTimeoutMs", "__init__",
};

inline constexpr std::string_view kCodeKeywords[] = {
    "if", "else", "for", "while", "return", "const", "auto", "let", "var", "def", "class", "struct", "fn",
    "pub", "async", "await", "import", "from", "static", "template",
};

// Each entry brings its own spaces, so the callers add none around it.
inline constexpr std::string_view kOperators[] = {
    " = ", " == ", " != ", " += ", " -> ", " => ", " && ", " || ", " + ", " * ", " / ", " < ", " >= ", "::",
    ".", ", ",
};

// Written into the corpus as ordinary bytes. An encoder may take a marker as one token or as plain
// text, so two counts can be compared only if both sides treat markers alike.
inline constexpr std::string_view kSpecials[] = {"<|endoftext|>", "<|endofprompt|>", "<|fim_prefix|>"};
// clang-format on

inline void english_sentence(Rng& r, std::string& out) {
    const std::uint32_t words = r.between(4, 22);
    for (std::uint32_t w = 0; w < words; ++w) {
        if (w > 0) out += r.chance(3) ? ", " : " ";
        std::string_view word = r.chance(6) ? r.pick(kContractions) : r.pick(kEnglish);
        // A first word in lower case is capitalised and skips the draws below. For other words
        // each test runs only if the one before failed, so the odds are 2% for capitals, 3% of the
        // remaining 98% (about 2.9%) for quotes, and 2% of what is left (about 1.9%) for brackets.
        // word[0] relies on the tables having no empty entry.
        if (w == 0 && word[0] >= 'a' && word[0] <= 'z') {
            out.push_back(static_cast<char>(word[0] - 'a' + 'A'));
            out.append(word.substr(1));
        } else if (r.chance(2)) {
            // Raises ASCII letters only and leaves apostrophes as they are: "can't" becomes
            // "CAN'T".
            for (const char c : word) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        } else if (r.chance(3)) {
            out += "\"";
            out += word;
            out += "\"";
        } else if (r.chance(2)) {
            out += "(";
            out += word;
            out += ")";
        } else {
            out += word;
        }
        // The number follows with no space, so letters and digits meet, as in "fox1987", or come
        // after a closing quote or bracket.
        if (r.chance(3)) out += std::to_string(r.below(2100));
    }
    // The full stop is listed three times in six, so half of the sentences end with it.
    static constexpr std::string_view kEnds[] = {".", ".", ".", "?", "!", "..."};
    out += r.pick(kEnds);
}

inline void prose(Rng& r, std::string& out) {
    const std::uint32_t paragraphs = r.between(1, 4);
    for (std::uint32_t p = 0; p < paragraphs; ++p) {
        const std::uint32_t sentences = r.between(2, 8);
        for (std::uint32_t s = 0; s < sentences; ++s) {
            if (s > 0) out += r.chance(10) ? "  " : " ";
            english_sentence(r, out);
        }
        out += "\n\n";
    }
}

// Writes lines that look like code from several languages without forming a valid program. The
// depth starts at 0 for each document, and blocks still open at the end stay open.
inline void code(Rng& r, std::string& out) {
    const std::uint32_t lines = r.between(5, 40);
    // Drawn once, so a document is indented with tabs or with spaces throughout, and the closing
    // brace below knows which of the two to take back.
    const bool tabs = r.chance(25);
    std::uint32_t depth = 0;
    for (std::uint32_t l = 0; l < lines; ++l) {
        for (std::uint32_t d = 0; d < depth; ++d) out += tabs ? "\t" : "    ";
        switch (r.below(8)) {
            case 0:
                out += r.pick(kCodeKeywords);
                out += " (";
                out += r.pick(kIdentifiers);
                out += r.pick(kOperators);
                out += std::to_string(r.below(1000));
                out += ") {";
                ++depth;
                break;
            case 1:
                if (depth > 0) {
                    --depth;
                    // The indentation for the old depth is already written, so one level comes off
                    // before the brace. At depth 2 with spaces, 8 are in place, 4 are removed and
                    // "}" lands at depth 1. Since depth was above 0, the last four bytes are that
                    // indentation and no earlier text is cut.
                    if (out.size() >= 4 && !tabs) out.resize(out.size() - 4);
                    if (tabs && !out.empty() && out.back() == '\t') out.pop_back();
                }
                out += "}";
                break;
            case 2:
                out += "// ";
                english_sentence(r, out);
                break;
            case 3:
                out += r.pick(kIdentifiers);
                out += "(\"";
                english_sentence(r, out);
                // Puts a backslash and an "n" into the text, not a line break, as source code
                // would show them.
                out += "\\n\", ";
                out += r.pick(kIdentifiers);
                out += ");";
                break;
            case 4:
                out += "# ";
                out += r.pick(kIdentifiers);
                out += ": list[dict[str, int]] = [x ** 2 for x in range(";
                out += std::to_string(r.below(100000));
                out += ")]";
                break;
            case 5:
                out += "std::vector<std::uint32_t> ";
                out += r.pick(kIdentifiers);
                out += "{0x";
                for (int k = 0; k < 8; ++k) out.push_back("0123456789abcdef"[r.below(16)]);
                // The text gets a backslash and a zero between quotes; no NUL byte enters the
                // corpus.
                out += "u, 'a', '\\0'};";
                break;
            case 6:
                out += "let ";
                out += r.pick(kIdentifiers);
                out += r.pick(kOperators);
                out += r.pick(kIdentifiers);
                out += "?.";
                out += r.pick(kIdentifiers);
                // The two spaces at the end leave white space just before the line break.
                out += "[i] ?? null;  ";
                break;
            default:
                out += "return ";
                out += r.pick(kIdentifiers);
                out += r.pick(kOperators);
                out += r.pick(kIdentifiers);
                out += ";";
                break;
        }
        // Drawn for each line, so one document can mix both line endings. The blank line that may
        // follow is a bare "\n" even after "\r\n".
        out += r.chance(10) ? "\r\n" : "\n";
        if (r.chance(8)) out += "\n";
    }
}

inline void json_value(Rng& r, std::string& out, int depth, bool pretty, int indent);

inline void json_string(Rng& r, std::string& out) {
    out += "\"";
    switch (r.below(4)) {
        case 0:
            out += r.pick(kEnglish);
            out += " ";
            out += r.pick(kEnglish);
            break;
        case 1: out += r.pick(kOtherWords); break;
        case 2:
            // The pieces always form a real date: months 01 to 09 and days 10 to 19, for example
            // 2025-03-17.
            out += "2025-0";
            out += std::to_string(r.between(1, 9));
            out += "-1";
            out += std::to_string(r.below(10));
            out += "T12:34:56.789Z";
            break;
        default: out += "line one\\nline \\\"two\\\"\\t\\u00e9"; break;
    }
    out += "\"";
}

inline void json_value(Rng& r, std::string& out, int depth, bool pretty, int indent) {
    // Kinds 0 and 1 are the containers. From depth 4 on the draw is 2 + below(4), so 2 to 5, all
    // plain values; this ends the recursion with at most four containers inside one another. Above
    // that a container comes up in two cases of six, so a document may also be one bare value.
    const std::uint32_t kind = depth >= 4 ? 2 + r.below(4) : r.below(6);
    // Does nothing in compact form. Otherwise it starts a line at the given level: level 3 with an
    // indent of 2 gives 6 spaces.
    auto newline = [&](int level) {
        if (!pretty) return;
        out += "\n";
        out.append(static_cast<std::size_t>(level * indent), ' ');
    };
    switch (kind) {
        case 0: {
            out += "{";
            // At least one member, so the line break before the closing brace never follows an
            // opening brace directly. Keys are drawn independently and may repeat within an
            // object.
            const std::uint32_t n = r.between(1, 6);
            for (std::uint32_t k = 0; k < n; ++k) {
                if (k > 0) out += ",";
                newline(depth + 1);
                out += "\"";
                out += r.pick(kIdentifiers);
                out += pretty ? "\": " : "\":";
                json_value(r, out, depth + 1, pretty, indent);
            }
            newline(depth);
            out += "}";
            break;
        }
        case 1: {
            out += "[";
            // An array can be empty and breaks no lines itself, but objects inside it still do, at
            // their own depth.
            const std::uint32_t n = r.between(0, 5);
            for (std::uint32_t k = 0; k < n; ++k) {
                if (k > 0) out += pretty ? ", " : ",";
                json_value(r, out, depth + 1, pretty, indent);
            }
            out += "]";
            break;
        }
        case 2: json_string(r, out); break;
        case 3:
            if (r.chance(50)) out += "-";
            // to_string writes no leading zeros, which JSON forbids in the whole part.
            out += std::to_string(r.next() % 100000000);
            if (r.chance(40)) {
                out += ".";
                out += std::to_string(r.below(1000000));
            }
            if (r.chance(10)) out += "e-7";
            break;
        case 4: out += r.chance(50) ? "true" : "false"; break;
        default: out += "null"; break;
    }
}

inline void json(Rng& r, std::string& out) {
    const bool pretty = r.chance(70);
    // The indent is drawn for compact documents too, where it has no effect, so both forms use the
    // same number of draws up to here.
    json_value(r, out, 0, pretty, r.chance(50) ? 2 : 4);
    out += "\n";
}

// Parts follow each other without a separator, so neighbouring runs merge into longer mixed ones
// until a word, one part in seven on average, interrupts them.
inline void whitespace(Rng& r, std::string& out) {
    const std::uint32_t parts = r.between(10, 40);
    for (std::uint32_t p = 0; p < parts; ++p) {
        switch (r.below(7)) {
            // One run in ten is long, 80 to 400 spaces; the others have 1 to 80.
            case 0: out.append(r.chance(10) ? r.between(80, 400) : r.between(1, 80), ' '); break;
            case 1: out.append(r.between(1, 40), '\t'); break;
            case 2: out.append(r.between(1, 30), '\n'); break;
            case 3:
                // The count is drawn once, as the starting value, and counted down. Drawing it in
                // the loop condition would roll a new limit on every pass.
                for (std::uint32_t k = r.between(1, 20); k > 0; --k) out += "\r\n";
                break;
            case 4:
                for (std::uint32_t k = r.between(1, 50); k > 0; --k) out += r.chance(50) ? " \t" : "  \n";
                break;
            case 5:
                // White space outside ASCII: the ideographic space (3 bytes) and the no-break
                // space (2 bytes), which a byte-wise test for spaces misses.
                for (std::uint32_t k = r.between(1, 20); k > 0; --k) put(out, r.chance(50) ? 0x3000 : 0x00A0);
                break;
            default: out += r.pick(kEnglish); break;
        }
    }
    out += "\n";
}

inline void cjk(Rng& r, std::string& out) {
    // Split on the first call and kept for later documents; the views stay valid because the table
    // is a constant.
    static const std::vector<std::string_view> han = chars_of(kHan);
    static const std::vector<std::string_view> kana = chars_of(kKana);
    const std::uint32_t sentences = r.between(2, 12);
    for (std::uint32_t s = 0; s < sentences; ++s) {
        const std::uint32_t chars = r.between(6, 60);
        const bool japanese = r.chance(35);
        for (std::uint32_t c = 0; c < chars; ++c) {
            // In a Japanese sentence about 55% of the characters are kana. The rest fall through
            // to the ideograph cases, so the scripts alternate within a sentence.
            if (japanese && r.chance(55)) {
                out += kana[r.below(static_cast<std::uint32_t>(kana.size()))];
            } else if (r.chance(4)) {
                // Covers 4E00 to 9FFF, far beyond the common characters in the table, so rare ones
                // appear as well.
                put(out, 0x4E00 + r.below(0x5200));  // any unified ideograph
            } else if (r.chance(2)) {
                // Covers 20000 to 2A6DF; these take four bytes in UTF-8, where the other
                // ideographs here take three.
                put(out, 0x20000 + r.below(0xA6E0));  // extension B
            } else {
                out += han[r.below(static_cast<std::uint32_t>(han.size()))];
            }
            if (r.chance(5)) out += "、";
            if (r.chance(2)) out += std::to_string(r.below(2030));
        }
        out += r.chance(80) ? "。" : "？";
        if (r.chance(20)) out += "\n";
    }
    out += "\n";
}

inline void cyrillic(Rng& r, std::string& out) {
    const std::uint32_t sentences = r.between(2, 10);
    for (std::uint32_t s = 0; s < sentences; ++s) {
        const std::uint32_t words = r.between(3, 18);
        for (std::uint32_t w = 0; w < words; ++w) {
            if (w > 0) out += r.chance(8) ? ", " : " ";
            out += r.pick(kRussian);
        }
        // The space comes after the last sentence too, so the document ends with a space and a
        // line break.
        out += r.chance(80) ? ". " : "! ";
    }
    out += "\n";
}

inline void other_scripts(Rng& r, std::string& out) {
    const std::uint32_t words = r.between(10, 80);
    for (std::uint32_t w = 0; w < words; ++w) {
        if (w > 0) out += " ";
        if (r.chance(10)) {
            // Decomposed accents: a base letter with one or two combining marks.
            out.push_back(static_cast<char>('a' + r.below(26)));
            // One of the 112 marks 0300 to 036F. An English word follows at once, so the mark
            // stands between letters: "e", U+0301, "the" reads as one word, and a splitter that
            // counts only letters would break it there.
            put(out, 0x0300 + r.below(0x70));
            if (r.chance(30)) put(out, 0x0300 + r.below(0x70));
            out += r.pick(kEnglish);
        } else if (r.chance(5)) {
            // 11172 is the number of precomposed syllables, AC00 to D7A3. Two in a row make a word
            // that is mostly meaningless and rarely in a vocabulary.
            put(out, 0xAC00 + r.below(11172));  // a Hangul syllable
            put(out, 0xAC00 + r.below(11172));
        } else {
            out += r.pick(kOtherWords);
        }
        if (r.chance(6)) out += r.chance(50) ? "," : ".";
    }
    out += "\n";
}

inline void emoji(Rng& r, std::string& out) {
    const std::uint32_t items = r.between(10, 60);
    for (std::uint32_t k = 0; k < items; ++k) {
        switch (r.below(5)) {
            case 0:
                out += r.pick(kEnglish);
                out += " ";
                break;
            // Single code points 1F300 to 1F5FF, and 1F900 to 1F9FF in the next case. Two draws in
            // five take a full sequence from the table instead. A space follows only one item in
            // five, so emoji often touch.
            case 1: put(out, 0x1F300 + r.below(0x300)); break;
            case 2: put(out, 0x1F900 + r.below(0x100)); break;
            default: out += r.pick(kEmoji); break;
        }
        if (r.chance(20)) out += " ";
    }
    out += "\n";
}

inline void numbers(Rng& r, std::string& out) {
    const std::uint32_t items = r.between(5, 30);
    for (std::uint32_t k = 0; k < items; ++k) {
        switch (r.below(6)) {
            case 0: {
                // The digits are drawn one by one, since 400 of them fit no integer type; the
                // number may start with zeros.
                const std::uint32_t digits = r.between(10, 400);
                for (std::uint32_t d = 0; d < digits; ++d) out.push_back(static_cast<char>('0' + r.below(10)));
                break;
            }
            case 1:
                out += std::to_string(r.next() % 1000000000ull);
                out += ".";
                out += std::to_string(r.next() % 100000000ull);
                break;
            case 2:
                // Both variables are set once, so the number of groups stays fixed during the
                // loop. Adding 100 to below(900) keeps each group at three digits, as in
                // 512,340,907.
                for (std::uint32_t g = 0, groups = r.between(2, 6); g < groups; ++g) {
                    if (g > 0) out += ",";
                    out += std::to_string(100 + r.below(900));
                }
                break;
            case 3:
                out += "0x";
                for (std::uint32_t d = r.between(4, 32); d > 0; --d) out.push_back("0123456789ABCDEF"[r.below(16)]);
                break;
            case 4:
                out += "+1 (";
                out += std::to_string(100 + r.below(900));
                out += ") 555-";
                out += std::to_string(1000 + r.below(9000));
                break;
            default:
                // Code points 0660 to 0669, two bytes each: digits by Unicode category that an
                // ASCII digit test does not see.
                for (std::uint32_t d = r.between(3, 40); d > 0; --d) put(out, 0x0660 + r.below(10));  // Arabic-Indic
                break;
        }
        out += r.chance(30) ? "\n" : " ";
    }
    out += "\n";
}

inline void runs(Rng& r, std::string& out) {
    static constexpr std::string_view kUnits[] = {
        "a", "A", "z", "0", "9", "!", ".", "-", "=", "é", "中", "😀", "ab", "Ab", " ", "\n", "\t", " \n",
    };
    const std::string_view unit = r.pick(kUnits);
    // One run in five is long. The largest is 12,000 emoji of 4 bytes, 48,000 bytes, which still
    // fits the 64 KiB of spare room the corpus builders reserve.
    const std::uint32_t times = r.chance(20) ? r.between(2000, 12000) : r.between(20, 800);
    if (r.chance(50)) out += " ";
    for (std::uint32_t k = 0; k < times; ++k) out += unit;
    out += r.chance(50) ? "\n" : " ";
    // A long word made of many different letters.
    if (r.chance(50)) {
        for (std::uint32_t k = r.between(100, 2000); k > 0; --k) out.push_back(static_cast<char>('a' + r.below(26)));
        out += "\n";
    }
}

// Appends one document. Each generator must add at least one byte, as all do with their closing
// line break or space; a kind that added nothing would keep make_kind_corpus looping for ever.
inline void document(CorpusKind kind, Rng& r, std::string& out) {
    switch (kind) {
        case CorpusKind::Prose: prose(r, out); break;
        case CorpusKind::Code: code(r, out); break;
        case CorpusKind::Json: json(r, out); break;
        case CorpusKind::Whitespace: whitespace(r, out); break;
        case CorpusKind::Cjk: cjk(r, out); break;
        case CorpusKind::Cyrillic: cyrillic(r, out); break;
        case CorpusKind::OtherScripts: other_scripts(r, out); break;
        case CorpusKind::Emoji: emoji(r, out); break;
        case CorpusKind::Numbers: numbers(r, out); break;
        case CorpusKind::Runs: runs(r, out); break;
    }
}

}  // namespace corpus_detail

// The mixed corpus: documents of every kind but `Runs` in seeded order until `bytes` is reached.
// Shares of the documents, in percent: prose 28, code 16, JSON 12, white space 6, CJK 10, Russian 8,
// other scripts 8, emoji 6, numbers 6; one document in 200 is followed by a special marker. (Runs
// are kept to their own corpus, where they show that the time stays linear.)
inline std::string make_corpus(std::size_t bytes = kCorpusBytes, std::uint64_t seed = kCorpusSeed) {
    using namespace corpus_detail;
    // Matched by position to kCorpusKinds. The shares must add up to 100: the draw is at most 99,
    // so the walk below stops within the nine entries, while a smaller sum would let it read past
    // the end.
    static constexpr std::uint32_t kShares[9] = {28, 16, 12, 6, 10, 8, 8, 6, 6};
    Rng r(seed);
    std::string out;
    // The loop stops only after a document has passed the limit, so the spare room takes that
    // overrun without copying megabytes to a larger buffer. The text is not trimmed, which would
    // risk cutting a character.
    out.reserve(bytes + 64 * 1024);
    while (out.size() < bytes) {
        std::uint32_t x = r.below(100);
        std::size_t k = 0;
        // Takes shares off the draw until it falls inside one. For 50: minus 28 is 22, minus 16 is
        // 6, and 6 < 12 stops at index 2, JSON.
        while (x >= kShares[k]) {
            x -= kShares[k];
            ++k;
        }
        document(kCorpusKinds[k], r, out);
        // chance() knows whole percents only, so half a percent takes two draws, the second made
        // only if the first succeeds.
        if (r.chance(1) && r.chance(50)) out += r.pick(kSpecials);
    }
    return out;
}

// A corpus of one kind only, for the throughput of each class of input.
inline std::string make_kind_corpus(CorpusKind kind, std::size_t bytes, std::uint64_t seed = kCorpusSeed) {
    // Gives each kind its own random sequence from one seed. The + 1 keeps Prose, whose value is
    // 0, from using the seed unchanged, which is the sequence of the mixed corpus.
    corpus_detail::Rng r(seed ^ (0x9e37ull * (static_cast<std::uint64_t>(kind) + 1)));
    std::string out;
    out.reserve(bytes + 64 * 1024);
    while (out.size() < bytes) corpus_detail::document(kind, r, out);
    return out;
}

}  // namespace lanternix::bench
