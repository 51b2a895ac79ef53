/*
 * Hands out the embedded tokenizer tables as pointer-and-size blobs, taken from symbols with C
 * linkage.
 */
#include "infrastructure/ai/tokenizer/embedded_tables.hpp"

#include <cstdint>

// Defined by the generated tokenizer_data.cpp of the build directory.
extern "C" {
// The array bound is unknown here, so sizeof cannot give the length; the matching _size symbol
// must carry it.
extern const unsigned char lanternix_tokenizer_o200k_base[];
extern const std::uint64_t lanternix_tokenizer_o200k_base_size;
extern const unsigned char lanternix_tokenizer_cl100k_base[];
extern const std::uint64_t lanternix_tokenizer_cl100k_base_size;
extern const unsigned char lanternix_tokenizer_unicode_classes[];
extern const std::uint64_t lanternix_tokenizer_unicode_classes_size;
}

namespace lanternix::infrastructure::ai::tokenizer::embedded {

// The explicit cast is needed because braces reject a narrowing conversion where std::size_t has
// under 64 bits.
Blob o200k_base() { return {lanternix_tokenizer_o200k_base, std::size_t(lanternix_tokenizer_o200k_base_size)}; }
Blob cl100k_base() { return {lanternix_tokenizer_cl100k_base, std::size_t(lanternix_tokenizer_cl100k_base_size)}; }
Blob unicode_classes() {
    return {lanternix_tokenizer_unicode_classes, std::size_t(lanternix_tokenizer_unicode_classes_size)};
}

}  // namespace lanternix::infrastructure::ai::tokenizer::embedded
