#pragma once
// "plugin:dialog|open" and "plugin:dialog|save": native file dialogs. Every path the user picks is
// added to the file scope before it is handed to the page. In automation mode a script may answer
// in place of the person (scripted_dialogs.hpp); its paths join the scope the same way.

#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "shell/bridge.hpp"
#include "shell/file_scope.hpp"
#include "shell/scripted_dialogs.hpp"

namespace lanternix::shell::desktop {

class DialogPlugin final : public shell::Plugin {
public:
    // `parent` gives the window the dialogs belong to (may give null); `scripted`, when set, answers
    // every dialog instead of showing one.
    DialogPlugin(std::shared_ptr<FileScope> scope, std::function<GtkWindow*()> parent,
                 std::shared_ptr<ScriptedDialogs> scripted = nullptr)
        : scope_(std::move(scope)), parent_(std::move(parent)), scripted_(std::move(scripted)) {}
    std::string_view name() const override { return "dialog"; }
    std::optional<shell::BridgeResult> call(std::string_view command, const shell::CommandCall& call) override;

private:
    std::shared_ptr<FileScope> scope_;
    std::function<GtkWindow*()> parent_;
    std::shared_ptr<ScriptedDialogs> scripted_;
};

}  // namespace lanternix::shell::desktop
