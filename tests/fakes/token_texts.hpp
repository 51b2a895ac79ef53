#pragma once
// Texts for tests of what a model request may hold: a dense one that costs a token for every byte
// in the app's encodings ("1 1 1 …": each digit and each space is a token of its own), and a light
// one of ordinary words.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace lanternix::fakes {

// `bytes` bytes of "1 1 1 …", ending in a digit when `bytes` is odd.
inline std::string dense_text(std::size_t bytes) {
    std::string out(bytes, ' ');
    for (std::size_t i = 0; i < bytes; i += 2) out[i] = '1';
    return out;
}

// `bytes` bytes of words, `mark` first, ending in a letter.
inline std::string light_text(std::size_t bytes, std::string_view mark = {}) {
    static constexpr std::string_view kWords = "the quick brown fox jumps over the lazy dog and then rests ";
    std::string out(mark);
    while (out.size() < bytes) out.append(kWords.substr(0, std::min(kWords.size(), bytes - out.size())));
    out.resize(bytes);
    if (!out.empty() && out.back() == ' ') out.back() = 'x';
    return out;
}

}  // namespace lanternix::fakes
