#include "app/user_stores.hpp"

#include <utility>

namespace lanternix::app {

UserStoreHandles::UserStoreHandles(UserStores s)
    : settings(std::move(s.settings)),
      conversations(std::move(s.conversations)),
      prompts(std::move(s.prompts)),
      flows(std::move(s.flows)),
      test_cases(std::move(s.test_cases)),
      refinement(std::move(s.refinement)),
      wizard(std::move(s.wizard)),
      assistants(std::move(s.assistants)),
      support(std::move(s.support)) {}

UserStores UserStoreHandles::current() const {
    UserStores s;
    s.settings = settings.get();
    s.conversations = conversations.get();
    s.prompts = prompts.get();
    s.flows = flows.get();
    s.test_cases = test_cases.get();
    s.refinement = refinement.get();
    s.wizard = wizard.get();
    s.assistants = assistants.get();
    s.support = support.get();
    return s;
}

void UserStoreHandles::replace(UserStores s) {
    settings.replace(std::move(s.settings));
    conversations.replace(std::move(s.conversations));
    prompts.replace(std::move(s.prompts));
    flows.replace(std::move(s.flows));
    test_cases.replace(std::move(s.test_cases));
    refinement.replace(std::move(s.refinement));
    wizard.replace(std::move(s.wizard));
    assistants.replace(std::move(s.assistants));
    // The sync-metadata store is replaced here with cloud sync.
    support.replace(std::move(s.support));
}

}  // namespace lanternix::app
