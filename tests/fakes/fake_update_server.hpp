#pragma once
// The update endpoint and its package downloads on a fake backend, answered from the files of one
// folder, so that a test changes what is offered by writing and removing files:
//
//   GET /api/update/<target>/<arch>/<version>  200 with the file release.json, or 204 without it;
//                                              the path is appended to the file checks.log
//   GET /updates/<name>                        the file <name> (404 when it is missing); with a
//                                              file <name>.pace holding a number of milliseconds,
//                                              sent in 64 KiB pieces, each after that pause

#include <filesystem>

#include "fakes/fake_backend.hpp"

namespace lanternix::fakes {

inline constexpr const char* kUpdateEndpointPath = "/api/update/";
inline constexpr const char* kUpdatePackagePath = "/updates/";

void serve_updates_from(FakeBackend& backend, std::filesystem::path folder);

}  // namespace lanternix::fakes
