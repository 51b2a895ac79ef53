#pragma once
// The fuzzing harness convention.
//
// A harness is one file fuzz/<name>_fuzz.cpp that defines the entry point below; fuzz/CMakeLists.txt
// turns each such file into the executable <name>_fuzz, linked with the driver (fuzz/driver.cpp)
// and the core. The driver calls the entry point once per input, with bytes it made from the seed
// inputs in fuzz/corpus/<name>/ (when that folder exists) by mutation. The harness checks what it
// tests (a property, an agreement between two roads) and stops the process on a violation with
// `LANTERNIX_FUZZ_CHECK`; crashes and sanitizer reports stop it too. The driver then writes the
// input that did it to a file and says which.
//
// The entry point returns 0; -1 tells the driver not to keep the input as a seed for later
// mutations (an input the harness found uninteresting).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int lanternix_fuzz_one(const std::uint8_t* data, std::size_t size);

// Stops the run when a property does not hold.
#define LANTERNIX_FUZZ_CHECK(condition, what)                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, what); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)
