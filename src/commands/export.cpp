/*
 * Turns assistants into YAML text and reads such text back, as commands that the registry calls by
 * name. The exports let a service build a document and then write it out. Both import commands
 * parse their text with one shared helper before an import service gets the document. Errors of
 * the services become command errors on the way out, with a cancelled one mapped separately. Each
 * command asks for the sign-in state before it creates a service, and the answer decides between a
 * refusal, an empty library and the real one.
 */
#include "commands/export.hpp"

#include "commands/results.hpp"
#include "commands/text_bounds.hpp"
#include "common/excerpt.hpp"
#include "common/logging.hpp"

namespace lanternix::commands {
namespace {

using application::ExportService;
using application::ImportService;
using application::dto::ImportResultResponse;
using application::dto::ImportValidationResponse;

// The logger is fetched on the first call and kept. Initialising a function-local static is
// thread-safe, so commands on several threads may make that first call together.
std::shared_ptr<spdlog::logger> export_log() {
    static const auto logger = common::logging::get("lanternix_lib::commands::export");
    return logger;
}

// A failure of the import's services as the caller gets it: a reading or check that the end of its
// sign-in stopped is cancelled.
CommandError import_failure(ApplicationError error) {
    if (const auto* infra = error.get_if<InfrastructureError>(); infra && infra->is<InfrastructureError::Cancelled>()) {
        return local_work_cancelled();
    }
    return CommandError(std::move(error));
}

// The document of an import. A text that is no export is the caller's to mend: a Validation error
// naming "content", with the reader's description and, where it has one, the line and column.
CommandResult<domain::LanternixExport> import_document(std::string_view content) {
    auto document = ImportService::parse_yaml(content);
    if (document) return std::move(*document);
    // The pointer looks into the error that document still owns, so its message has to be read
    // before the move in the last return.
    if (const auto* unread = document.error().get_if<ApplicationError::OperationFailed>()) {
        return std::unexpected(CommandError::validation(unread->message, "content"));
    }
    return std::unexpected(import_failure(std::move(document).error()));
}

}  // namespace

CommandResult<std::string> export_assistant(ExportContext& context, std::string assistant_id) {
    export_log()->info("Command: export_assistant({})", assistant_id);
    // Signed out, every id is answered as not found, and no export service is created.
    if (!context.is_user_authenticated()) {
        return std::unexpected(CommandError(ApplicationError::not_found("Assistant with ID " + assistant_id)));
    }
    auto document = context.create_export_service().export_assistant(assistant_id);
    if (!document) return std::unexpected(CommandError(std::move(document).error()));
    return respond(ExportService::to_yaml(*document));
}

CommandResult<std::string> export_all_assistants(ExportContext& context) {
    export_log()->info("Command: export_all_assistants()");
    // An empty library is still a full document, so a signed-out caller gets YAML text here and
    // not an error.
    if (!context.is_user_authenticated()) {
        return respond(ExportService::to_yaml(domain::LanternixExport::new_library({})));
    }
    auto document = context.create_export_service().export_all_assistants();
    if (!document) return std::unexpected(CommandError(std::move(document).error()));
    return respond(ExportService::to_yaml(*document));
}

CommandResult<ImportValidationResponse> validate_import(ExportContext& context, std::string content) {
    export_log()->info("Command: validate_import()");
    auto document = import_document(content);
    if (!document) return std::unexpected(std::move(document).error());
    // Asked only after the text has parsed: an unreadable text gets the same error whether or not
    // somebody is signed in.
    const bool signed_in = context.is_user_authenticated();
    auto validation = context.create_import_service().validate_import(*document, signed_in);
    if (!validation) return std::unexpected(import_failure(std::move(validation).error()));
    return ImportValidationResponse::from(std::move(*validation));
}

CommandResult<ImportResultResponse> execute_import(ExportContext& context, std::string content,
                                                   std::string resolution) {
    export_log()->info("Command: execute_import(resolution={})", common::excerpt(resolution));
    // The order of the checks decides which error wins: sign-in, then the resolution, then the
    // content. A call with both a wrong resolution and a broken text is refused for "resolution",
    // and the text is not parsed.
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    const auto chosen = domain::conflict_resolution_from_str(resolution);
    if (!chosen) {
        return std::unexpected(CommandError::validation("Invalid conflict resolution: '" + common::excerpt(resolution) +
                                                            "'. Expected 'skip', 'rename', or 'overwrite'",
                                                        "resolution"));
    }
    auto document = import_document(content);
    if (!document) return std::unexpected(std::move(document).error());
    auto result = context.create_import_service().execute_import(*document, *chosen);
    // Stopped by the end of its sign-in: nothing of it stayed, and nothing answers as done.
    if (result.cancelled) return std::unexpected(local_work_cancelled());
    return ImportResultResponse::from(std::move(result));
}

void register_export_commands(lib::CommandRegistry& registry) {
    // The names after the command's own name stand for the handler's parameters in order, without
    // the context. A changed parameter list needs the same change here.
    registry.add<&execute_import>("execute_import", "content", "resolution")
        .bounded("content", kImportDocument)
        .bounded("resolution", kKeyword);
    registry.add<&export_all_assistants>("export_all_assistants");
    registry.add<&export_assistant>("export_assistant", "assistantId").unordered().bounded("assistantId", kId);
    registry.add<&validate_import>("validate_import", "content").bounded("content", kImportDocument);
}

}  // namespace lanternix::commands
