/*
 * Runs the marketplace commands and binds them to the names and argument keys under which the
 * dispatcher finds them. A call first passes the sign-in check, then writes a debug line, makes
 * one call to the context's service and has respond turn the outcome into the command's result. An
 * info line follows only on success; a failure goes back to the caller without a line from here.
 * Commands on one own listing share a template for this path, while the others spell it out. The
 * only state kept between calls is the logger. Registration adds what the functions do not check
 * themselves: text bounds and the queueing order.
 */
#include "commands/marketplace.hpp"

#include <fmt/format.h>

#include "commands/results.hpp"
#include "commands/text_bounds.hpp"
#include "common/excerpt.hpp"
#include "common/logging.hpp"

namespace lanternix::commands {
namespace {

// Gives every line of this code the same named logger. The pointer is copied out, so a caller
// shares ownership of the logger for as long as it uses it.
std::shared_ptr<spdlog::logger> marketplace_log() {
    // A function-local static is set up at the first call, not at program start, and C++ makes
    // that set-up happen once even when several threads arrive together. Later calls reuse the
    // stored pointer and do not ask common::logging again.
    static const auto logger = common::logging::get("lanternix_lib::commands::marketplace");
    return logger;
}

// Formats an optional argument for a debug line, so that a left-out argument can be told from one
// that was given but is empty: the first prints None, the second keeps the Some(...) wrapper.
template <class T>
std::string debug_value(const std::optional<T>& value) {
    if (!value) return "None";
    // The choice is made at compile time, so the excerpt call is not instantiated for numbers such
    // as a limit. The test is for exactly std::string; another text type would take the plain
    // branch below.
    if constexpr (std::is_same_v<T, std::string>) {
        // The {:?} form of fmt quotes and escapes the text, so a line break typed into a search
        // cannot split the log line. An excerpt reading poems is written as Some("poems").
        return fmt::format("Some({:?})", common::excerpt(*value));
    } else {
        // Numbers need no quoting: a limit of 20 is written as Some(20).
        return fmt::format("Some({})", *value);
    }
}

}  // namespace

// -------------------------------------------------------------------------------------- catalogue

CommandResult<dto::PaginatedDto<dto::BrowseListItemDto>> marketplace_browse(MarketplaceContext& context,
                                                                            std::optional<std::string> query,
                                                                            std::optional<std::string> sort,
                                                                            std::optional<std::string> cursor,
                                                                            std::optional<std::uint32_t> limit) {
    // The check stands first, so a signed-out call neither logs its arguments nor reaches the
    // service. The refusal is moved out of its holder and becomes the error of the result.
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    // Only the query and the sort are logged; the cursor and the limit of the call do not show up
    // in this line.
    marketplace_log()->debug("[Marketplace:Command] marketplace_browse (query={}, sort={})", debug_value(query),
                             debug_value(sort));
    // All four arguments go to the service as they came, with absent ones still absent, so any
    // default page size or sort order has to come from further down.
    auto page = respond(context.marketplace_service().browse(query, sort, cursor, limit));
    // The page may be read only when the result holds a value, so the item count is taken inside
    // this test. The count is that of the page returned, not a total over all pages.
    if (page)
        marketplace_log()->info("[Marketplace:Command] marketplace_browse - success, {} items", page->items.size());
    return page;
}

// Unlike browsing, this has no cursor: the result is one plain list, and the limit is the only
// thing a caller can set.
CommandResult<std::vector<dto::BrowseListItemDto>> marketplace_featured(MarketplaceContext& context,
                                                                        std::optional<std::uint32_t> limit) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    marketplace_log()->debug("[Marketplace:Command] marketplace_featured (limit={})", debug_value(limit));
    auto items = respond(context.marketplace_service().featured(limit));
    // An empty list is a success too and is logged as 0 items; only an error leaves this line out.
    if (items) marketplace_log()->info("[Marketplace:Command] marketplace_featured - success, {} items", items->size());
    return items;
}

// Looks up one catalogue entry by its marketplace id. The id is passed to the service without
// being moved from, because the success line below still needs it.
CommandResult<dto::BrowseDetailDto> marketplace_get_detail(MarketplaceContext& context, std::string assistant_id) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    marketplace_log()->debug("[Marketplace:Command] marketplace_get_detail (assistant_id={})", assistant_id);
    auto detail = respond(context.marketplace_service().get_detail(assistant_id));
    if (detail) marketplace_log()->info("[Marketplace:Command] marketplace_get_detail - success for {}", assistant_id);
    return detail;
}

// --------------------------------------------------------------------------------------- installs

