#pragma once
// Values that end-to-end tests set through the environment, honoured only by a build configured
// for tests (the CMake option LANTERNIX_TEST_OVERRIDES; the application that scripts/run builds has
// it off and never reads them):
//
//   LANTERNIX_TEST_UPDATE_ENDPOINT  the updater's endpoint pattern (plain http allowed to loopback)
//   LANTERNIX_TEST_UPDATER_PUBKEY   the public key update packages are verified against
//   LANTERNIX_TEST_VERSION          the version the application reports and the updater sends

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

}  // namespace lanternix::shell
