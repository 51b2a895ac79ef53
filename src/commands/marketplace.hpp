/*
 * Declares the command functions and the context interface they run against, so that the
 * dispatcher's registration and direct callers share the same signatures. Each function takes the
 * context first and its arguments by value after it. An empty optional means that the argument was
 * left out, and the result holds either the record or a CommandError. The context hands out its
 * service as const, so an implementation must supply one whose calls can be made through a const
 * reference.
 */
#pragma once
// The marketplace commands: browsing the catalogue, publishing and looking after the user's own
// listings, version histories and builder profiles, and installs (subscriptions and forks kept as
// local assistants).
//
// Every command needs a signed-in user (Unauthorized "User not authenticated" otherwise, and no
// request is sent), makes one request to the backend through the shared marketplace service and
// answers with the interface's record; arguments are passed on as given (no trimming, no
// defaults).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/dto/marketplace.hpp"
#include "application/services/marketplace_service.hpp"
#include "commands/context.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the marketplace commands use of the core. Shared between threads.
class MarketplaceContext : public SignInState {
public:
    // The one shared marketplace service.
    virtual const application::MarketplaceService& marketplace_service() const = 0;
};

namespace dto = application::dto;

// A page can be asked for with any mix of the four arguments, as all are optional; an empty
// optional is passed on rather than replaced.
CommandResult<dto::PaginatedDto<dto::BrowseListItemDto>> marketplace_browse(MarketplaceContext& context,
                                                                            std::optional<std::string> query,
                                                                            std::optional<std::string> sort,
                                                                            std::optional<std::string> cursor,
                                                                            std::optional<std::uint32_t> limit);
// Returns a bare list with no cursor, so there is no following page to ask for.
CommandResult<std::vector<dto::BrowseListItemDto>> marketplace_featured(MarketplaceContext& context,
                                                                        std::optional<std::uint32_t> limit);
// The id is the marketplace's id of the assistant, not that of an installed copy.
CommandResult<dto::BrowseDetailDto> marketplace_get_detail(MarketplaceContext& context, std::string assistant_id);

// On success the result's local_assistant_id names the local assistant. Keep it: updating,
// detaching and removing the install all ask for it.
CommandResult<dto::InstallResultDto> marketplace_subscribe(MarketplaceContext& context, std::string assistant_id);
// Gives the same kind of record as marketplace_subscribe, so callers can handle both answers
// alike.
CommandResult<dto::InstallResultDto> marketplace_fork(MarketplaceContext& context, std::string assistant_id);
CommandResult<dto::PaginatedDto<dto::InstallListItemDto>> marketplace_list_installs(MarketplaceContext& context,
                                                                                    std::optional<std::string> cursor,
                                                                                    std::optional<std::uint32_t> limit);
// The listing's id comes first and the local id second. The compiler cannot catch a swap, as both
// are strings; the next two commands use the same order.
CommandResult<dto::UpdateInstallResultDto> marketplace_update_install(MarketplaceContext& context,
                                                                      std::string assistant_id,
                                                                      std::string local_assistant_id);
CommandResult<dto::DetachResultDto> marketplace_detach(MarketplaceContext& context, std::string assistant_id,
                                                       std::string local_assistant_id);
CommandResult<dto::MarketplaceMessageDto> marketplace_unsubscribe(MarketplaceContext& context, std::string assistant_id,
                                                                  std::string local_assistant_id);
// Unlike the commands above, the first id here is that of the install record, not of the listing.
CommandResult<dto::MarketplaceMessageDto> marketplace_uninstall(MarketplaceContext& context,
                                                                std::string install_record_id,
                                                                std::string local_assistant_id);

// The name and the system prompt are required, while the description and the icon may be left out.
// The new listing's id is in the returned record.
CommandResult<dto::MyAssistantDetailDto> marketplace_create_assistant(MarketplaceContext& context, std::string name,
                                                                      std::optional<std::string> description,
                                                                      std::optional<std::string> icon,
                                                                      std::string system_prompt);
// Changes the prompt alone; name, description and icon go through marketplace_edit_metadata.
CommandResult<dto::MyAssistantDetailDto> marketplace_edit_prompt(MarketplaceContext& context, std::string assistant_id,
                                                                 std::string system_prompt);
// The three fields are adjacent optionals of one type, so check their order at each call: name,
// description, icon.
CommandResult<dto::MyAssistantDetailDto> marketplace_edit_metadata(MarketplaceContext& context,
                                                                   std::string assistant_id,
                                                                   std::optional<std::string> name,
                                                                   std::optional<std::string> description,
                                                                   std::optional<std::string> icon);
// Takes the id of one of the user's own listings and returns its record, as does
// marketplace_republish.
CommandResult<dto::MyAssistantDetailDto> marketplace_unpublish(MarketplaceContext& context, std::string assistant_id);
CommandResult<dto::MyAssistantDetailDto> marketplace_republish(MarketplaceContext& context, std::string assistant_id);
CommandResult<dto::MyAssistantDetailDto> marketplace_get_my_assistant(MarketplaceContext& context,
                                                                      std::string assistant_id);
CommandResult<dto::PaginatedDto<dto::MyAssistantListItemDto>> marketplace_list_my_assistants(
    MarketplaceContext& context, std::optional<std::string> cursor, std::optional<std::uint32_t> limit);

// Pages through the versions of one listing; the same assistant_id has to be given again with each
// cursor.
CommandResult<dto::PaginatedDto<dto::VersionHistoryItemDto>> marketplace_get_version_history(
    MarketplaceContext& context, std::string assistant_id, std::optional<std::string> cursor,
    std::optional<std::uint32_t> limit);
// The cursor and the limit apply to the paged part of the profile, which comes back within the
// same record.
CommandResult<dto::BuilderProfileDto> marketplace_get_builder_profile(MarketplaceContext& context, std::string user_id,
                                                                      std::optional<std::string> cursor,
                                                                      std::optional<std::uint32_t> limit);

// Adds the commands to the registry given. The names and argument keys used there are what callers
// send, so renaming a function here does not rename its command.
void register_marketplace_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
