#include "shell/lifecycle.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <map>

#include <fmt/format.h>

#include "app/core_state.hpp"
#include "commands/results.hpp"
#include "commands/turn_events.hpp"
#include "common/command_time.hpp"
#include "common/logging.hpp"
#include "common/sign_in.hpp"
#include "infrastructure/storage/paths.hpp"
#include "lib/dispatcher.hpp"
#include "shell/test_overrides.hpp"

namespace lanternix::shell {
namespace {

auto& lifecycle_log() {
    static auto logger = common::logging::get("lanternix_lib");
    return logger;
}

struct ContextJob {
    const std::function<AppConfig()>* build;
    std::optional<AppConfig> result;
    std::string failure;
};

void* run_context_job(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "shell-context");
    try {
        job->result = (*job->build)();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

// The error of a request whose user is not signed in, as the bridge passes it on.
const std::string& unauthorized_text() {
    static const std::string text =
        common::json::Text(CommandError::unauthorized("User not authenticated").to_json()).str();
    return text;
}

// Whether a failure tells of a cancel: a cancelled turn ("Stream cancelled"), or a cancelled request.
bool told_a_cancel(const common::json::Text& error) {
    static const std::string turn = common::json::Text(commands::turn_cancelled().to_json()).str();
    static const std::string request =
        common::json::Text(CommandError(InfrastructureError::cancelled()).to_json()).str();
    if (error.str() == turn || error.str() == request) return true;
    const auto value = nlohmann::json::parse(error.str(), nullptr, false);
    if (!value.is_object() || !value.contains("data") || !value["data"].is_object()) return false;
    const auto message = value["data"].find("message");
    return message != value["data"].end() && message->is_string() &&
           commands::tells_of_a_cancel(message->get<std::string>());
}

// Whether a failure is a CommandError of any kind but Unauthorized (a plain text is the shell's
// refusal of the call itself).
bool failed_otherwise_than_signed_out(const common::json::Text& error) {
    const auto value = nlohmann::json::parse(error.str(), nullptr, false);
    return value.is_object() && value.contains("type") && value["type"] != "Unauthorized";
}

}  // namespace

LifecycleHooks core_lifecycle_hooks(app::ContainerOptions options) {
    if (!options.test_protected_host) options.test_protected_host = test_protected_host();
    if (!options.analytics_interval) options.analytics_interval = test_analytics_interval();
    if (!options.http_timeout) options.http_timeout = test_http_timeout();
    if (!options.keychain_wait) options.keychain_wait = test_keychain_wait();
    // The core lives as long as the hooks, which the shell keeps until the process ends.
    auto core = std::make_shared<std::optional<app::CoreState>>();
    LifecycleHooks hooks;
    hooks.build_container = [core, options = std::move(options)](
                                const AppDirectories& dirs, CommandBridge& bridge) -> std::expected<void, std::string> {
        auto built = app::build_core(dirs.app_data, dirs.conversations, options);
        if (!built) return std::unexpected(built.error().display());
        bridge.set_command_handler(dispatcher_handler(built->dispatcher), dispatcher_lanes(*built->dispatcher),
                                   dispatcher_admission(built->dispatcher, built->container));
        *core = std::move(*built);
        return {};
    };
    // The last send of the buffered analytics events (and of whatever ended sign-ins still send),
    // bounded so that a stalled backend cannot hold up the exit.
    hooks.flush_analytics = [core]() -> std::expected<std::optional<FlushCounts>, std::string> {
        if (!*core) return std::optional<FlushCounts>();
        auto outcome = (*core)->container->flush_at_exit(application::AnalyticsService::kExitFlushLimit);
        if (!outcome) return std::unexpected(outcome.error().display());
        if (!outcome->had_events) return std::optional<FlushCounts>();
        return std::optional<FlushCounts>(FlushCounts{outcome->accepted, outcome->rejected});
    };
    hooks.cancel_streams = [core] {
        if (*core) (*core)->container->end_turns();
    };
    return hooks;
}

CommandHandler dispatcher_handler(std::shared_ptr<const lib::Dispatcher> dispatcher) {
    return [dispatcher = std::move(dispatcher)](const CommandCall& call) -> std::optional<BridgeResult> {
        auto answer = dispatcher->dispatch(call.name, call.args, lib::AppHandle(call.events));
        if (!answer) return std::nullopt;
        return std::move(*answer);
    };
}

CommandAdmission dispatcher_admission(std::shared_ptr<const lib::Dispatcher> dispatcher,
                                      std::shared_ptr<app::AppContainer> container) {
    return [dispatcher = std::move(dispatcher), container = std::move(container)](const CommandCall& call) {
        const lib::CommandSpec* spec = dispatcher->registry().spec(call.name);
        std::optional<application::TurnSession> session;
        // Queued behind the earlier calls of its turn's session or of the item it changes.
        std::vector<std::string> keys = lib::serial_keys(spec, call.args);
        if (spec != nullptr && spec->turn && call.args.is_object()) {
            if (const auto arg = call.args.find(spec->turn->session_key);
                arg != call.args.end() && arg->is_string()) {
                session = application::TurnSession{spec->turn->kind, arg->get<std::string>()};
            }
        }
        const bool any_sign_in = spec != nullptr && spec->any_sign_in;
        const bool at_the_door = spec != nullptr && spec->at_the_door;
        const bool opens_sign_in = spec != nullptr && spec->opens_sign_in;
        const bool takes_turns = spec != nullptr && spec->turn;
        // A command of the network lane has one time for all its requests, counted from now.
        const bool waits_on_network = spec != nullptr && spec->waits_on_network && !spec->app && !at_the_door;
        auto time = waits_on_network ? std::make_shared<common::CommandTime>() : nullptr;
        // A sign-in is made for the sign-in its arrival begins: it is stamped once the door has ended
        // the one in progress.
        auto owner = std::make_shared<std::shared_ptr<app::AppContainer::CallOwner>>();
        std::function<void()> arrive;
        if (opens_sign_in && dispatcher->refuses_arguments(call.name, call.args)) {
            // Refused before its body runs (a text past its bound, an ill-typed argument): it changes
            // nothing, and the sign-in in progress goes on.
            *owner = container->admit(std::nullopt);
        } else if (opens_sign_in) {
            arrive = [container, owner] {
                container->end_sign_in_for_new_account();
                *owner = container->admit(std::nullopt);
            };
        } else {
            *owner = container->admit(std::move(session));
        }
        auto after_answer = std::make_shared<std::function<void()>>();
        // A turn or a call to a server whose sign-in the server's refusal ended, and that was cancelled
        // with it, answers with that refusal, as every road tells it.
        const bool streams = spec != nullptr && spec->app;
        const auto told_of_refusal = [owner, takes_turns, waits_on_network,
                                      streams](std::optional<BridgeResult> answer) -> std::optional<BridgeResult> {
            if (!answer || *answer || !*owner || !(takes_turns || waits_on_network || streams)) return answer;
            const auto& sign_in = (*owner)->sign_in;
            if (sign_in == nullptr || !told_a_cancel(answer->error())) return answer;
            if (auto refusal = sign_in->refusal()) return std::unexpected(common::json::Text::written(refusal->answer));
            return answer;
        };
        auto body = [dispatcher, container, owner, any_sign_in, at_the_door, opens_sign_in, takes_turns,
                     waits_on_network, time, after_answer](const CommandCall& call) -> std::optional<BridgeResult> {
            if (!dispatcher->contains(call.name)) return std::nullopt;
            if (!*owner) *owner = container->admit(std::nullopt);
            auto& stamp = **owner;
            // Made for a sign-in that ended before a thread took it: it does nothing for the next one.
            // A turn was cancelled with that sign-in, and so was a call that waited to ask a server;
            // anything else finds its user signed out.
            if (!any_sign_in && !container->made_in_this_sign_in(stamp)) {
                stamp.ticket.turn.reset();
                if (takes_turns) return command_failure(commands::turn_cancelled());
                if (waits_on_network) return command_failure(CommandError(InfrastructureError::cancelled()));
                return command_failure(CommandError::unauthorized("User not authenticated"));
            }
            const app::AppContainer::CallScope scope(*container, stamp);
            const common::CommandTimeScope timed(time);
            // What changes the sign-in is no part of one (a sign-in is: of the one its arrival began).
            std::optional<common::SignInScope> no_sign_in;
            if (at_the_door && !opens_sign_in) no_sign_in.emplace(nullptr);
            auto answer = dispatcher->dispatch(call.name, call.args,
                                               lib::AppHandle(container->events_of(stamp, call.events)));
            // The turn registered at arrival ends here unless the command took it on.
            stamp.ticket.turn.reset();
            *after_answer = container->take_after_answer(*owner);
            if (!answer) return std::nullopt;
            // A turn or a call to a server whose sign-in ended between the check above and its own
            // was cancelled with it, whatever the moment: it says so, as every one that sign-out
            // ended does.
            if ((takes_turns || waits_on_network) && !*answer && stamp.user_id &&
                !container->made_in_this_sign_in(stamp) && answer->error().str() == unauthorized_text()) {
                return command_failure(takes_turns ? commands::turn_cancelled()
                                                   : CommandError(InfrastructureError::cancelled()));
            }
            // Local work that failed once its sign-in had ended was stopped by that end (a write that
            // gave up waiting for the database, an import): it says so, whatever the layer it stopped
            // in made of it, unless it found its user signed out.
            if (!takes_turns && !waits_on_network && !any_sign_in && !at_the_door && !*answer &&
                !container->made_in_this_sign_in(stamp) && failed_otherwise_than_signed_out(answer->error())) {
                return command_failure(commands::local_work_cancelled());
            }
            return std::move(*answer);
        };
        auto run = [body = std::move(body), told_of_refusal](const CommandCall& call) {
            return told_of_refusal(body(call));
        };
        return Admission{std::move(run),          std::move(keys),   at_the_door,
                         std::move(after_answer), std::move(arrive), lib::shared_keys(spec, call.args)};
    };
}

CommandLanes dispatcher_lanes(const lib::Dispatcher& dispatcher) {
    std::map<std::string, Lane, std::less<>> lanes;
    for (const auto& spec : dispatcher.registry().specs()) {
        // A command that sends events streams; one that may wait for a server runs on the network
        // lane; every other is local work.
        if (spec.app) {
            lanes.emplace(spec.name, Lane::Stream);
        } else if (spec.waits_on_network) {
            lanes.emplace(spec.name, Lane::Network);
        }
    }
    return [lanes = std::move(lanes)](std::string_view name) {
        const auto found = lanes.find(name);
        return found == lanes.end() ? Lane::Local : found->second;
    };
}

std::expected<AppConfig, ContextThreadFailure> build_on_context_thread(const std::function<AppConfig()>& build) {
    ContextJob job{&build, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run_context_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return std::unexpected(ContextThreadFailure{ContextThreadError::ThreadNotStarted, std::strerror(rc)});
    }
    pthread_join(thread, nullptr);
    if (!job.result) {
        return std::unexpected(ContextThreadFailure{ContextThreadError::BuilderFailed, job.failure});
    }
    return std::move(*job.result);
}

std::expected<AppDirectories, std::string> run_setup(CommandBridge& bridge, const LifecycleHooks& hooks,
                                                     const std::vector<std::shared_ptr<Plugin>>& setup_plugins) {
    for (const auto& plugin : setup_plugins) bridge.add_plugin(plugin);
    lifecycle_log()->info("Initializing Lanternix application");

    auto app_data = infrastructure::storage::app_data_dir();
    if (!app_data) return std::unexpected("Failed to get app data directory: " + app_data.error().display());
    AppDirectories dirs{*app_data, *app_data / infrastructure::storage::kConversationsDirName};
    lifecycle_log()->info("App data directory: {}", infrastructure::storage::quoted_path(dirs.app_data));
    lifecycle_log()->info("Conversations will be stored at: {}",
                          infrastructure::storage::quoted_path(dirs.conversations));

    if (hooks.build_container) {
        if (auto built = hooks.build_container(dirs, bridge); !built) {
            return std::unexpected("Failed to initialize application container: " + built.error());
        }
        lifecycle_log()->info("Application container initialized successfully");
    } else {
        lifecycle_log()->warn("No application container in this build: application commands are refused");
    }

    lifecycle_log()->info("Application setup complete");
    return dirs;
}

void run_exit(const LifecycleHooks& hooks, CommandBridge& bridge, const std::function<void(const char*)>& step) {
    const auto begin = [&step](const char* name) {
        if (step) step(name);
    };
    // What the quit ends is ended first, not waited for: the calls it ended then answer at once.
    begin("ending the turns and requests");
    if (hooks.cancel_streams) hooks.cancel_streams();
    begin("waiting for the command threads");
    bridge.stop();
    if (!hooks.flush_analytics) return;
    begin("sending the last analytics");
    lifecycle_log()->info("[Analytics] App exiting, flushing remaining events");
    auto outcome = hooks.flush_analytics();
    if (!outcome) {
        lifecycle_log()->warn("[Analytics] Exit flush failed: {}", outcome.error());
    } else if (!*outcome) {
        lifecycle_log()->info("[Analytics] Exit flush: no events in buffer");
    } else {
        lifecycle_log()->info("[Analytics] Exit flush complete: {} accepted, {} rejected", (*outcome)->accepted,
                              (*outcome)->rejected);
    }
}

std::expected<std::filesystem::path, std::string> running_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("cannot read /proc/self/exe: " + ec.message());
    return path;
}

}  // namespace lanternix::shell
