// The Markdown display's cost in the window's own JavaScript engine (JavaScriptCore, the engine of
// the web process), over texts whose markup makes a reader slow: the cases, the figures and the
// goals are in bench/markdown_display.ts. This program is the engine's host: it loads the display's
// reader and writer, bundled at build time into markdown_display.js, into a JavaScriptCore context
// with a monotonic clock and a printer, runs the cases and prints their table.
//
//   taskset -c 0,1 build/release/bench/markdown_bench [--sizes 16384,65536] [--runs 3]
//                                                      [--only brackets,stars] [--list]
//
// The report goes to standard output. Exit status: 0 when every goal is met, 1 when one is missed,
// 2 when the arguments or the bundle are wrong.

#include <sched.h>
#include <stdlib.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include "platform/os/glib_handles.hpp"

namespace {

using lanternix::platform::os::adopt;
using lanternix::platform::os::GCharPtr;
using lanternix::platform::os::GErrorPtr;
using lanternix::platform::os::GObjectPtr;
using lanternix::platform::os::out_ptr;

constexpr std::string_view kUsage =
    "usage: markdown_bench [--sizes 16384,65536] [--runs N] [--only CASE,...] [--list] [--bundle PATH]\n";

double now_ms() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }

void print_line(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::vector<std::string> split(std::string_view list) {
    std::vector<std::string> items;
    std::stringstream in{std::string(list)};
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

// What the process may run on, and how busy the machine is: the figures depend on both.
std::string machine() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string cores = "?";
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        cores.clear();
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cores += (cores.empty() ? "" : ",") + std::to_string(cpu);
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    char text[256];
    std::snprintf(text, sizeof text, "%u cores, this process on cores %s, load %.2f %.2f %.2f",
                  std::thread::hardware_concurrency(), cores.c_str(), load[0], load[1], load[2]);
    return text;
}

// Evaluates `script` in `context`; prints the exception and answers null if it throws.
GObjectPtr<JSCValue> evaluate(JSCContext* context, std::string_view script, const char* uri) {
    auto value = adopt(jsc_context_evaluate_with_source_uri(context, script.data(), static_cast<gssize>(script.size()), uri, 1));
    if (JSCException* exception = jsc_context_get_exception(context)) {
        GCharPtr report(jsc_exception_report(exception));
        std::cerr << "markdown_bench: " << report.get() << "\n";
        jsc_context_clear_exception(context);
        return nullptr;
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    nlohmann::json options = {{"sizes", {16384, 65536}}, {"runs", 3}, {"only", nlohmann::json::array()}, {"delta", 50}, {"drawEvery", 5}};
    std::string bundle = LANTERNIX_MARKDOWN_BUNDLE;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--list") {
            list = true;
        } else if (arg == "--sizes" && has_value) {
            options["sizes"] = nlohmann::json::array();
            for (const auto& size : split(argv[++i])) options["sizes"].push_back(std::stoi(size));
        } else if (arg == "--runs" && has_value) {
            options["runs"] = std::stoi(argv[++i]);
        } else if (arg == "--only" && has_value) {
            options["only"] = split(argv[++i]);
        } else if (arg == "--bundle" && has_value) {
            bundle = argv[++i];
        } else {
            std::cerr << kUsage;
            return arg == "--help" ? 0 : 2;
        }
    }
    if (options["sizes"].size() < 2 || options["runs"].get<int>() < 1) {
        std::cerr << "markdown_bench: give at least two sizes and one run\n" << kUsage;
        return 2;
    }

    GCharPtr script;
    gsize length = 0;
    GErrorPtr error;
    if (!g_file_get_contents(bundle.c_str(), out_ptr(script), &length, out_ptr(error))) {
        std::cerr << "markdown_bench: cannot read the display's bundle " << bundle << ": " << error->message << "\n";
        return 2;
    }

    auto context = adopt(jsc_context_new());
    auto now = adopt(jsc_value_new_function(context.get(), "now", G_CALLBACK(now_ms), nullptr, nullptr, G_TYPE_DOUBLE, 0));
    jsc_context_set_value(context.get(), "now", now.get());
    auto print = adopt(jsc_value_new_function(context.get(), "print", G_CALLBACK(print_line), nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_STRING));
    jsc_context_set_value(context.get(), "print", print.get());
    // The display logs a text it fails to read; a bare context has no console of its own.
    if (!evaluate(context.get(), "globalThis.console = { log: (...a) => print(a.join(' ')), error: (...a) => print(a.join(' ')) };", "console"))
        return 2;
    if (!evaluate(context.get(), {script.get(), length}, bundle.c_str())) return 2;

    if (list) {
        auto names = evaluate(context.get(), "markdownBench.cases().join('\\n')", "list");
        if (!names) return 2;
        GCharPtr text(jsc_value_to_string(names.get()));
        std::cout << text.get() << "\n";
        return 0;
    }

    std::cout << "The Markdown display in JavaScriptCore " << jsc_get_major_version() << "." << jsc_get_minor_version() << "."
              << jsc_get_micro_version() << " (reading and writing; no page, so no sanitiser)\n"
              << "  machine " << machine() << "\n";
    auto met = evaluate(context.get(), "markdownBench.run(" + options.dump() + ")", "run");
    if (!met) return 2;
    return jsc_value_to_boolean(met.get()) ? 0 : 1;
}
