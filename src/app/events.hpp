#pragma once
// The catalogue of the events the core emits to the interface: one event record per entry (a
// record with `kEventName` and `fields()`, common/record.hpp). A command sends one with
// `app.emit(record)`; the interface's contract (tools/contract) types every event of this list. An
// event sent with more than one record (a message, and the placeholder of an answer that streams)
// lists each, and its payload is typed as either. A new event is one line here.

#include "application/dto/creation_session.hpp"
#include "application/services/creation_service.hpp"
#include "commands/chat.hpp"
#include "commands/creation.hpp"
#include "commands/refinement.hpp"
#include "commands/support.hpp"
#include "commands/wizard.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::app {

using EventCatalogue =
    lib::EventList<commands::ChatMessage, commands::ChatMessagePlaceholder, commands::ChatMessageDelta,
                   commands::ChatToolActivity, commands::ChatMessageComplete, commands::ChatError,
                   commands::CreationChatMessage, commands::CreationMessagePlaceholder, commands::CreationMessageDelta,
                   commands::CreationMessageComplete, commands::CreationToolActivity, application::ToolExecutionResult,
                   application::dto::CreationProgress, application::dto::CreatedAssistantResult,
                   commands::CreationErrorEvent, commands::SupportMessageDelta, commands::SupportToolActivity,
                   commands::SupportMessageComplete, commands::SupportError, commands::WizardChatMessage,
                   commands::WizardMessagePlaceholder, commands::WizardMessageDelta, commands::WizardMessageComplete,
                   commands::WizardErrorEvent, commands::RefinementChatMessage, commands::RefinementMessagePlaceholder,
                   commands::RefinementMessageDelta, commands::RefinementMessageComplete,
                   commands::RefinementErrorEvent>;

}  // namespace lanternix::app
