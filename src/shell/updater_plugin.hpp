#pragma once
// "plugin:updater|…", the self-updater as the interface reaches it:
//
//   check                     -> null, or {rid, currentVersion, version, date, body, rawJson}
//   download_and_install {onEvent, rid}
//                             -> null once the new version is installed; `onEvent` is the id of a
//                                channel the page made, which receives {"event": "Started", "data":
//                                {"contentLength"}}, {"event": "Progress", "data": {"chunkLength"}}
//                                and {"event": "Finished"}
//
// `rid` names a release that an earlier check returned. Installing replaces the running
// executable; the interface then asks the process plug-in for a restart. One installation runs at
// a time. A check first removes the staged files that killed downloads left beside the program
// (`remove_stale_staged_files`).
//
// Shared between the bridge's threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app_config.hpp"
#include "shell/bridge.hpp"
#include "shell/updater.hpp"

namespace lanternix::shell {

// Sends one message to a channel of the page.
using ChannelSender = std::function<void(std::uint64_t channel, const nlohmann::json& message)>;

class UpdaterPlugin final : public Plugin {
public:
    // `updater` is the failure text when the settings could not be read (every call then fails with
    // it); `install_target` is the executable that an update replaces, none in a program that
    // installs no updates.
    UpdaterPlugin(std::expected<std::shared_ptr<const Updater>, std::string> updater,
                  std::optional<std::filesystem::path> install_target, ChannelSender send);

    std::string_view name() const override { return "updater"; }
    std::optional<BridgeResult> call(std::string_view command, const CommandCall& call) override;
    // Both commands ask the update endpoint.
    bool waits_on_network(std::string_view command) const override {
        return command == "check" || command == "download_and_install";
    }
    void stop() override { stop_.request_stop(); }

private:
    BridgeResult check();
    BridgeResult download_and_install(const CommandCall& call);

    std::expected<std::shared_ptr<const Updater>, std::string> updater_;
    std::optional<std::filesystem::path> install_target_;
    ChannelSender send_;
    std::stop_source stop_;

    std::mutex mutex_;
    std::map<std::uint64_t, Release> releases_;  // the latest few that a check returned
    std::uint64_t next_rid_ = 1;
    bool installing_ = false;
};

// The updater that the application configuration describes (its "updater" plug-in settings and
// version), over libcurl.
std::expected<std::shared_ptr<const Updater>, std::string> configured_updater(const AppConfig& config,
                                                                              bool allow_loopback_http = false);

}  // namespace lanternix::shell
