/*
 * Lets end-to-end tests replace configuration values and timings through environment variables, in
 * a build where LANTERNIX_TEST_OVERRIDES is non-zero. Otherwise the second half of the conditional
 * is compiled, whose stubs leave the configuration alone and read no environment. The
 * configuration is changed in place by one call, while the remaining values are handed out as
 * optionals for their users to ask for. Overrides that take effect are logged as warnings, except
 * the exit hold.
 */
#include "shell/test_overrides.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common/logging.hpp"
#include "shell/test_overrides_build.hpp"

namespace lanternix::shell {

bool test_overrides_built_in() { return LANTERNIX_TEST_OVERRIDES != 0; }

#if LANTERNIX_TEST_OVERRIDES

AppliedOverrides apply_test_overrides(AppConfig& config) {
    auto log = common::logging::get("lanternix_lib::shell::test_overrides");
    AppliedOverrides applied;
    // A variable that is set but empty counts as unset, so a test can blank one without changing
    // the configuration.
    auto value = [](const char* name) -> const char* {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0' ? v : nullptr;
    };
    if (const char* endpoint = value("LANTERNIX_TEST_UPDATE_ENDPOINT")) {
        // Replaces the whole list with a single entry, because `updater_settings` refuses a list
        // of any other length.
        config.plugins["updater"]["endpoints"] = nlohmann::ordered_json::array({endpoint});
        applied.loopback_http = true;
        log->warn("Test build: update endpoint {}", endpoint);
    }
    if (const char* key = value("LANTERNIX_TEST_UPDATER_PUBKEY")) {
        config.plugins["updater"]["pubkey"] = key;
        log->warn("Test build: updater public key from the environment");
    }
    if (const char* version = value("LANTERNIX_TEST_VERSION")) {
        config.version = version;
        // The version is stored in two places of the configuration; both are set so that they
        // agree.
        config.package.version = version;
        log->warn("Test build: version {}", version);
    }
    return applied;
}

std::optional<std::string> test_protected_host() {
    const char* host = std::getenv("LANTERNIX_TEST_PROTECTED_HOST");
    if (host == nullptr || *host == '\0') return std::nullopt;
    common::logging::get("lanternix_lib::shell::test_overrides")->warn("Test build: protected host {}", host);
    return std::string(host);
}

namespace {

// A positive whole number of milliseconds from the environment, or nothing.
std::optional<std::chrono::milliseconds> milliseconds_from(const char* name, std::string_view what) {
    // The whole text must be the number: "250" gives 250 ms, while "", "250ms", " 250", "0", "-5"
    // and a number too large for `long long` give nothing.
    const char* text = std::getenv(name);
    if (text == nullptr) return std::nullopt;
    long long ms = 0;
    const char* end = text + std::strlen(text);
    if (const auto [at, error] = std::from_chars(text, end, ms); error != std::errc() || at != end || ms <= 0) {
        return std::nullopt;
    }
    common::logging::get("lanternix_lib::shell::test_overrides")->warn("Test build: {} {} ms", what, ms);
    return std::chrono::milliseconds(ms);
}

}  // namespace

std::optional<std::chrono::milliseconds> test_analytics_interval() {
    return milliseconds_from("LANTERNIX_TEST_ANALYTICS_INTERVAL_MS", "analytics sent every");
}

std::optional<std::chrono::milliseconds> test_http_timeout() {
    return milliseconds_from("LANTERNIX_TEST_HTTP_TIMEOUT_MS", "HTTP time-out of");
}

std::optional<std::chrono::milliseconds> test_keychain_wait() {
    return milliseconds_from("LANTERNIX_TEST_KEYCHAIN_WAIT_MS", "wait for the keychain of");
}

namespace {

// Runs among the exit's handlers, after the static objects made since `main` began are gone: only
// system calls here.
void hold_the_exit() {
    // Read again here, since an exit handler takes no arguments.
    const char* fifo = std::getenv("LANTERNIX_TEST_EXIT_HOLD");
    if (fifo == nullptr || *fifo == '\0') return;
    // The open waits for the test to open the other end; the reading ends when it closes it.
    const int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char byte = 0;
    // Bytes are thrown away; end of file or a read error ends the wait.
    while (::read(fd, &byte, 1) > 0) {}
    ::close(fd);
}

}  // namespace

void hold_exit_for_test() {
    const char* fifo = std::getenv("LANTERNIX_TEST_EXIT_HOLD");
    if (fifo == nullptr || *fifo == '\0') return;
    // Exit handlers run in reverse order of registration, mixed with static destructors, so
    // registering early makes this one run late.
    std::atexit(hold_the_exit);
}

#else

AppliedOverrides apply_test_overrides(AppConfig&) { return {}; }

std::optional<std::string> test_protected_host() { return std::nullopt; }

std::optional<std::chrono::milliseconds> test_analytics_interval() { return std::nullopt; }

std::optional<std::chrono::milliseconds> test_http_timeout() { return std::nullopt; }

std::optional<std::chrono::milliseconds> test_keychain_wait() { return std::nullopt; }

void hold_exit_for_test() {}

#endif

}  // namespace lanternix::shell
