#pragma once
// "plugin:dialog|open" and "plugin:dialog|save": native file dialogs. Every path the user picks is
// added to the file scope before it is handed to the page.

#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "shell/bridge.hpp"
#include "shell/file_scope.hpp"

namespace lanternix::shell::desktop {

class DialogPlugin final : public shell::Plugin {
public:
    // `parent` gives the window the dialogs belong to (may give null).
    DialogPlugin(std::shared_ptr<FileScope> scope, std::function<GtkWindow*()> parent)
        : scope_(std::move(scope)), parent_(std::move(parent)) {}
    std::string_view name() const override { return "dialog"; }
    std::optional<shell::BridgeResult> call(std::string_view command, const shell::CommandCall& call) override;

private:
    std::shared_ptr<FileScope> scope_;
    std::function<GtkWindow*()> parent_;
};

}  // namespace lanternix::shell::desktop
