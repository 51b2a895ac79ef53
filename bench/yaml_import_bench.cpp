// The import's reading of a document (`read_export_yaml`: the YAML tree, then the export's records)
// by the document's size: one mapping of 10,000 to 1,000,000 keys (a text that is no export, read
// whole before it is refused as one), the export of the largest library an import takes (assistants
// with short names only, the densest records an export holds, up to 16 MiB), and 16 MiB of small
// values one after the other, in a flow sequence and in lines, refused once they pass the bound on a
// document's values, and 1,000,000 aliases of one record, refused once they bring in more values than
// the document's length allows. Each case gives its time, the time and the peak of resident memory per value
// ("ns_per_value", "bytes_per_value": the peak over what the process held before, the text itself
// included in that), and its values: per value both stay flat as the document grows.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/yaml.hpp"
#include "domain/entities/export.hpp"

namespace {

using namespace lanternix;

// Resets the peak resident size of the process to its current size (Linux).
void reset_peak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

// A field of /proc/self/status in bytes ("VmRSS:", "VmHWM:").
double status_bytes(const std::string& field) {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) * 1024.0;
    }
    return 0;
}

std::string mapping_of(std::size_t keys) {
    std::string text;
    text.reserve(keys * 16);
    for (std::size_t i = 0; i < keys; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    return text;
}

std::string zeros_flow(std::size_t bytes) {
    std::string text = "[0";
    text.reserve(bytes);
    while (text.size() + 3 <= bytes) text += ",0";
    return text + "]";
}

std::string zeros_lines(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    while (text.size() + 4 <= bytes) text += "- 0\n";
    return text;
}

// An export of as many assistants as an import's 16 MiB holds, each with a name of four characters
// and nothing else (34 bytes, 35 where the name must be quoted).
const std::string& largest_library() {
    static const std::string text = [] {
        constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::vector<domain::AssistantExportData> assistants;
        const std::size_t count = (std::size_t{16} << 20) / 35;
        for (std::size_t i = 0; i < count; ++i) {
            std::string name;
            for (std::size_t n = i, k = 0; k < 4; ++k, n /= kChars.size()) name += kChars[n % kChars.size()];
            assistants.push_back(domain::AssistantExportData{.name = std::move(name)});
        }
        auto written = domain::write_export_yaml(domain::LanternixExport::new_library(std::move(assistants)));
        if (!written) std::abort();
        return std::move(*written);
    }();
    return text;
}

// Reads `text` as an import does, with its values counted, and reports the time and memory.
void read_as_import(benchmark::State& state, const std::string& text, bool should_read) {
    common::yaml::ReadCounts counts;
    (void)common::yaml::read(text, {.max_values = domain::kMaxExportValues,
                                    .max_alias_values = text.size() / 2 + domain::kAliasValuesAllowance,
                                    .counts = &counts});
    const auto values = static_cast<double>(counts.values);
    double peak = 0;
    double seconds = 0;
    for (auto _ : state) {
        // What the last reading freed goes back to the system first, so that the peak is this one's.
        ::malloc_trim(0);
        const double before = status_bytes("VmRSS:");
        reset_peak();
        const auto start = std::chrono::steady_clock::now();
        auto read = domain::read_export_yaml(text);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peak = status_bytes("VmHWM:") - before;
        if (read.has_value() != should_read) {
            static std::string why;
            why = read ? "read, and should not" : read.error().substr(0, 200);
            state.SkipWithError(why.c_str());
            return;
        }
        benchmark::DoNotOptimize(read);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["values"] = values;
    state.counters["ns_per_value"] = seconds * 1e9 / values;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["bytes_per_value"] = peak / values;
}

void BM_ReadMapping(benchmark::State& state) {
    const std::string text = mapping_of(static_cast<std::size_t>(state.range(0)));
    read_as_import(state, text, false);
}

void BM_ReadLargestLibrary(benchmark::State& state) { read_as_import(state, largest_library(), true); }

void BM_ReadZerosFlow(benchmark::State& state) {
    read_as_import(state, zeros_flow(std::size_t{16} << 20), false);
}

void BM_ReadZerosLines(benchmark::State& state) {
    read_as_import(state, zeros_lines(std::size_t{16} << 20), false);
}

// One small assistant record named by 1,000,000 aliases in a flow sequence (3.0 MB): refused once
// the aliases have brought in what a written-out text of its length could hold.
void BM_ReadAliases(benchmark::State& state) {
    std::string text(
        "lanternix_version: '1.0'\nexport_date: 2025-01-01T00:00:00Z\nexport_type: library\n"
        "record: &r {name: Helper, model: gpt-4o}\nassistants: [*r");
    for (int i = 1; i < 1'000'000; ++i) text += ",*r";
    text += "]\n";
    read_as_import(state, text, false);
}

BENCHMARK(BM_ReadMapping)
    ->Arg(10'000)
    ->Arg(40'000)
    ->Arg(100'000)
    ->Arg(400'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_ReadLargestLibrary)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadZerosFlow)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadZerosLines)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadAliases)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
