#pragma once
// The tables that the build generates and embeds into the library (tools/tokenizer/
// generate_tables.mjs, cmake/tokenizer.cmake). Reading them touches no file.

#include <cstddef>

namespace lanternix::infrastructure::ai::tokenizer::embedded {

struct Blob {
    const unsigned char* data;
    std::size_t size;
};

Blob o200k_base();
Blob cl100k_base();
Blob unicode_classes();

}  // namespace lanternix::infrastructure::ai::tokenizer::embedded