CommandResult<dto::InstallResultDto> marketplace_subscribe(MarketplaceContext& context, std::string assistant_id) {
    // Without this early return a signed-out user's install would be sent on to the service.
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    marketplace_log()->debug("[Marketplace:Command] marketplace_subscribe (assistant_id={})", assistant_id);
    // The id given here is that of the listing. The id of the local assistant does not exist for
    // the caller yet and comes back in the result.
    auto installed = respond(context.marketplace_service().subscribe_assistant(assistant_id));
    if (installed) {
        // Logs the local id, not the listing's, since the debug line above already holds the
        // latter. Together the two lines tie a listing to its local assistant.
        marketplace_log()->info("[Marketplace:Command] marketplace_subscribe - success, local_id={}",
                                installed->local_assistant_id);
    }
    return installed;
}

// Follows the same path as marketplace_subscribe and answers with the same record type, but calls
// fork_assistant. The two differ only in that call and in the command name in the log, so a change
// to the shared steps belongs in both.
CommandResult<dto::InstallResultDto> marketplace_fork(MarketplaceContext& context, std::string assistant_id) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    marketplace_log()->debug("[Marketplace:Command] marketplace_fork (assistant_id={})", assistant_id);
    auto installed = respond(context.marketplace_service().fork_assistant(assistant_id));
    if (installed) {
        // Reading local_assistant_id is valid only in this branch; on failure the result holds an
        // error and no install record.
        marketplace_log()->info("[Marketplace:Command] marketplace_fork - success, local_id={}",
                                installed->local_assistant_id);
    }
    return installed;
}

// Returns one page of installs. To go on, a caller passes a cursor; with none, the service
// receives an empty optional and decides where to start.
CommandResult<dto::PaginatedDto<dto::InstallListItemDto>> marketplace_list_installs(
    MarketplaceContext& context, std::optional<std::string> cursor, std::optional<std::uint32_t> limit) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    marketplace_log()->debug("[Marketplace:Command] marketplace_list_installs");
    auto page = respond(context.marketplace_service().list_installs(cursor, limit));
    // The debug line carries no arguments, so this count is the only detail of the call in the
    // log.
    if (page)
        marketplace_log()->info("[Marketplace:Command] marketplace_list_installs - success, {} items",
                                page->items.size());
    return page;
}

// Needs both ids: assistant_id names the listing and local_assistant_id the assistant it was
// installed as. Both are plain strings, so swapping them would compile; the order here must match
// that of the service call and of the registered keys.
CommandResult<dto::UpdateInstallResultDto> marketplace_update_install(MarketplaceContext& context,
                                                                      std::string assistant_id,
                                                                      std::string local_assistant_id) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    marketplace_log()->debug("[Marketplace:Command] marketplace_update_install (assistant_id={}, local_id={})",
                             assistant_id, local_assistant_id);
    // Both ids are passed by name and stay intact, as the success line uses assistant_id again.
    auto updated = respond(context.marketplace_service().update_install(assistant_id, local_assistant_id));
    if (updated)
        marketplace_log()->info("[Marketplace:Command] marketplace_update_install - success for {}", assistant_id);
    return updated;
}

// Takes the same pair of ids as marketplace_update_install, in the same order, but has its own
// result record.
CommandResult<dto::DetachResultDto> marketplace_detach(MarketplaceContext& context, std::string assistant_id,
                                                       std::string local_assistant_id) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    marketplace_log()->debug("[Marketplace:Command] marketplace_detach (assistant_id={}, local_id={})", assistant_id,
                             local_assistant_id);
    // The service receives both ids in one call, so this function has no half-done state of its
    // own to undo when the result is an error.
    auto detached = respond(context.marketplace_service().detach_assistant(assistant_id, local_assistant_id));
    if (detached) marketplace_log()->info("[Marketplace:Command] marketplace_detach - success for {}", assistant_id);
    return detached;
}

// Finds the install by listing and local assistant. marketplace_uninstall answers with the same
// message type but starts from an install record, so the first argument of the two is not
// interchangeable.
CommandResult<dto::MarketplaceMessageDto> marketplace_unsubscribe(MarketplaceContext& context, std::string assistant_id,
                                                                  std::string local_assistant_id) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    marketplace_log()->debug("[Marketplace:Command] marketplace_unsubscribe (assistant_id={}, local_id={})",
                             assistant_id, local_assistant_id);
    // The message record is handed back as it is; its text is not written to the log.
    auto removed = respond(context.marketplace_service().unsubscribe(assistant_id, local_assistant_id));
    if (removed)
        marketplace_log()->info("[Marketplace:Command] marketplace_unsubscribe - success for {}", assistant_id);
    return removed;
}

