#pragma once
// MarketplaceService: the marketplace features over the backend client. Each operation makes one
// request through `MarketplaceHttpClient` and answers with the interface's record; a failure is
// logged once and returned unchanged (the backend's as the infrastructure case, a local one as the
// domain case). Nothing is cached.
//
// Installs also keep a local assistant for each listing the user subscribed to or forked: it lives
// in the signed-in user's assistant store, asked for at each call (a user switch moves it).
//
// Shared between threads: the service keeps no changeable state but the locks that let the
// installs of one listing run one at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/dto/marketplace.hpp"
#include "application/services/session_locks.hpp"
#include "domain/repositories/assistant_repository.hpp"
#include "error.hpp"
#include "infrastructure/http/marketplace_client.hpp"

namespace lanternix::application {

class MarketplaceService {
public:
    // The assistant store of the user signed in at the moment of the call.
    using AssistantStore = std::function<std::shared_ptr<domain::AssistantRepository>()>;

    MarketplaceService(infrastructure::http::MarketplaceHttpClient client, AssistantStore assistants);

    // ------------------------------------------------------------------------------ catalogue
    AppResult<dto::PaginatedDto<dto::BrowseListItemDto>> browse(const std::optional<std::string>& query,
                                                                const std::optional<std::string>& sort,
                                                                const std::optional<std::string>& cursor,
                                                                std::optional<std::uint32_t> limit) const;
    AppResult<std::vector<dto::BrowseListItemDto>> featured(std::optional<std::uint32_t> limit) const;
    AppResult<dto::BrowseDetailDto> get_detail(const std::string& assistant_id) const;

    // --------------------------------------------------------------------------- own listings
    AppResult<dto::MyAssistantDetailDto> create_assistant(const std::string& name,
                                                          const std::optional<std::string>& description,
                                                          const std::optional<std::string>& icon,
                                                          const std::string& system_prompt) const;
    AppResult<dto::MyAssistantDetailDto> edit_assistant_prompt(const std::string& assistant_id,
                                                               const std::string& system_prompt) const;
    AppResult<dto::MyAssistantDetailDto> edit_assistant_metadata(const std::string& assistant_id,
                                                                 const std::optional<std::string>& name,
                                                                 const std::optional<std::string>& description,
                                                                 const std::optional<std::string>& icon) const;
    AppResult<dto::MyAssistantDetailDto> unpublish_assistant(const std::string& assistant_id) const;
    AppResult<dto::MyAssistantDetailDto> republish_assistant(const std::string& assistant_id) const;
    AppResult<dto::MyAssistantDetailDto> get_my_assistant(const std::string& assistant_id) const;
    AppResult<dto::PaginatedDto<dto::MyAssistantListItemDto>> list_my_assistants(
        const std::optional<std::string>& cursor, std::optional<std::uint32_t> limit) const;

    // -------------------------------------------------------------------------------- installs
    // Installs the listing at the backend, then saves its local assistant; when the local step
    // fails, an install record this call created is withdrawn at the backend again before the
    // error is reported. A record the backend answers with that was listed before the call (an
    // earlier install of the listing) is never withdrawn, nor any when the installs could not be
    // listed, nor one that a local assistant refers to: a record that already has its local
    // assistant answers "already installed" (ApiError ALREADY_INSTALLED, as the backend says it).
    // When the backend refuses with ALREADY_INSTALLED and no local assistant stands for the
    // listing (it was deleted, or its save failed), the user's existing install is made local
    // instead: its record, type and installed version, answered as a new install is.
    // Installs of one listing run one after the other.
    AppResult<dto::InstallResultDto> subscribe_assistant(const std::string& assistant_id) const;
    AppResult<dto::InstallResultDto> fork_assistant(const std::string& assistant_id) const;
    AppResult<dto::PaginatedDto<dto::InstallListItemDto>> list_installs(const std::optional<std::string>& cursor,
                                                                        std::optional<std::uint32_t> limit) const;
    // The next four change or delete the local assistant `local_id` only when it is the install's
    // own (its marketplace id is `assistant_id`, for uninstall its install record is `record_id`);
    // any other assistant is left alone as if there were none.
    AppResult<dto::UpdateInstallResultDto> update_install(const std::string& assistant_id,
                                                          const std::string& local_id) const;
    AppResult<dto::DetachResultDto> detach_assistant(const std::string& assistant_id,
                                                     const std::string& local_id) const;
    AppResult<dto::MarketplaceMessageDto> unsubscribe(const std::string& assistant_id,
                                                      const std::string& local_id) const;
    AppResult<dto::MarketplaceMessageDto> uninstall(const std::string& record_id, const std::string& local_id) const;

    // ------------------------------------------------------------- version history, builders
    AppResult<dto::PaginatedDto<dto::VersionHistoryItemDto>> get_version_history(
        const std::string& assistant_id, const std::optional<std::string>& cursor,
        std::optional<std::uint32_t> limit) const;
    AppResult<dto::BuilderProfileDto> get_builder_profile(const std::string& user_id,
                                                          const std::optional<std::string>& cursor,
                                                          std::optional<std::uint32_t> limit) const;

private:
    struct InstallKind;
    AppResult<dto::InstallResultDto> install(const std::string& assistant_id, const InstallKind& kind) const;
    // The local assistant of the user's existing install of a listing, after the backend refused
    // a new one with `refusal`, which is returned where there is nothing to make local.
    AppResult<dto::InstallResultDto> restore_install(
        const std::string& assistant_id, const InstallKind& kind,
        const std::optional<std::vector<infrastructure::http::ApiInstallListItem>>& listed,
        InfrastructureError refusal) const;
    // All the user's install records as listed now; none when the list does not end within its
    // pages. Any failure of a page ends the command: nothing is sent after it.
    InfraResult<std::optional<std::vector<infrastructure::http::ApiInstallListItem>>> listed_installs() const;

    infrastructure::http::MarketplaceHttpClient client_;
    AssistantStore assistants_;
    std::shared_ptr<SessionLocks> install_locks_ = SessionLocks::create();
};

}  // namespace lanternix::application
