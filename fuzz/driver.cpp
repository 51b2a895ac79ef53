// The mutation driver every harness is linked with (see fuzz.hpp for the harness convention).
//
//   <name>_fuzz [--runs N] [--seconds S] [--seed N] [--max-len N] [--corpus DIR]... [--keep DIR]
//               [--artifact FILE] [FILE...]
//
// With --runs or --seconds it fuzzes: every seed input (the files of the corpus folder, the FILEs
// and the empty input) runs once, then mutated inputs run until N inputs have run or S seconds have
// passed. The same seed number gives the same inputs. Without either it runs each FILE once, to
// reproduce a failure.
//
// Built with LANTERNIX_FUZZ_COVERAGE (the core compiled with -fsanitize-coverage=trace-pc), the
// driver records which branches each input reached and keeps the inputs that reach new ones as
// seeds for further mutation; without it, it keeps a random few (a plain seeded mutation loop).
// With --keep the inputs it keeps are also written to that folder, to seed later runs.
//
// When an input stops the process (a failed check, a crash, a sanitizer report), it is written to
// the artifact file (default "<name>.crash" in the working directory) before the process ends.
// <name> is the program's own name without "_fuzz".

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Only a sanitizer build has the runtime behind this header.
#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define LANTERNIX_HAS_SANITIZER_INTERFACE 1
#endif

#include "fuzz.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ------------------------------------------------------------------------------------ coverage

#ifdef LANTERNIX_FUZZ_COVERAGE
constexpr std::size_t kMapSize = 1 << 16;
std::array<std::uint8_t, kMapSize> g_hits{};
std::array<std::uint8_t, kMapSize> g_seen{};  // hit-count buckets seen so far, one bit each
thread_local std::uintptr_t g_previous = 0;

// 1, 2, 3, 4-7, 8-15, 16-31, 32-127, 128+ hits: one bit each.
std::uint8_t bucket(std::uint8_t hits) {
    if (hits == 0) return 0;
    if (hits <= 3) return static_cast<std::uint8_t>(1u << (hits - 1));
    if (hits <= 7) return 8;
    if (hits <= 15) return 16;
    if (hits <= 31) return 32;
    if (hits <= 127) return 64;
    return 128;
}

// Whether the last input reached a branch, or a branch as often, as no input before it.
bool take_new_coverage() {
    bool fresh = false;
    for (std::size_t i = 0; i < kMapSize; ++i) {
        if (g_hits[i] == 0) continue;
        const std::uint8_t b = bucket(g_hits[i]);
        if ((g_seen[i] & b) == 0) {
            g_seen[i] |= b;
            fresh = true;
        }
    }
    return fresh;
}

std::size_t coverage_count() {
    return static_cast<std::size_t>(std::count_if(g_seen.begin(), g_seen.end(), [](std::uint8_t s) { return s != 0; }));
}

void reset_hits() {
    g_hits.fill(0);
    g_previous = 0;
}
#else
bool take_new_coverage() { return false; }
std::size_t coverage_count() { return 0; }
void reset_hits() {}
#endif

// ------------------------------------------------------------------------ the input in progress

const std::uint8_t* g_current = nullptr;
std::size_t g_current_size = 0;
char g_artifact[4096] = {};