// The first id is that of the install record. Because no listing id is at hand here, the
// registration below cannot queue this command under a single listing.
CommandResult<dto::MarketplaceMessageDto> marketplace_uninstall(MarketplaceContext& context,
                                                                std::string install_record_id,
                                                                std::string local_assistant_id) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    marketplace_log()->debug("[Marketplace:Command] marketplace_uninstall (record_id={}, local_id={})",
                             install_record_id, local_assistant_id);
    auto removed = respond(context.marketplace_service().uninstall(install_record_id, local_assistant_id));
    // The success line says "record" before the id, which keeps it apart from lines of other
    // commands that end in a listing id.
    if (removed)
        marketplace_log()->info("[Marketplace:Command] marketplace_uninstall - success for record {}",
                                install_record_id);
    return removed;
}

// ----------------------------------------------------------------------------------- own listings

CommandResult<dto::MyAssistantDetailDto> marketplace_create_assistant(MarketplaceContext& context, std::string name,
                                                                      std::optional<std::string> description,
                                                                      std::optional<std::string> icon,
                                                                      std::string system_prompt) {
    // This command does the sign-in check itself and does not use on_own_listing, since that
    // template needs the id of an existing listing.
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    // Only an excerpt of the name is logged. The description, the icon and the system prompt are
    // left out of the line.
    marketplace_log()->debug("[Marketplace:Command] marketplace_create_assistant (name={})", common::excerpt(name));
    auto created = respond(context.marketplace_service().create_assistant(name, description, icon, system_prompt));
    // The new listing's id is first known here, from the service's answer, so this line is where
    // the log links the name above to an id.
    if (created)
        marketplace_log()->info("[Marketplace:Command] marketplace_create_assistant - success, id={}", created->id);
    return created;
}

namespace {

// The five commands on one own listing: entry line, the service's operation, success line.
template <class Operation>
CommandResult<dto::MyAssistantDetailDto> on_own_listing(MarketplaceContext& context, std::string_view command,
                                                        const std::string& assistant_id, Operation operation) {
    // The check runs before the operation is called, so a callback passed in here may take a
    // signed-in user for granted.
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    marketplace_log()->debug("[Marketplace:Command] {} (assistant_id={})", command, assistant_id);
    // The operation runs at once, inside this call, and is not stored. That is why the callers'
    // lambdas may capture their parameters by reference; running it later would leave those
    // references dangling.
    auto detail = respond(operation(context.marketplace_service()));
    // The command name comes from the caller as text, so it must be kept equal to the function's
    // own name for the log to be searchable by command.
    if (detail) marketplace_log()->info("[Marketplace:Command] {} - success for {}", command, assistant_id);
    return detail;
}

}  // namespace

// The lambda holds the one step that differs between these commands. It takes the service as a
// const reference, which is how the context hands it out. The new prompt itself is not logged,
// only the id.
CommandResult<dto::MyAssistantDetailDto> marketplace_edit_prompt(MarketplaceContext& context, std::string assistant_id,
                                                                 std::string system_prompt) {
    return on_own_listing(context, "marketplace_edit_prompt", assistant_id, [&](const auto& service) {
        return service.edit_assistant_prompt(assistant_id, system_prompt);
    });
}

// Each of the three fields is optional and is passed on as such, so the service can tell a field
// that was left out from one sent as an empty text.
CommandResult<dto::MyAssistantDetailDto> marketplace_edit_metadata(MarketplaceContext& context,
                                                                   std::string assistant_id,
                                                                   std::optional<std::string> name,
                                                                   std::optional<std::string> description,
                                                                   std::optional<std::string> icon) {
    return on_own_listing(context, "marketplace_edit_metadata", assistant_id, [&](const auto& service) {
        return service.edit_assistant_metadata(assistant_id, name, description, icon);
    });
}

// Answers with the listing's full record, like the other commands on an own listing, so a caller
// gets the state after the change without a second request.
CommandResult<dto::MyAssistantDetailDto> marketplace_unpublish(MarketplaceContext& context, std::string assistant_id) {
    return on_own_listing(context, "marketplace_unpublish", assistant_id,
                          [&](const auto& service) { return service.unpublish_assistant(assistant_id); });
}

// The counterpart of marketplace_unpublish: same id, same result type, with republish_assistant as
// the operation.
CommandResult<dto::MyAssistantDetailDto> marketplace_republish(MarketplaceContext& context, std::string assistant_id) {
    return on_own_listing(context, "marketplace_republish", assistant_id,
                          [&](const auto& service) { return service.republish_assistant(assistant_id); });
}

