#include "app/commands.hpp"

#include "app/contexts/account_context.hpp"
#include "app/contexts/assistant_context.hpp"
#include "app/contexts/prompt_context.hpp"
#include "app/contexts/test_case_context.hpp"

namespace lanternix::app {
namespace {

template <class Adapter>
void install(lib::SharedState& state, const std::shared_ptr<AppContainer>& container) {
    using Context = typename Adapter::Interface;
    state.manage<Context>(std::make_shared<Adapter>(container));
}

struct Feature {
    void (*register_commands)(lib::CommandRegistry& registry);
    void (*install_context)(lib::SharedState& state, const std::shared_ptr<AppContainer>& container);
};

// One entry per feature file of src/commands, in the order of the interface's subsystems: how it
// registers its commands, and the context they take.
constexpr Feature kFeatures[] = {
    {&commands::register_auth_commands, &install<AccountCommandsContext>},
    {&commands::register_assistant_commands, &install<AssistantCommandsContext>},
    {&commands::register_prompt_commands, &install<PromptCommandsContext>},
    {&commands::register_test_case_commands, &install<TestCaseCommandsContext>},
};

}  // namespace

std::shared_ptr<const lib::CommandRegistry> build_command_registry() {
    auto registry = std::make_shared<lib::CommandRegistry>();
    for (const Feature& feature : kFeatures) feature.register_commands(*registry);
    return registry;
}

void install_command_contexts(lib::SharedState& state, const std::shared_ptr<AppContainer>& container) {
    for (const Feature& feature : kFeatures) feature.install_context(state, container);
}

}  // namespace lanternix::app