// Writes the input in progress to the artifact file; async-signal-safe.
void save_current_input() {
    if (g_current == nullptr || g_artifact[0] == '\0') return;
    const int fd = ::open(g_artifact, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < g_current_size) {
        const ssize_t n = ::write(fd, g_current + done, g_current_size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const char head[] = "\n== the input that stopped the run is in ";
    (void)!::write(STDERR_FILENO, head, sizeof head - 1);
    (void)!::write(STDERR_FILENO, g_artifact, std::strlen(g_artifact));
    (void)!::write(STDERR_FILENO, "\n", 1);
    g_current = nullptr;
}

void on_fatal_signal(int sig) {
    save_current_input();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void install_handlers() {
    for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_NODEFER | SA_RESETHAND;
        ::sigaction(sig, &action, nullptr);
    }
}

int run_one(const Bytes& input) {
    reset_hits();
    g_current = input.data();
    g_current_size = input.size();
    // A copy of exactly the input's size, so that reading past its end is caught.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size() == 0 ? 1 : input.size()]);
    std::copy(input.begin(), input.end(), copy.get());
    const int verdict = lanternix_fuzz_one(copy.get(), input.size());
    g_current = nullptr;
    return verdict;
}

// ------------------------------------------------------------------------------------ mutation

class Mutator {
public:
    Mutator(std::uint64_t seed, std::size_t max_len) : rng_(seed), max_len_(max_len) {}

    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool one_in(std::size_t n) { return below(n) == 0; }

    Bytes mutate(const Bytes& base, const std::vector<Bytes>& corpus) {
        Bytes out = base;
        const std::size_t steps = 1 + below(6);
        for (std::size_t i = 0; i < steps; ++i) step(out, corpus);
        if (out.size() > max_len_) out.resize(max_len_);
        return out;
    }

private:
    static constexpr std::uint8_t kInteresting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, '\n', '\r', ' ',  ':',
                                                    '"',  '\\', '{',  '}',  '[',  ']',  ',',  '-',  '0',
                                                    '9',  0xC0, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xBB, 0xBF};

    void step(Bytes& out, const std::vector<Bytes>& corpus) {
        switch (below(8)) {
            case 0:  // flip a bit
                if (!out.empty()) out[below(out.size())] ^= static_cast<std::uint8_t>(1u << below(8));
                break;
            case 1:  // set a byte to a random or a telling value
                if (!out.empty()) {
                    out[below(out.size())] = one_in(2) ? static_cast<std::uint8_t>(below(256))
                                                       : kInteresting[below(std::size(kInteresting))];
                }
                break;
            case 2: {  // insert a few bytes
                const std::size_t at = below(out.size() + 1);
                const std::size_t n = 1 + below(4);
                Bytes bytes;
                for (std::size_t k = 0; k < n; ++k) {
                    bytes.push_back(one_in(2) ? kInteresting[below(std::size(kInteresting))]
                                              : static_cast<std::uint8_t>(below(256)));
                }
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
                break;
            }
            case 3: {  // erase a range
                if (out.empty()) break;
                const std::size_t at = below(out.size());
                const std::size_t n = 1 + below(std::min<std::size_t>(16, out.size() - at));
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                          out.begin() + static_cast<std::ptrdiff_t>(at + n));
                break;
            }
            case 4: {  // repeat a range
                if (out.empty() || out.size() >= max_len_) break;
                const std::size_t at = below(out.size());
                const std::size_t n = 1 + below(std::min<std::size_t>(64, out.size() - at));
                const Bytes piece(out.begin() + static_cast<std::ptrdiff_t>(at),
                                  out.begin() + static_cast<std::ptrdiff_t>(at + n));
                const std::size_t times = 1 + below(8);
                const std::size_t to = below(out.size() + 1);
                for (std::size_t k = 0; k < times; ++k) {
                    out.insert(out.begin() + static_cast<std::ptrdiff_t>(to), piece.begin(), piece.end());
                }
                break;
            }
            case 5:  // a piece of another input in its place
            case 6: {
                if (corpus.empty()) break;
                const Bytes& other = corpus[below(corpus.size())];
                if (other.empty()) break;
                const std::size_t from = below(other.size());
                const std::size_t n = 1 + below(std::min<std::size_t>(128, other.size() - from));
                const std::size_t at = below(out.size() + 1);
                const std::size_t replace = one_in(2) ? 0 : std::min(n, out.size() - at);
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                          out.begin() + static_cast<std::ptrdiff_t>(at + replace));
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(at),
                           other.begin() + static_cast<std::ptrdiff_t>(from),
                           other.begin() + static_cast<std::ptrdiff_t>(from + n));
                break;
            }
            default:  // cut the end off
                if (!out.empty()) out.resize(below(out.size()));
                break;
        }
    }

    std::mt19937_64 rng_;
    std::size_t max_len_;
};

// ---------------------------------------------------------------------------------- the driver

// Writes a kept input under a name made from its contents.
void keep_input(const std::optional<fs::path>& dir, const Bytes& input) {
    if (!dir) return;
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const std::uint8_t b : input) hash = (hash ^ b) * 0x100000001B3ULL;
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    std::ofstream(*dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}

Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Options {
    std::uint64_t runs = 0;
    double seconds = 0;
    std::uint64_t seed = 1;
    std::size_t max_len = 4096;
    std::vector<fs::path> corpus_dirs;
    std::vector<fs::path> files;
    std::optional<fs::path> keep_dir;
    std::string artifact;
};