// A plain read that still goes through the template, because its check, log lines and result type
// are those of the editing commands.
CommandResult<dto::MyAssistantDetailDto> marketplace_get_my_assistant(MarketplaceContext& context,
                                                                      std::string assistant_id) {
    return on_own_listing(context, "marketplace_get_my_assistant", assistant_id,
                          [&](const auto& service) { return service.get_my_assistant(assistant_id); });
}

// Written out in full because it has no listing id to log and returns a page instead of one detail
// record.
CommandResult<dto::PaginatedDto<dto::MyAssistantListItemDto>> marketplace_list_my_assistants(
    MarketplaceContext& context, std::optional<std::string> cursor, std::optional<std::uint32_t> limit) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    marketplace_log()->debug("[Marketplace:Command] marketplace_list_my_assistants");
    auto page = respond(context.marketplace_service().list_my_assistants(cursor, limit));
    if (page)
        marketplace_log()->info("[Marketplace:Command] marketplace_list_my_assistants - success, {} items",
                                page->items.size());
    return page;
}

// ------------------------------------------------------------------ version history and builders

CommandResult<dto::PaginatedDto<dto::VersionHistoryItemDto>> marketplace_get_version_history(
    MarketplaceContext& context, std::string assistant_id, std::optional<std::string> cursor,
    std::optional<std::uint32_t> limit) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    marketplace_log()->debug("[Marketplace:Command] marketplace_get_version_history (assistant_id={})", assistant_id);
    auto page = respond(context.marketplace_service().get_version_history(assistant_id, cursor, limit));
    if (page) {
        // Logs the listing along with the count of entries on this page, so that several pages of
        // one history can be recognised as belonging together.
        marketplace_log()->info("[Marketplace:Command] marketplace_get_version_history - success for {}, {} entries",
                                assistant_id, page->items.size());
    }
    return page;
}

// The cursor and limit travel with the user id in one call, so the profile and the paged part of
// it arrive in a single record.
CommandResult<dto::BuilderProfileDto> marketplace_get_builder_profile(MarketplaceContext& context, std::string user_id,
                                                                      std::optional<std::string> cursor,
                                                                      std::optional<std::uint32_t> limit) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    marketplace_log()->debug("[Marketplace:Command] marketplace_get_builder_profile (user_id={})", user_id);
    auto profile = respond(context.marketplace_service().get_builder_profile(user_id, cursor, limit));
    if (profile)
        marketplace_log()->info("[Marketplace:Command] marketplace_get_builder_profile - success for {}", user_id);
    return profile;
}

