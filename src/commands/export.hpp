#pragma once
// The export and import commands: an assistant or the whole library as an export document (YAML
// text), the validation of such a text against itself and the library, and its import under a
// conflict resolution ("skip", "rename" or "overwrite").
//
// As for the library commands, the import needs a signed-in user (Unauthorized "User not
// authenticated" otherwise); exports and validation while nobody is signed in see an empty library,
// so nothing of the last user's library is read after a sign-out.

#include <string>

#include "application/dto/export.hpp"
#include "application/services/export_service.hpp"
#include "application/services/import_service.hpp"
#include "commands/context.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the export and import commands use of the core. Shared between threads.
class ExportContext : public SignInState {
public:
    // New services on the library stores current at this moment.
    virtual application::ExportService create_export_service() const = 0;
    virtual application::ImportService create_import_service() const = 0;
};

CommandResult<std::string> export_assistant(ExportContext& context, std::string assistant_id);
CommandResult<std::string> export_all_assistants(ExportContext& context);
CommandResult<application::dto::ImportValidationResponse> validate_import(ExportContext& context, std::string content);
CommandResult<application::dto::ImportResultResponse> execute_import(ExportContext& context, std::string content,
                                                                     std::string resolution);

void register_export_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
