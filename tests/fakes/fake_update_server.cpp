/*
 * Registers two GET prefix routes on the fake backend. Their handlers hold copies of the folder's
 * path and read its files anew at each request, so a test can change the answers without
 * registering again. The update route logs the path before it looks for the release file, so a
 * check answered with 204 is logged too. The package route takes the rest of the path as a file
 * name.
 */
#include "fakes/fake_update_server.hpp"

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace lanternix::fakes {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

void serve_updates_from(FakeBackend& backend, fs::path folder) {
    backend.handle_prefix("GET", kUpdateEndpointPath, [folder](const RecordedRequest& request) {
        // Each check is noted, so a test sees which version asked (after a restart, the new one).
        std::ofstream(folder / "checks.log", std::ios::app) << request.path << '\n';
        auto release = read_file(folder / "release.json");
        if (!release) return ScriptedAnswer::text(204, "", "");
        return ScriptedAnswer::json(200, std::move(*release));
    });
    backend.handle_prefix("GET", kUpdatePackagePath, [folder](const RecordedRequest& request) {
        const std::string name = request.path.substr(std::string_view(kUpdatePackagePath).size());
        std::optional<std::string> body;
        // An empty rest, a slash or a leading dot leaves body empty, so "/updates/a/b" gets the
        // 404 without a look at the disk.
        if (!name.empty() && name.find('/') == std::string::npos && !name.starts_with(".")) {
            body = read_file(folder / name);
        }
        if (!body) return ScriptedAnswer::text(404, "no such package");
        // Stays 0, which means sent whole, when the pace file is missing or does not begin with a
        // number.
        int pace_ms = 0;
        if (auto pace = read_file(folder / (name + ".pace"))) {
            std::from_chars(pace->data(), pace->data() + pace->size(), pace_ms);
        }
        // Whole (with a declared length, as a download host sends it), or paced in chunks.
        if (pace_ms <= 0) return ScriptedAnswer::text(200, std::move(*body), "application/octet-stream");
        return ScriptedAnswer::in_pieces(200, *body, 64 * 1024, std::chrono::milliseconds(pace_ms),
                                         "application/octet-stream");
    });
}

}  // namespace lanternix::fakes