// Each entry gives the command name, then the argument keys in the order of the function's
// parameters after the context. Keys are written in camel case, as in systemPrompt for
// system_prompt. Swapping two keys of the same type would compile and pass each value to the wrong
// parameter.
void register_marketplace_commands(lib::CommandRegistry& registry) {
    // Every marketplace command asks the backend. A change of a listing and of the assistant it
    // installed here queues under both, so that the changes of one listing keep their order and a
    // local change of the assistant waits only for the call of it ahead.
    registry.add<&marketplace_browse>("marketplace_browse", "query", "sort", "cursor", "limit")
        .waits_on_network()
        .bounded("query", kSearch)
        .bounded("sort", kKeyword)
        .bounded("cursor", kCursor);
    // A listing holds what an assistant holds, within the same bounds.
    registry
        .add<&marketplace_create_assistant>("marketplace_create_assistant", "name", "description", "icon",
                                            "systemPrompt")
        .waits_on_network()
        .bounded("name", kName)
        .bounded("description", kDescription)
        .bounded("icon", kIcon)
        .bounded("systemPrompt", kAssistantPrompt);
    // Queued under two items, as the call concerns both a listing and a local assistant. The
    // marketplace id is held to kSentId and the local one to kId; these are separate bounds and
    // must stay with their own keys.
    registry.add<&marketplace_detach>("marketplace_detach", "assistantId", "localAssistantId")
        .changes(lib::ItemKind::MarketplaceListing, "assistantId")
        .changes(lib::ItemKind::Assistant, "localAssistantId")
        .waits_on_network()
        .bounded("assistantId", kSentId)
        .bounded("localAssistantId", kId);
    // Only the listing is named as changed, since no local assistant takes part. The optional
    // fields use the same bounds as in marketplace_create_assistant, so an edit cannot bring in a
    // longer text than a creation.
    registry.add<&marketplace_edit_metadata>("marketplace_edit_metadata", "assistantId", "name", "description", "icon")
        .changes(lib::ItemKind::MarketplaceListing, "assistantId")
        .waits_on_network()
        .bounded("assistantId", kSentId)
        .bounded("name", kName)
        .bounded("description", kDescription)
        .bounded("icon", kIcon);
    registry.add<&marketplace_edit_prompt>("marketplace_edit_prompt", "assistantId", "systemPrompt")
        .changes(lib::ItemKind::MarketplaceListing, "assistantId")
        .waits_on_network()
        .bounded("assistantId", kSentId)
        .bounded("systemPrompt", kAssistantPrompt);
    // The limit is a number and has no bounded call, here or in the other entries; its range is
    // not checked in this code.
    registry.add<&marketplace_featured>("marketplace_featured", "limit").waits_on_network();
    // Forking names only the listing: the local assistant's id is part of the answer, so there is
    // nothing to queue under yet.
    registry.add<&marketplace_fork>("marketplace_fork", "assistantId")
        .changes(lib::ItemKind::MarketplaceListing, "assistantId")
        .waits_on_network()
        .bounded("assistantId", kSentId);
    // A lookup that changes no item, so it is marked unordered and does not name one with changes.
    registry.add<&marketplace_get_builder_profile>("marketplace_get_builder_profile", "userId", "cursor", "limit")
        .unordered()
        .waits_on_network()
        .bounded("userId", kSentId)
        .bounded("cursor", kCursor);
    registry.add<&marketplace_get_detail>("marketplace_get_detail", "assistantId")
        .unordered()
        .waits_on_network()
        .bounded("assistantId", kSentId);
    // Because it is unordered, a lookup sent right after an edit of the same listing should not be
    // relied on to show that edit; the edit's own answer holds the new record.
    registry.add<&marketplace_get_my_assistant>("marketplace_get_my_assistant", "assistantId")
        .unordered()
        .waits_on_network()
        .bounded("assistantId", kSentId);
    registry.add<&marketplace_get_version_history>("marketplace_get_version_history", "assistantId", "cursor", "limit")
        .unordered()
        .waits_on_network()
        .bounded("assistantId", kSentId)
        .bounded("cursor", kCursor);
    registry.add<&marketplace_list_installs>("marketplace_list_installs", "cursor", "limit")
        .waits_on_network()
        .bounded("cursor", kCursor);
    registry.add<&marketplace_list_my_assistants>("marketplace_list_my_assistants", "cursor", "limit")
        .waits_on_network()
        .bounded("cursor", kCursor);
    // Shares its queue key with marketplace_unpublish, so for one assistantId the two take effect
    // in the order in which they were sent.
    registry.add<&marketplace_republish>("marketplace_republish", "assistantId")
        .changes(lib::ItemKind::MarketplaceListing, "assistantId")
        .waits_on_network()
        .bounded("assistantId", kSentId);
    registry.add<&marketplace_subscribe>("marketplace_subscribe", "assistantId")
        .changes(lib::ItemKind::MarketplaceListing, "assistantId")
        .waits_on_network()
        .bounded("assistantId", kSentId);
    // An uninstall names the install record, not its listing: it is ordered with the changes of
    // every listing, so that a subscribe sent after it is sent after it has ended.
    registry.add<&marketplace_uninstall>("marketplace_uninstall", "installRecordId", "localAssistantId")
        .changes(lib::ItemKind::MarketplaceListing)
        .changes(lib::ItemKind::Assistant, "localAssistantId")
        .waits_on_network()
        .bounded("installRecordId", kSentId)
        .bounded("localAssistantId", kId);
    registry.add<&marketplace_unpublish>("marketplace_unpublish", "assistantId")
        .changes(lib::ItemKind::MarketplaceListing, "assistantId")
        .waits_on_network()
        .bounded("assistantId", kSentId);
    // Here the listing's id is known, so only changes of this one listing are held in order, in
    // contrast to marketplace_uninstall above.
    registry.add<&marketplace_unsubscribe>("marketplace_unsubscribe", "assistantId", "localAssistantId")
        .changes(lib::ItemKind::MarketplaceListing, "assistantId")
        .changes(lib::ItemKind::Assistant, "localAssistantId")
        .waits_on_network()
        .bounded("assistantId", kSentId)
        .bounded("localAssistantId", kId);
    // An update touches the local assistant too. Without the second changes entry, a local edit of
    // that assistant could run alongside the update.
    registry.add<&marketplace_update_install>("marketplace_update_install", "assistantId", "localAssistantId")
        .changes(lib::ItemKind::MarketplaceListing, "assistantId")
        .changes(lib::ItemKind::Assistant, "localAssistantId")
        .waits_on_network()
        .bounded("assistantId", kSentId)
        .bounded("localAssistantId", kId);
}

}  // namespace lanternix::commands
