#pragma once
// The shell's plug-ins that need no window: the application's identity, directory resolution,
// scoped text files, events and process restart. The dialog plug-in lives with the window (it shows
// native dialogs), the self-updater in updater_plugin.hpp.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/bridge.hpp"
#include "shell/event_hub.hpp"
#include "shell/file_scope.hpp"

namespace lanternix::shell {

struct AppIdentity {
    std::string name;
    std::string version;
    std::string identifier;
    std::string shell_version;
};

// "plugin:app|…": version, name, identifier, shell_version, bundle_type.
class AppPlugin final : public shell::Plugin {
public:
    explicit AppPlugin(AppIdentity identity) : identity_(std::move(identity)) {}
    std::string_view name() const override { return "app"; }
    std::optional<shell::BridgeResult> call(std::string_view command, const shell::CommandCall& call) override;

private:
    AppIdentity identity_;
};

// "plugin:path|resolve_directory" {directory, path?}: the shell's directory codes (14 is the
// application-data directory).
class PathPlugin final : public shell::Plugin {
public:
    std::string_view name() const override { return "path"; }
    std::optional<shell::BridgeResult> call(std::string_view command, const shell::CommandCall& call) override;
};

// "plugin:fs|read_text_file" {path}, "write_text_file" {path, contents, options: {append, create}},
// "mkdir" {path, options: {recursive}}; every path must lie in the file scope. Files it writes are
// the user's alone (0600).
class FsPlugin final : public shell::Plugin {
public:
    explicit FsPlugin(std::shared_ptr<FileScope> scope) : scope_(std::move(scope)) {}
    std::string_view name() const override { return "fs"; }
    std::optional<shell::BridgeResult> call(std::string_view command, const shell::CommandCall& call) override;

private:
    std::shared_ptr<FileScope> scope_;
};

// "plugin:event|listen" {event, handler} -> listener id, "unlisten" {event, eventId},
// "emit" / "emit_to" {event, payload}.
class EventPlugin final : public shell::Plugin {
public:
    explicit EventPlugin(std::shared_ptr<shell::EventHub> hub) : hub_(std::move(hub)) {}
    std::string_view name() const override { return "event"; }
    std::optional<shell::BridgeResult> call(std::string_view command, const shell::CommandCall& call) override;

private:
    std::shared_ptr<shell::EventHub> hub_;
};

// "plugin:shell|open" {path}: opens a web or mail address with the system's handler, through the
// window thread. Registered like every plug-in, though the permission set grants none of its
// commands to the pages.
class ShellOpenPlugin final : public shell::Plugin {
public:
    explicit ShellOpenPlugin(std::function<void(std::string)> open) : open_(std::move(open)) {}
    std::string_view name() const override { return "shell"; }
    std::optional<shell::BridgeResult> call(std::string_view command, const shell::CommandCall& call) override;

private:
    std::function<void(std::string)> open_;
};

// "plugin:process|restart": asks the shell to end its event loop and start the program again.
class ProcessPlugin final : public shell::Plugin {
public:
    explicit ProcessPlugin(std::function<void()> request_restart) : request_restart_(std::move(request_restart)) {}
    std::string_view name() const override { return "process"; }
    std::optional<shell::BridgeResult> call(std::string_view command, const shell::CommandCall& call) override;

private:
    std::function<void()> request_restart_;
};

// A plain failure for arguments a plug-in command could not read.
shell::BridgeResult invalid_arguments(const shell::CommandCall& call, const std::string& detail);

}  // namespace lanternix::shell