// "sse_reader" for ".../sse_reader_fuzz".
std::string g_name = "fuzz";

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "%s\nusage: %s_fuzz [--runs N] [--seconds S] [--seed N] [--max-len N] [--corpus DIR]... "
                 "[--keep DIR] [--artifact FILE] [FILE...]\n",
                 why, g_name.c_str());
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    if (argc > 0) {
        g_name = fs::path(argv[0]).filename().string();
        if (g_name.ends_with("_fuzz")) g_name.resize(g_name.size() - 5);
    }
    Options o;
    o.artifact = g_name + ".crash";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage("missing value");
            return argv[++i];
        };
        if (arg == "--runs") {
            o.runs = std::strtoull(value(), nullptr, 10);
        } else if (arg == "--seconds") {
            o.seconds = std::strtod(value(), nullptr);
        } else if (arg == "--seed") {
            o.seed = std::strtoull(value(), nullptr, 10);
        } else if (arg == "--max-len") {
            o.max_len = std::max<std::size_t>(1, std::strtoull(value(), nullptr, 10));
        } else if (arg == "--corpus") {
            o.corpus_dirs.emplace_back(value());
        } else if (arg == "--keep") {
            o.keep_dir = value();
        } else if (arg == "--artifact") {
            o.artifact = value();
        } else if (arg.starts_with("--")) {
            usage("unknown option");
        } else {
            o.files.emplace_back(arg);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    if (options.artifact.size() >= sizeof g_artifact) usage("artifact path too long");
    std::memcpy(g_artifact, options.artifact.c_str(), options.artifact.size() + 1);
    install_handlers();
#ifdef LANTERNIX_HAS_SANITIZER_INTERFACE
    // Sanitizer reports end the process without a signal; they call this first.
    __sanitizer_set_death_callback(save_current_input);
#endif

    const bool fuzzing = options.runs > 0 || options.seconds > 0;
    if (!fuzzing) {
        if (options.files.empty()) usage("nothing to do: give --runs, --seconds or input files");
        for (const auto& f : options.files) {
            std::fprintf(stderr, "running %s\n", f.c_str());
            run_one(read_bytes(f));
        }
        std::fprintf(stderr, "%s: %zu inputs ran without failure\n", g_name.c_str(), options.files.size());
        return 0;
    }

    if (options.keep_dir) {
        std::error_code ec;
        fs::create_directories(*options.keep_dir, ec);
    }
    std::vector<Bytes> corpus;
    for (const auto& dir : options.corpus_dirs) {
        std::error_code ec;
        std::vector<fs::path> seeds;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (entry.is_regular_file()) seeds.push_back(entry.path());
        }
        std::sort(seeds.begin(), seeds.end());
        for (const auto& s : seeds) corpus.push_back(read_bytes(s));
    }
    for (const auto& f : options.files) corpus.push_back(read_bytes(f));
    corpus.emplace_back();

    const auto started = std::chrono::steady_clock::now();
    std::uint64_t runs = 0;
    std::vector<Bytes> kept;
    for (const auto& seed : corpus) {
        ++runs;
        if (run_one(seed) == 0) {
            (void)take_new_coverage();
            kept.push_back(seed);
        }
    }
    if (kept.empty()) kept.emplace_back();

    Mutator mutator(options.seed, options.max_len);
    constexpr std::size_t kMaxKept = 4096;
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    while ((options.runs == 0 || runs < options.runs) && (options.seconds <= 0 || elapsed() < options.seconds)) {
        const Bytes& base = kept[mutator.below(kept.size())];
        Bytes input = mutator.mutate(base, kept);
        ++runs;
        const int verdict = run_one(input);
#ifdef LANTERNIX_FUZZ_COVERAGE
        const bool keep = take_new_coverage() && verdict == 0;
#else
        const bool keep = verdict == 0 && mutator.one_in(64);
#endif
        if (keep) {
            keep_input(options.keep_dir, input);
            if (kept.size() < kMaxKept) {
                kept.push_back(std::move(input));
            } else {
                kept[mutator.below(kept.size())] = std::move(input);
            }
        }
    }
    std::fprintf(stderr, "%s: %llu inputs in %.1f s, %zu kept, %zu branches reached, no failure\n", g_name.c_str(),
                 static_cast<unsigned long long>(runs), elapsed(), kept.size(), coverage_count());
    return 0;
}

#ifdef LANTERNIX_FUZZ_COVERAGE
// Called by every instrumented branch of the core and the harness (-fsanitize-coverage=trace-pc):
// counts the edge from the previous branch to this one.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const std::uintptr_t here = (pc ^ (pc >> 16)) & (kMapSize - 1);
    std::uint8_t& hits = g_hits[here ^ g_previous];
    if (hits != 0xFF) ++hits;
    g_previous = here >> 1;
}
#endif
