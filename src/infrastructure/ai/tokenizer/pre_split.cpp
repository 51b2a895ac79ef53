/*
 * Holds the parts of the splitter that are not inline: decoding of bytes from 0x80 up, which the
 * scanners reach through `at`, and the loop that cuts a whole text by calling `next` from piece to
 * piece. Decoding never fails; a bad sequence counts as one byte of class Other, so a scan moves
 * forward on any input.
 */
#include "infrastructure/ai/tokenizer/pre_split.hpp"

namespace lanternix::infrastructure::ai::tokenizer {

PreSplitter::Char PreSplitter::decode(const unsigned char* s, std::size_t end, std::size_t i) const {
    const unsigned char b0 = s[i];
    const std::size_t left = end - i;
    auto cont = [&](std::size_t k) { return (s[i + k] & 0xC0) == 0x80; };
    const Char malformed{bit(CharClass::Other), 1};
    char32_t cp = 0;
    std::uint8_t len = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !cont(1)) return malformed;
        cp = (char32_t(b0 & 0x1F) << 6) | (s[i + 1] & 0x3F);
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !cont(1) || !cont(2)) return malformed;
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
        // Overlong forms and surrogates: E0 80 80 gives 0, below 0x800, so E0 alone is taken and
        // both 80 bytes are then decoded by themselves.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return malformed;
        len = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return malformed;
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(s[i + 1] & 0x3F) << 12) | (char32_t(s[i + 2] & 0x3F) << 6) |
             (s[i + 3] & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return malformed;
        len = 4;
    } else {
        return malformed;
    }
    return {bit(table_->of(cp)), len};
}

std::vector<std::string_view> PreSplitter::split(SplitPattern p, std::string_view text) const {
    std::vector<std::string_view> pieces;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t e = next(p, s, text.size(), pos);
        // The pieces are views into `text`, whose storage must outlive them.
        pieces.push_back(text.substr(pos, e - pos));
        pos = e;
    }
    return pieces;
}

}  // namespace lanternix::infrastructure::ai::tokenizer
