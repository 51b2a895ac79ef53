#pragma once
// Values that end-to-end tests set through the environment, honoured only by a build configured
// for tests (the CMake option LANTERNIX_TEST_OVERRIDES; the application that scripts/run builds has
// it off and never reads them):
//
//   LANTERNIX_TEST_UPDATE_ENDPOINT  the updater's endpoint pattern (plain http allowed to loopback)
//   LANTERNIX_TEST_UPDATER_PUBKEY   the public key update packages are verified against
//   LANTERNIX_TEST_VERSION          the version the application reports and the updater sends
//   LANTERNIX_TEST_PROTECTED_HOST   one more host ("host:port") that receives the access token, also
//                                   over plain http to loopback: a fake backend that records it
//   LANTERNIX_TEST_ANALYTICS_INTERVAL_MS  the period of the analytics tracker's send, in milliseconds
//   LANTERNIX_TEST_HTTP_TIMEOUT_MS  the HTTP clients' time-out of one send, in milliseconds
//   LANTERNIX_TEST_KEYCHAIN_WAIT_MS how long a sign-in or sign-out waits for the keychain's verdict
//   LANTERNIX_TEST_EXIT_HOLD        a FIFO: once the exit has destroyed the process's static objects,
//                                   it waits until the test has opened and closed the FIFO's other end

#include <chrono>
#include <optional>
#include <string>

#include "shell/app_config.hpp"

namespace lanternix::shell {

// Whether this build honours the overrides.
bool test_overrides_built_in();

struct AppliedOverrides {
    // The updater may reach a loopback test server over plain http.
    bool loopback_http = false;
};

// Applies the overrides that are set to the configuration (nothing in a normal build).
AppliedOverrides apply_test_overrides(AppConfig& config);

// The host that receives the access token besides the built-in ones (nothing in a normal build).
std::optional<std::string> test_protected_host();

// The period of the analytics send (nothing in a normal build, or when not a positive number).
std::optional<std::chrono::milliseconds> test_analytics_interval();

// The HTTP clients' time-out (nothing in a normal build, or when not a positive number).
std::optional<std::chrono::milliseconds> test_http_timeout();

// How long a sign-in or sign-out waits for the keychain (nothing in a normal build, or when not a
// positive number).
std::optional<std::chrono::milliseconds> test_keychain_wait();

// Called first thing in `main`: with LANTERNIX_TEST_EXIT_HOLD set, the exit holds (after the static
// objects made since are gone) until the test releases it, so that a test can have a thread left
// behind run then. Nothing in a normal build.
void hold_exit_for_test();

}  // namespace lanternix::shell
