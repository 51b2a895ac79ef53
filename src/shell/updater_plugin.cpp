/*
 * Answers the page's two updater commands and builds the updater behind them from the application
 * configuration. A check stores the release it finds under a new id and hands that id to the page;
 * an installation takes the id back and looks the release up, so the download address and
 * signature come from the stored record, not from the page. One mutex guards the stored releases,
 * the id counter and the installing flag, and it is not held during network work. Both commands
 * pass on the token of one stop source, so a single stop request reaches either.
 */
#include "shell/updater_plugin.hpp"

#include "common/logging.hpp"
#include "common/record.hpp"
#include "common/strict_json.hpp"
#include "infrastructure/http/curl_transport.hpp"
#include "shell/shell_plugins.hpp"

namespace lanternix::shell {

namespace json = common::json;

namespace {

auto& updater_plugin_log() {
    static auto logger = common::logging::get("lanternix_lib::shell::updater");
    return logger;
}

constexpr std::size_t kKeptReleases = 8;

struct InstallArgs {
    std::uint64_t on_event = 0;
    std::uint64_t rid = 0;

    static constexpr std::string_view kRecordName = "DownloadAndInstallArgs";
    static constexpr auto fields() {
        using R = InstallArgs;
        return common::record::fields(common::record::field("onEvent", &R::on_event),
                                      common::record::field("rid", &R::rid));
    }
};

// Absent text becomes JSON null, so the key is still present in the answer.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

UpdaterPlugin::UpdaterPlugin(std::expected<std::shared_ptr<const Updater>, std::string> updater,
                             std::optional<std::filesystem::path> install_target, ChannelSender send)
    : updater_(std::move(updater)), install_target_(std::move(install_target)), send_(std::move(send)) {
    if (!updater_) updater_plugin_log()->error("The self-updater is not usable: {}", updater_.error());
}

// An unknown command gives nullopt, which is distinct from a command that ran and failed.
std::optional<BridgeResult> UpdaterPlugin::call(std::string_view command, const CommandCall& call) {
    if (command == "check") return check();
    if (command == "download_and_install") return download_and_install(call);
    return std::nullopt;
}

BridgeResult UpdaterPlugin::check() {
    // Every check (the interface checks at each start) first clears away what killed downloads
    // left beside the program.
    if (install_target_) remove_stale_staged_files(*install_target_);
    // Tested after the cleanup, so stale files are removed even when the updater is unusable.
    if (!updater_) return plain_failure(updater_.error());
    const auto& updater = **updater_;
    auto found = updater.check(stop_.get_token());
    if (!found) {
        updater_plugin_log()->warn("Update check failed: {}", found.error());
        return plain_failure(found.error());
    }
    // Two layers: the outer expected holds a failed check, the inner optional is empty when
    // nothing newer is offered.
    if (!*found) return nlohmann::ordered_json(nullptr);

    Release& release = **found;
    nlohmann::ordered_json answer;
    // Taken only after the endpoint has answered, so a slow check does not block other calls.
    std::lock_guard lock(mutex_);
    const std::uint64_t rid = next_rid_++;
    answer["rid"] = rid;
    answer["currentVersion"] = updater.settings().current_version;
    answer["version"] = release.version;
    answer["date"] = optional_text(release.date);
    answer["body"] = optional_text(release.notes);
    answer["rawJson"] = release.raw;
    updater_plugin_log()->info("Version {} is available (running {})", release.version,
                               updater.settings().current_version);
    // The move empties `release`, so the answer and the log line must be made before it. Ids only
    // grow and the map is ordered by them, so begin() is the oldest: storing id 9 beside 1 to 8
    // drops 1, which can then no longer be installed.
    releases_.emplace(rid, std::move(release));
    while (releases_.size() > kKeptReleases) releases_.erase(releases_.begin());
    return answer;
}

BridgeResult UpdaterPlugin::download_and_install(const CommandCall& call) {
    if (!updater_) return plain_failure(updater_.error());
    if (!install_target_) return plain_failure("this program does not install updates");
    InstallArgs args;
    if (auto error = read_json(json::from_json(call.args), args)) return invalid_arguments(call, error->text());

    Release release;
    {
        std::lock_guard lock(mutex_);
        auto it = releases_.find(args.rid);
        if (it == releases_.end()) return plain_failure("no update with id " + std::to_string(args.rid) + " is known");
        if (installing_) return plain_failure("an update is already being installed");
        // Set under the same lock as the test above, so two calls cannot both start.
        installing_ = true;
        // A copy, because a check running during the download may evict the stored entry.
        release = it->second;
    }

    const std::uint64_t channel = args.on_event;
    DownloadEvents events{
        .started =
            [&](std::optional<std::uint64_t> length) {
                nlohmann::json data = {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}};
                send_(channel, {{"event", "Started"}, {"data", std::move(data)}});
            },
        .progress =
            [&](std::uint64_t n) {
                send_(channel, {{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
            },
        .finished =
            [&] {
                send_(channel, {{"event", "Finished"}});
            },
    };
    auto installed = (*updater_)->download_and_install(release, *install_target_, events, stop_.get_token());
    {
        std::lock_guard lock(mutex_);
        // Cleared before the result is examined, so a reported failure also leaves the page free
        // to try again.
        installing_ = false;
    }
    if (!installed) {
        updater_plugin_log()->error("Installing version {} failed: {}", release.version, installed.error());
        return plain_failure(installed.error());
    }
    return nlohmann::ordered_json(nullptr);
}

std::expected<std::shared_ptr<const Updater>, std::string> configured_updater(const AppConfig& config,
                                                                              bool allow_loopback_http) {
    // The const operator[] needs an existing key, hence the contains test; otherwise a null entry
    // goes on to be refused by updater_settings.
    const auto entry = config.plugins.is_object() && config.plugins.contains("updater") ? config.plugins["updater"]
                                                                                        : nlohmann::ordered_json();
    auto settings = updater_settings(entry, config.version, allow_loopback_http);
    if (!settings) return std::unexpected(settings.error());
    // Reads the timeout before the settings are moved into the updater below.
    auto transport = infrastructure::http::CurlTransport::create({settings->timeout, settings->timeout});
    if (!transport) return std::unexpected("the update client could not be created: " + transport.error());
    return std::make_shared<const Updater>(std::move(*settings), std::move(*transport));
}

}  // namespace lanternix::shell
