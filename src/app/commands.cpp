/*
 * Wires the command features to the container through one constexpr table, so that registering
 * commands and installing their contexts follow the same list. build_command_registry walks the
 * table and lets each entry add its commands to a new registry, while install_command_contexts
 * walks it again and puts each entry's context into the shared state. Adapters go in through the
 * install template under their interface type; sync puts in the container's service directly. Both
 * walks are needed before a command can run with its context.
 */
#include "app/commands.hpp"

#include "app/contexts/account_context.hpp"
#include "app/contexts/ai_energy_context.hpp"
#include "app/contexts/analytics_context.hpp"
#include "app/contexts/assistant_context.hpp"
#include "app/contexts/chat_context.hpp"
#include "app/contexts/creation_context.hpp"
#include "app/contexts/export_context.hpp"
#include "app/contexts/marketplace_context.hpp"
#include "app/contexts/prompt_context.hpp"
#include "app/contexts/refinement_context.hpp"
#include "app/contexts/settings_context.hpp"
#include "app/contexts/support_context.hpp"
#include "app/contexts/test_case_context.hpp"
#include "app/contexts/wizard_context.hpp"
#include "commands/sync.hpp"

namespace lanternix::app {
namespace {

// Interface is the alias ContainerContext gives for the interface an adapter implements. Naming it
// in the manage call files the object under that interface instead of the concrete adapter class.
// The adapter takes its own shared_ptr to the container and so keeps it alive.
template <class Adapter>
void install(lib::SharedState& state, const std::shared_ptr<AppContainer>& container) {
    using Context = typename Adapter::Interface;
    state.manage<Context>(std::make_shared<Adapter>(container));
}

// The sync commands take the container's sync service itself.
void install_sync_service(lib::SharedState& state, const std::shared_ptr<AppContainer>& container) {
    state.manage(container->sync_service());
}

// Both pointers are called without a null check, so an entry has to fill in both.
struct Feature {
    void (*register_commands)(lib::CommandRegistry& registry);
    void (*install_context)(lib::SharedState& state, const std::shared_ptr<AppContainer>& container);
};

// One entry per feature file of src/commands, in the order of the interface's subsystems: how it
// registers its commands, and the context they take.
constexpr Feature kFeatures[] = {
    {&commands::register_auth_commands, &install<AccountCommandsContext>},
    {&commands::register_ai_energy_commands, &install<AiEnergyCommandsContext>},
    {&commands::register_analytics_commands, &install<AnalyticsCommandsContext>},
    {&commands::register_settings_commands, &install<SettingsCommandsContext>},
    {&commands::register_creation_commands, &install<CreationCommandsContext>},
    {&commands::register_chat_commands, &install<ChatCommandsContext>},
    {&commands::register_assistant_commands, &install<AssistantCommandsContext>},
    {&commands::register_prompt_commands, &install<PromptCommandsContext>},
    {&commands::register_test_case_commands, &install<TestCaseCommandsContext>},
    {&commands::register_refinement_commands, &install<RefinementCommandsContext>},
    {&commands::register_wizard_commands, &install<WizardCommandsContext>},
    {&commands::register_sync_commands, &install_sync_service},
    {&commands::register_export_commands, &install<ExportCommandsContext>},
    {&commands::register_marketplace_commands, &install<MarketplaceCommandsContext>},
    {&commands::register_support_commands, &install<SupportCommandsContext>},
};

}  // namespace

// The registry is filled while still mutable, then returned as pointer to const, which closes it
// to registration by callers.
std::shared_ptr<const lib::CommandRegistry> build_command_registry() {
    auto registry = std::make_shared<lib::CommandRegistry>();
    for (const Feature& feature : kFeatures) feature.register_commands(*registry);
    return registry;
}

// The container must not be null, since the sync entry dereferences it at once.
void install_command_contexts(lib::SharedState& state, const std::shared_ptr<AppContainer>& container) {
    for (const Feature& feature : kFeatures) feature.install_context(state, container);
}

}  // namespace lanternix::app
