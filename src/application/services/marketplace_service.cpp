/*
 * Carries marketplace commands between the HTTP client and the library's local assistant store,
 * turning answers into DTOs and failures into ApplicationErrors. Catalogue and own-listing calls
 * go to the client alone; installs, updates, detaches and uninstalls also read or write the local
 * store. An install takes a lock for its listing, lists the existing records, sends the request,
 * then saves a local copy or, under conditions, takes the new record back. When the backend
 * answers that the listing is installed already, control passes to a restore path that rebuilds a
 * missing local copy. A local row is matched to its listing or record before it is changed or
 * deleted.
 */
#include "application/services/marketplace_service.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "common/command_time.hpp"
#include "common/excerpt.hpp"
#include "common/logging.hpp"

namespace lanternix::application {
namespace {

using infrastructure::http::PaginatedResult;

// The function-local static looks the logger up on the first call, and C++ makes that
// initialisation thread-safe; later calls copy the same shared pointer.
std::shared_ptr<spdlog::logger> marketplace_service_log() {
    static const auto logger = common::logging::get("lanternix_lib::application::services::marketplace_service");
    return logger;
}

// An optional text in its debug form: None, or Some("...") with quotes and control characters
// escaped.
std::string marketplace_debug_text(const std::optional<std::string>& value) {
    // The excerpt is taken before `{:?}` adds quotes and escapes, so shortening cannot cut an
    // escape in half. A present text is wrapped in Some, so it cannot be mistaken for an absent
    // one.
    return value ? fmt::format("Some({:?})", common::excerpt(*value)) : std::string("None");
}

// The backend's failure, logged once with `what` before its display text.
template <class T>
AppResult<T> failed(InfrastructureError error, const std::string& what) {
    // The display text has to be read before the next statement moves the error away. T appears
    // only in the return type, so each caller names it.
    marketplace_service_log()->error("[Marketplace:Service] {}: {}", what, error.display());
    return std::unexpected(ApplicationError(std::move(error)));
}

// The caller names Dto, while From is deduced from the page. The page comes by value, so callers
// move theirs in and must not read it afterwards.
template <class Dto, class From>
dto::PaginatedDto<Dto> page_of(PaginatedResult<From> page) {
    return dto::PaginatedDto<Dto>::from(std::move(page), [](const From& item) { return Dto::from(item); });
}

}  // namespace

// `assistants` is a callable that yields the store, not the store itself. Methods call it when
// they need the store and hold the result only for that call, so nothing here pins one store for
// the life of the service.
MarketplaceService::MarketplaceService(infrastructure::http::MarketplaceHttpClient client, AssistantStore assistants)
    : client_(std::move(client)), assistants_(std::move(assistants)) {}

// -------------------------------------------------------------------------------------- catalogue

AppResult<dto::PaginatedDto<dto::BrowseListItemDto>> MarketplaceService::browse(
    const std::optional<std::string>& query, const std::optional<std::string>& sort,
    const std::optional<std::string>& cursor, std::optional<std::uint32_t> limit) const {
    // The query and the sort are the caller's text; the debug form escapes line breaks, so they
    // cannot split the log entry.
    marketplace_service_log()->info("[Marketplace:Service] Browsing marketplace (query={}, sort={})",
                                    marketplace_debug_text(query), marketplace_debug_text(sort));
    // An absent cursor or limit is handed on as absent; no default is put in here.
    auto page = client_.browse(query, sort, cursor, limit);
    if (!page) return failed<dto::PaginatedDto<dto::BrowseListItemDto>>(std::move(page.error()), "Browse failed");
    // The count is logged now because the return below moves the page, and its items with it.
    marketplace_service_log()->info("[Marketplace:Service] Browse returned {} items (has_more={})", page->items.size(),
                                    page->has_more);
    return page_of<dto::BrowseListItemDto>(std::move(*page));
}

// The answer is a plain list without a cursor, so it is converted item by item here instead of
// through page_of.
AppResult<std::vector<dto::BrowseListItemDto>> MarketplaceService::featured(std::optional<std::uint32_t> limit) const {
    marketplace_service_log()->info("[Marketplace:Service] Fetching featured assistants");
    auto items = client_.featured(limit);
    if (!items) return failed<std::vector<dto::BrowseListItemDto>>(std::move(items.error()), "Featured fetch failed");
    marketplace_service_log()->info("[Marketplace:Service] Fetched {} featured assistants", items->size());
    std::vector<dto::BrowseListItemDto> out;
    // The final size is known, so one allocation holds all the converted items.
    out.reserve(items->size());
    for (const auto& item : *items) out.push_back(dto::BrowseListItemDto::from(item));
    return out;
}

AppResult<dto::BrowseDetailDto> MarketplaceService::get_detail(const std::string& assistant_id) const {
    marketplace_service_log()->info("[Marketplace:Service] Getting detail for assistant {}", assistant_id);
    // The id reaches the log line through the failure text; the caller gets the client's error as
    // it came, without that text.
    auto detail = client_.get_detail(assistant_id);
    if (!detail)
        return failed<dto::BrowseDetailDto>(std::move(detail.error()), "Get detail failed for " + assistant_id);
    return dto::BrowseDetailDto::from(*detail);
}

// ----------------------------------------------------------------------------------- own listings

AppResult<dto::MyAssistantDetailDto> MarketplaceService::create_assistant(const std::string& name,
                                                                          const std::optional<std::string>& description,
                                                                          const std::optional<std::string>& icon,
                                                                          const std::string& system_prompt) const {
    // The name is shortened for the log only, and the client receives it whole. The system prompt
    // is not logged, neither here nor on failure.
    marketplace_service_log()->info("[Marketplace:Service] Creating marketplace assistant: {}", common::excerpt(name));
    // This makes a listing at the backend only. No local assistant is written; the local store
    // gets marketplace copies through install and restore_install.
    auto created = client_.create_assistant(name, description, icon, system_prompt);
    if (!created) return failed<dto::MyAssistantDetailDto>(std::move(created.error()), "Create assistant failed");
    marketplace_service_log()->info("[Marketplace:Service] Created marketplace assistant: {} (id={})",
                                    common::excerpt(name), created->id);
    return dto::MyAssistantDetailDto::from(*created);
}

// Changes the listing, not the installed copies in the local store: those take a new prompt
// through update_install. The answer is the listing as the backend returned it after the edit.
AppResult<dto::MyAssistantDetailDto> MarketplaceService::edit_assistant_prompt(const std::string& assistant_id,
                                                                               const std::string& system_prompt) const {
    marketplace_service_log()->info("[Marketplace:Service] Editing prompt for assistant {}", assistant_id);
    auto edited = client_.edit_assistant_prompt(assistant_id, system_prompt);
    if (!edited) {
        return failed<dto::MyAssistantDetailDto>(std::move(edited.error()), "Edit prompt failed for " + assistant_id);
    }
    return dto::MyAssistantDetailDto::from(*edited);
}

// The three optional fields are passed on as they are, absent ones included. This method does not
// fill a missing field from the current listing, so what an absent field means is settled beyond
// this call.
AppResult<dto::MyAssistantDetailDto> MarketplaceService::edit_assistant_metadata(
    const std::string& assistant_id, const std::optional<std::string>& name,
    const std::optional<std::string>& description, const std::optional<std::string>& icon) const {
    marketplace_service_log()->info("[Marketplace:Service] Editing metadata for assistant {}", assistant_id);
    auto edited = client_.edit_assistant_metadata(assistant_id, name, description, icon);
    if (!edited) {
        return failed<dto::MyAssistantDetailDto>(std::move(edited.error()), "Edit metadata failed for " + assistant_id);
    }
    return dto::MyAssistantDetailDto::from(*edited);
}

// Acts on the listing alone: a local assistant installed from it is neither read nor changed. The
// backend's answer is returned, so the caller can show the listing's new state without asking
// again.
AppResult<dto::MyAssistantDetailDto> MarketplaceService::unpublish_assistant(const std::string& assistant_id) const {
    marketplace_service_log()->info("[Marketplace:Service] Unpublishing assistant {}", assistant_id);
    auto done = client_.unpublish_assistant(assistant_id);
    if (!done)
        return failed<dto::MyAssistantDetailDto>(std::move(done.error()), "Unpublish failed for " + assistant_id);
    return dto::MyAssistantDetailDto::from(*done);
}

// The counterpart of unpublish_assistant, with the same flow: one request, no local change, and
// the returned listing as the result.
AppResult<dto::MyAssistantDetailDto> MarketplaceService::republish_assistant(const std::string& assistant_id) const {
    marketplace_service_log()->info("[Marketplace:Service] Republishing assistant {}", assistant_id);
    auto done = client_.republish_assistant(assistant_id);
    if (!done)
        return failed<dto::MyAssistantDetailDto>(std::move(done.error()), "Republish failed for " + assistant_id);
    return dto::MyAssistantDetailDto::from(*done);
}

// Asks for the caller's own view of a listing and gives MyAssistantDetailDto, where get_detail
// gives the catalogue's BrowseDetailDto.
AppResult<dto::MyAssistantDetailDto> MarketplaceService::get_my_assistant(const std::string& assistant_id) const {
    marketplace_service_log()->info("[Marketplace:Service] Getting my assistant {}", assistant_id);
    auto found = client_.get_my_assistant(assistant_id);
    if (!found) {
        return failed<dto::MyAssistantDetailDto>(std::move(found.error()),
                                                 "Get my assistant failed for " + assistant_id);
    }
    return dto::MyAssistantDetailDto::from(*found);
}

// Fetches a single page per call. The caller repeats it with the cursor of the previous answer; no
// loop here collects the pages.
AppResult<dto::PaginatedDto<dto::MyAssistantListItemDto>> MarketplaceService::list_my_assistants(
    const std::optional<std::string>& cursor, std::optional<std::uint32_t> limit) const {
    marketplace_service_log()->info("[Marketplace:Service] Listing my assistants");
    auto page = client_.list_my_assistants(cursor, limit);
    if (!page) {
        return failed<dto::PaginatedDto<dto::MyAssistantListItemDto>>(std::move(page.error()),
                                                                      "List my assistants failed");
    }
    // Counts the items of this page, not of the whole list.
    marketplace_service_log()->info("[Marketplace:Service] Listed {} of my assistants", page->items.size());
    return page_of<dto::MyAssistantListItemDto>(std::move(*page));
}

// --------------------------------------------------------------------------------------- installs

struct MarketplaceService::InstallKind {
    // The one text here that is more than a log text: it becomes the install type of the local
    // assistant and of the result. The views point at string literals, so they stay valid for the
    // whole run.
    std::string_view install_type;
    // Log texts: "Subscribing to assistant", "Subscribe", "subscribed", "Subscribed to assistant".
    std::string_view starting;
    // Also used to build the failure texts, as in "Subscribe API call failed for <id>".
    std::string_view call;
    std::string_view saved;
    std::string_view done;
    // The client method that sends this kind of install. Holding it as a member pointer lets
    // install() serve both kinds with one body, called as `(client_.*kind.request)(id)`.
    InfraResult<infrastructure::http::ApiInstallResult> (infrastructure::http::MarketplaceHttpClient::*request)(
        const std::string&) const;
};

namespace {

// The local assistant `local_id` when it stands for the install (`belongs` says whether it does),
// none when there is no such assistant or it is another one.
template <class Belongs>
DomainResult<std::optional<domain::Assistant>> install_assistant(domain::AssistantRepository& store,
                                                                 const std::string& local_id, Belongs belongs) {
    // Three outcomes reach the caller and must be kept apart: an error when the store could not be
    // read, an empty optional when no fitting row exists, and the assistant itself.
    auto found = store.get_assistant(domain::LocalAssistantId(local_id));
    if (!found) return std::unexpected(std::move(found.error()));
    // `*found` is the optional and `**found` the assistant. A row that fails `belongs` is reported
    // as none, so a local id that names some other assistant cannot lead to that one being
    // overwritten or deleted.
    if (*found && !belongs(**found)) return std::optional<domain::Assistant>();
    return std::move(*found);
}

// The lambda keeps a reference to the id, so it must not outlive the caller's string. The uses
// below fit this: each consumes it within the method that received the id as a parameter.
auto has_marketplace_id(const std::string& assistant_id) {
    return [&assistant_id](const domain::Assistant& a) { return a.marketplace_id() == assistant_id; };
}

// The twin of failed() for a DomainError, that is, for failures of the local store and of the
// entity rules; the same order of logging first and moving second applies.
template <class T>
AppResult<T> local_failure(DomainError error, const std::string& what) {
    marketplace_service_log()->error("[Marketplace:Service] {}: {}", what, error.display());
    return std::unexpected(ApplicationError(std::move(error)));
}

// The id of the local assistant that refers to an install record, if one does.
DomainResult<std::optional<std::string>> local_of_record(domain::AssistantRepository& store,
                                                         const std::string& record_id) {
    // Reads the whole list and takes the first match. A failed read comes back as an error and not
    // as "none", because withdraw removes the record on "none" and must not do so on a guess.
    auto all = store.list_assistants();
    if (!all) return std::unexpected(std::move(all.error()));
    for (const auto& a : *all) {
        if (a.install_record_id() == record_id) return std::optional<std::string>(a.id().as_str());
    }
    return std::optional<std::string>();
}

}  // namespace

namespace {

// Whether the backend refused an install because the user has one of the listing already.
bool already_installed_at_backend(const InfrastructureError& error) {
    // Only an answer from the API carries a code. For another kind of error the pointer is null
    // and the install counts as failed, not as already present.
    const auto* api = error.get_if<InfrastructureError::ApiResponse>();
    if (api == nullptr) return false;
    // The code is compared, not the text after it, so the wording may change freely. A message
    // from which no code can be split is treated as some other refusal.
    const auto split = split_api_code(api->message);
    return split && split->code == "ALREADY_INSTALLED";
}

// Compares install record ids, not listing ids: the question is whether this very record was there
// before, not whether the listing was.
bool lists_record(const std::vector<infrastructure::http::ApiInstallListItem>& installs, const std::string& id) {
    return std::ranges::any_of(installs, [&id](const auto& item) { return item.id == id; });
}

// Far more pages than any user has installs or a listing has versions; a list that does not end
// within them is not known.
constexpr int kMaxPages = 20;

}  // namespace

// Has three outcomes. An error means a page failed; an empty optional means the list could not be
// followed to its end; a vector, possibly with no items, is the complete list. Callers rely on the
// difference: only a complete list can prove that a record is new.
InfraResult<std::optional<std::vector<infrastructure::http::ApiInstallListItem>>>
MarketplaceService::listed_installs() const {
    using Listed = std::optional<std::vector<infrastructure::http::ApiInstallListItem>>;
    std::vector<infrastructure::http::ApiInstallListItem> installs;
    std::optional<std::string> cursor;
    // The pages share the command's time (common/command_time.hpp): a slow list ends with it.
    for (int n = 0; n < kMaxPages; ++n) {
        // The first round sends no cursor and so asks for the start of the list. No limit is sent
        // either.
        auto page = client_.list_installs(cursor, std::nullopt);
        if (!page) {
            // Whatever failed (no answer, a body that stalled or was cut, a 5xx, an answer that does
            // not read), the install would go out unfounded: nothing more is asked.
            marketplace_service_log()->warn("[Marketplace:Service] Could not list the installs: {}",
                                            page.error().display());
            return std::unexpected(std::move(page.error()));
        }
        // Moves the items only; has_more and next_cursor of the page remain intact and are read
        // right after.
        std::ranges::move(page->items, std::back_inserter(installs));
        if (!page->has_more) return Listed(std::move(installs));
        // More is announced, but the cursor is missing or equals the one just sent. Going on would
        // read the same page again until the page bound, so the list is given up as incomplete.
        if (!page->next_cursor || page->next_cursor == cursor) break;
        cursor = std::move(page->next_cursor);
    }
    // Reached after such a cursor, or when 20 pages have been read and the last one still
    // announces more. The items gathered so far are dropped rather than passed off as the full
    // list.
    marketplace_service_log()->warn("[Marketplace:Service] Could not list all installs");
    return Listed();
}

// The order of steps carries the logic: lock, list the records, send the request, look for a local
// holder of the returned record, build and save. The list has to come before the request, since
// afterwards it would contain the new record too and could not tell old from new.
AppResult<dto::InstallResultDto> MarketplaceService::install(const std::string& assistant_id,
                                                             const InstallKind& kind) const {
    marketplace_service_log()->info("[Marketplace:Service] {} {}", kind.starting, assistant_id);
    // One install of a listing at a time: the backend may answer two of them with the same record,
    // and the later one must find the earlier one's local assistant before it saves its own or
    // withdraws the record.
    const auto guard = install_locks_->lock(assistant_id);
    // The records that exist already: the backend may answer with one of them (an earlier install
    // of the same listing), and that one is the user's whatever happens here.
    auto listed = listed_installs();
    // Only a failed read stops the install. An incomplete list passes this test with an empty
    // optional inside, and the install goes on; withdraw then keeps the record, as its age is
    // unknown.
    if (!listed) {
        return failed<dto::InstallResultDto>(std::move(listed.error()),
                                             fmt::format("{} not sent for {}: the installs could not be listed",
                                                         kind.call, assistant_id));
    }
    const auto existing = std::move(*listed);
    // The parentheses are needed, because a call binds tighter than `.*`.
    auto result = (client_.*kind.request)(assistant_id);
    if (!result) {
        // This refusal may still end well: the user's record exists, and perhaps just the local
        // copy is missing. The error is handed over so that restore_install can return it when
        // there is nothing to restore. The lock stays held meanwhile.
        if (already_installed_at_backend(result.error()))
            return restore_install(assistant_id, kind, existing, std::move(result.error()));
        return failed<dto::InstallResultDto>(std::move(result.error()),
                                             fmt::format("{} API call failed for {}", kind.call, assistant_id));
    }
    // The store is obtained once the backend has answered, and the lambdas below share it until
    // the method returns.
    const auto store = assistants_();

    // The record already has its local assistant: the listing is installed, and stays so.
    auto already_installed = [&](const std::string& local_id) -> AppResult<dto::InstallResultDto> {
        // Logged as information and returned directly, not through failed(), so it leaves no error
        // line.
        marketplace_service_log()->info(
            "[Marketplace:Service] Install record {} of {} is already installed as local {}", result->id, assistant_id,
            local_id);
        // Built in the form the backend uses, with the code before the colon, so a caller that
        // looks for ALREADY_INSTALLED handles both cases alike.
        return std::unexpected(
            ApplicationError(InfrastructureError::api(409, "ALREADY_INSTALLED:Assistant is already installed")));
    };
    // Only an id that was found ends the install here. A failed read lets it continue, and
    // withdraw, which reads again, then treats such a failure as a reason to keep the record.
    if (auto holder = local_of_record(*store, result->id); holder && *holder) return already_installed(**holder);

    // The backend has recorded the install: without its local assistant a record made by this call
    // is withdrawn again, so that no install is left that the library does not show and a repeat
    // does not clash with. A record that existed before (or may have), or that a local assistant
    // refers to by now, is left as it is.
    auto withdraw = [&](DomainError error, bool logged) -> AppResult<dto::InstallResultDto> {
        // `logged` is true when the caller has already written its own line, which avoids
        // reporting one failure twice.
        if (!logged)
            marketplace_service_log()->error("[Marketplace:Service] Failed to create local assistant: {}",
                                             error.display());
        // With r1 and r2 listed before the request, an answer of r2 is an older install and is
        // kept, while r3 was made by this call and goes on to the checks below. Without a complete
        // list no record can be shown to be new, so it is kept as well.
        if (!existing || lists_record(*existing, result->id)) {
            marketplace_service_log()->warn(
                "[Marketplace:Service] Kept install record {}: it {}", result->id,
                existing ? "existed before this install" : "may have existed before this install");
            return std::unexpected(ApplicationError(std::move(error)));
        }
        // Looked up afresh, since time has passed since the first look. A holder means the listing
        // is installed, a failed read keeps the record, and only a clear "none" leads to the
        // uninstall below.
        auto holder = local_of_record(*store, result->id);
        if (holder && *holder) return already_installed(**holder);
        if (!holder) {
            marketplace_service_log()->warn(
                "[Marketplace:Service] Kept install record {}: no local assistant read ({})", result->id,
                holder.error().display());
            return std::unexpected(ApplicationError(std::move(error)));
        }
        // A failed withdrawal is logged and changes nothing for the caller, who gets the original
        // error in either case, as that is what stopped the install.
        if (auto removed = client_.uninstall(result->id); !removed) {
            marketplace_service_log()->error("[Marketplace:Service] Failed to withdraw install record {}: {}",
                                             result->id, removed.error().display());
        } else {
            marketplace_service_log()->info("[Marketplace:Service] Withdrew install record {}", result->id);
        }
        return std::unexpected(ApplicationError(std::move(error)));
    };

    // Both the listing id and the record id go into the local assistant. Later calls find it by
    // them: update, detach and unsubscribe match on the listing, uninstall on the record.
    auto assistant = domain::Assistant::new_from_marketplace(
        result->assistant.name, result->installed_version.system_prompt, assistant_id, std::string(kind.install_type),
        result->id, result->installed_version.version_number);
    // Nothing has been logged for this refusal yet, hence `false`; the save below logs its own
    // line and passes `true`.
    if (!assistant) return withdraw(std::move(assistant.error()), false);
    const std::string local_id = assistant->id().as_str();
    if (auto saved = store->save_assistant(*assistant); !saved) {
        marketplace_service_log()->error("[Marketplace:Service] Failed to save {} assistant locally: {}", kind.saved,
                                         saved.error().display());
        return withdraw(std::move(saved.error()), true);
    }
    marketplace_service_log()->info("[Marketplace:Service] {} {} -> local {}", kind.done, assistant_id, local_id);
    // The result joins both sides: the backend's record id and version, and the local id under
    // which the copy was saved.
    return dto::InstallResultDto{result->id, assistant_id, std::string(kind.install_type), local_id,
                                 dto::VersionDetailDto::from(result->installed_version)};
}

// Rebuilds the local copy of an install the backend already holds. It finds the user's record,
// makes sure no local assistant stands for it, fetches the installed version's prompt from the
// history, and saves. Where the record or the version cannot be found, or a local copy exists, the
// backend's refusal is returned. It sends no install request and withdraws no record. It expects
// the caller to hold the listing's lock.
AppResult<dto::InstallResultDto> MarketplaceService::restore_install(
    const std::string& assistant_id, const InstallKind& kind,
    const std::optional<std::vector<infrastructure::http::ApiInstallListItem>>& listed,
    InfrastructureError refusal) const {
    using Result = dto::InstallResultDto;
    // The refusal as it came, for the page to show: the listing is installed here, or its install
    // cannot be made local.
    auto refused = [&]() {
        // Moves the refusal out, so it may run once only; each use is a return statement, which
        // keeps to that.
        return failed<Result>(std::move(refusal), fmt::format("{} API call failed for {}", kind.call, assistant_id));
    };
    marketplace_service_log()->info("[Marketplace:Service] {} is installed at the backend already", assistant_id);

    // The user's install of the listing: from the list read before the request, or read now when
    // that one could not be read or does not show it.
    auto install_of = [&](const std::vector<infrastructure::http::ApiInstallListItem>& installs)
        -> std::optional<infrastructure::http::ApiInstallListItem> {
        for (const auto& item : installs) {
            // A record with an uninstall time belongs to an ended install and is passed over, so
            // an older ended record does not hide a current one further down the list.
            if (item.assistant_id == assistant_id && !item.uninstalled_at) return item;
        }
        return std::nullopt;
    };
    std::optional<infrastructure::http::ApiInstallListItem> held;
    if (listed) held = install_of(*listed);
    if (!held) {
        // The second list can show a record made after the first was read. If it fails or is
        // incomplete, `held` stays empty and the search below goes by the listing id alone.
        if (auto now = listed_installs(); now && *now) held = install_of(**now);
    }

    // A local assistant that stands for the listing or its install: the listing is installed.
    const auto store = assistants_();
    auto locals = store->list_assistants();
    if (!locals) {
        return local_failure<Result>(std::move(locals.error()), "Failed to read the local assistants");
    }
    for (const auto& a : *locals) {
        // Either match is enough to avoid a second copy. `held` is tested before its id is read,
        // because this loop also runs when no record was found.
        if (a.marketplace_id() == assistant_id || (held && a.install_record_id() == held->id)) {
            marketplace_service_log()->info("[Marketplace:Service] {} is installed as local {}", assistant_id,
                                            a.id().as_str());
            return refused();
        }
    }
    if (!held) {
        marketplace_service_log()->warn("[Marketplace:Service] No install of {} is listed", assistant_id);
        return refused();
    }

    // The installed version's prompt, from the listing's version history.
    const std::uint32_t number = held->installed_version.version_number;
    std::optional<infrastructure::http::ApiVersionDetail> version;
    std::optional<std::string> cursor;
    // Walks the history until the version turns up, the pages end or the page bound is reached.
    for (int n = 0; n < kMaxPages && !version; ++n) {
        auto page = client_.get_version_history(assistant_id, cursor, std::nullopt);
        if (!page) {
            // Here the history's own error is returned and not the refusal: whether the copy can
            // be rebuilt is still open, and a repeat may succeed.
            return failed<Result>(std::move(page.error()), "Get version history failed for " + assistant_id);
        }
        const auto found = std::ranges::find_if(page->items, [&](const auto& v) {
            // The id or the number will do, and the first entry that fits either is taken. For an
            // install at version 3, an entry numbered 3 is accepted even under another id.
            return v.id == held->installed_version_id || v.version_number == number;
        });
        if (found != page->items.end()) {
            // Copied field by field, as `found` points into the page, which is gone after this
            // round.
            version = infrastructure::http::ApiVersionDetail{found->id, found->version_number, found->system_prompt,
                                                             found->created_at};
        }
        // The same stop rule as in listed_installs: a missing or repeated cursor ends the walk
        // before the bound.
        if (!page->has_more || !page->next_cursor || page->next_cursor == cursor) break;
        cursor = std::move(page->next_cursor);
    }
    if (!version) {
        marketplace_service_log()->warn("[Marketplace:Service] Version {} of {} is not in its history", number,
                                        assistant_id);
        return refused();
    }

    // The local copy takes the install's own type, which is what updating and detaching act on.
    const std::string install_type =
        held->type == "SUBSCRIBE" || held->type == "FORK" ? held->type : std::string(kind.install_type);
    // Takes the version the record names, not the newest one. With version 3 installed and 5
    // published, the copy gets the prompt and the number of version 3, so it agrees with the
    // backend and a later update can bring it forward.
    auto assistant = domain::Assistant::new_from_marketplace(held->assistant.name, version->system_prompt, assistant_id,
                                                             install_type, held->id, version->version_number);
    if (!assistant) {
        return local_failure<Result>(std::move(assistant.error()), "Failed to create local assistant");
    }
    const std::string local_id = assistant->id().as_str();
    // A failure here leaves the backend's record alone, since this call did not create it. A
    // repeated install is then refused again and leads back to this path.
    if (auto saved = store->save_assistant(*assistant); !saved) {
        return local_failure<Result>(std::move(saved.error()),
                                     fmt::format("Failed to save {} assistant locally", kind.saved));
    }
    marketplace_service_log()->info("[Marketplace:Service] {} {} -> local {} (install record {} kept)", kind.done,
                                    assistant_id, local_id, held->id);
    // Reports the type that was stored, which may differ from the one asked for: forking a listing
    // that is held as SUBSCRIBE gives back SUBSCRIBE.
    return Result{held->id, assistant_id, install_type, local_id, dto::VersionDetailDto::from(*version)};
}

AppResult<dto::InstallResultDto> MarketplaceService::subscribe_assistant(const std::string& assistant_id) const {
    // The texts follow the field order of InstallKind. The first one is stored with the assistant
    // and compared in restore_install, so it must keep this exact spelling; the other texts only
    // reach the log.
    static constexpr InstallKind kSubscribe{
        "SUBSCRIBE",  "Subscribing to assistant", "Subscribe",
        "subscribed", "Subscribed to assistant",  &infrastructure::http::MarketplaceHttpClient::subscribe};
    return install(assistant_id, kSubscribe);
}

AppResult<dto::InstallResultDto> MarketplaceService::fork_assistant(const std::string& assistant_id) const {
    // Differs from a subscription only in its texts and in the request it sends; locking,
    // restoring and withdrawing are shared through install().
    static constexpr InstallKind kFork{
        "FORK",   "Forking assistant", "Fork",
        "forked", "Forked assistant",  &infrastructure::http::MarketplaceHttpClient::fork};
    return install(assistant_id, kFork);
}

// One page for the caller to show, while listed_installs follows the cursors to the end for the
// service's own decisions.
AppResult<dto::PaginatedDto<dto::InstallListItemDto>> MarketplaceService::list_installs(
    const std::optional<std::string>& cursor, std::optional<std::uint32_t> limit) const {
    marketplace_service_log()->info("[Marketplace:Service] Listing installs");
    auto page = client_.list_installs(cursor, limit);
    if (!page) {
        return failed<dto::PaginatedDto<dto::InstallListItemDto>>(std::move(page.error()), "List installs failed");
    }
    marketplace_service_log()->info("[Marketplace:Service] Listed {} installs (has_more={})", page->items.size(),
                                    page->has_more);
    return page_of<dto::InstallListItemDto>(std::move(*page));
}

// Reads the local row twice around the request. The first read only shows that the store can be
// read; the second supplies the row that is changed. Using the first one for writing would undo
// edits saved while the backend was answering.
AppResult<dto::UpdateInstallResultDto> MarketplaceService::update_install(const std::string& assistant_id,
                                                                          const std::string& local_id) const {
    using Result = dto::UpdateInstallResultDto;
    marketplace_service_log()->info("[Marketplace:Service] Updating install for {} (local: {})", assistant_id,
                                    local_id);
    const auto store = assistants_();
    // A store that cannot be read fails before the backend is asked.
    if (auto before = install_assistant(*store, local_id, has_marketplace_id(assistant_id)); !before) {
        // Only a failed read ends the call at this point. A missing row does not: the request is
        // still sent, and the case is dealt with after the second read.
        return local_failure<Result>(std::move(before.error()), "Failed to fetch local assistant " + local_id);
    }
    auto result = client_.update_install(assistant_id);
    if (!result) {
        return failed<Result>(std::move(result.error()), "Update install API call failed for " + assistant_id);
    }
    // A reference into `result`, which lives to the end of the method.
    const auto& version = result->installed_version;

    // Read again now: changes saved while the backend answered are kept.
    auto current = install_assistant(*store, local_id, has_marketplace_id(assistant_id));
    if (!current)
        return local_failure<Result>(std::move(current.error()), "Failed to fetch local assistant " + local_id);
    if (!*current) {
        marketplace_service_log()->warn("[Marketplace:Service] Local assistant {} not found during update-install",
                                        local_id);
        // The backend has already moved the install to the new version, so this is a success. The
        // empty previous prompt tells the caller that no local prompt was replaced.
        return Result{dto::VersionDetailDto::from(version), std::nullopt};
    }
    // Copied before the next line moves the assistant out, because the result returns the replaced
    // prompt.
    std::optional<std::string> previous = (*current)->system_prompt();
    auto updated = std::move(**current).set_system_prompt(version.system_prompt);
    // The entity may refuse the new prompt. The store has not been written at this point, so the
    // local row keeps its old prompt and version number.
    if (!updated) return std::unexpected(ApplicationError(std::move(updated.error())));
    // Stamped and hashed last, so that the stored hash covers the row as written.
    auto assistant = std::move(*updated).set_marketplace_version_number(version.version_number);
    // Prompt and version number are written in a single save, so the row does not pair a new
    // prompt with an old number.
    if (auto saved = store->save_assistant(assistant); !saved) {
        return local_failure<Result>(std::move(saved.error()), "Failed to update local assistant " + local_id);
    }
    marketplace_service_log()->info("[Marketplace:Service] Updated install for {} to version {} (local: {})",
                                    assistant_id, version.version_number, local_id);
    return Result{dto::VersionDetailDto::from(version), std::move(previous)};
}

// Turns a subscription into an independent copy, first at the backend and then in the local row.
// If the backend refuses, the local type stays as it was and both sides still agree.
AppResult<dto::DetachResultDto> MarketplaceService::detach_assistant(const std::string& assistant_id,
                                                                     const std::string& local_id) const {
    using Result = dto::DetachResultDto;
    marketplace_service_log()->info("[Marketplace:Service] Detaching assistant {} (local: {})", assistant_id, local_id);
    auto result = client_.detach(assistant_id);
    if (!result) return failed<Result>(std::move(result.error()), "Detach API call failed for " + assistant_id);

    const auto store = assistants_();
    auto local = install_assistant(*store, local_id, has_marketplace_id(assistant_id));
    if (!local) return local_failure<Result>(std::move(local.error()), "Failed to fetch local assistant " + local_id);
    // Without a matching row there is nothing to convert. The backend has detached already, so
    // this is logged and the call still succeeds.
    if (!*local) {
        marketplace_service_log()->warn("[Marketplace:Service] Local assistant {} not found during detach", local_id);
    } else {
        // The type is set before the hash is refreshed; in the other order the hash would be taken
        // from the row with its former type.
        auto fork = std::move(**local).set_install_type(std::string("FORK")).refresh_change_hash();
        if (auto saved = store->save_assistant(fork); !saved) {
            return local_failure<Result>(std::move(saved.error()), "Failed to update local assistant " + local_id);
        }
    }
    marketplace_service_log()->info("[Marketplace:Service] Detached {} -> FORK (local: {})", assistant_id, local_id);
    return dto::DetachResultDto::from(*result);
}

namespace {

// Deletes the install's local assistant when `local_id` names it; another assistant, or none, is
// left alone.
template <class Belongs>
AppResult<void> delete_install_assistant(domain::AssistantRepository& store, const std::string& local_id,
                                         Belongs belongs) {
    // The ownership test and the deletion use the same store and the same id, so what is deleted
    // is the row that was looked up.
    auto local = install_assistant(store, local_id, belongs);
    if (!local) return local_failure<void>(std::move(local.error()), "Failed to fetch local assistant " + local_id);
    // Counts as success: the aim is that no local copy of the install remains, and that holds
    // already. This also lets a caller pass a local id that has since been deleted.
    if (!*local) return {};
    if (auto deleted = store.delete_assistant(domain::LocalAssistantId(local_id)); !deleted) {
        return local_failure<void>(std::move(deleted.error()), "Failed to delete local assistant " + local_id);
    }
    return {};
}

}  // namespace

// The backend goes first. If it refuses, the local assistant is kept, so the user does not lose a
// copy whose subscription still stands.
AppResult<dto::MarketplaceMessageDto> MarketplaceService::unsubscribe(const std::string& assistant_id,
                                                                      const std::string& local_id) const {
    marketplace_service_log()->info("[Marketplace:Service] Unsubscribing from assistant {} (local: {})", assistant_id,
                                    local_id);
    auto result = client_.unsubscribe(assistant_id);
    if (!result) {
        return failed<dto::MarketplaceMessageDto>(std::move(result.error()),
                                                  "Unsubscribe API call failed for " + assistant_id);
    }
    // The error is passed on without another log line, since delete_install_assistant has logged
    // it. The backend's side is not undone when the local deletion fails.
    if (auto deleted = delete_install_assistant(*assistants_(), local_id, has_marketplace_id(assistant_id)); !deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    marketplace_service_log()->info("[Marketplace:Service] Unsubscribed from {} and deleted local {}", assistant_id,
                                    local_id);
    return dto::MarketplaceMessageDto{std::move(result->message)};
}

// Works like unsubscribe but is keyed on the install record, so it needs no listing id.
AppResult<dto::MarketplaceMessageDto> MarketplaceService::uninstall(const std::string& record_id,
                                                                    const std::string& local_id) const {
    marketplace_service_log()->info("[Marketplace:Service] Uninstalling record {} (local: {})", record_id, local_id);
    auto result = client_.uninstall(record_id);
    if (!result) {
        return failed<dto::MarketplaceMessageDto>(std::move(result.error()),
                                                  "Uninstall API call failed for " + record_id);
    }
    // The row has to carry this record id to be deleted. A local assistant of the same listing
    // under another record does not match and stays.
    auto of_record = [&record_id](const domain::Assistant& a) { return a.install_record_id() == record_id; };
    if (auto deleted = delete_install_assistant(*assistants_(), local_id, of_record); !deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    marketplace_service_log()->info("[Marketplace:Service] Uninstalled record {} and deleted local {}", record_id,
                                    local_id);
    return dto::MarketplaceMessageDto{std::move(result->message)};
}

// ------------------------------------------------------------------ version history and builders

AppResult<dto::PaginatedDto<dto::VersionHistoryItemDto>> MarketplaceService::get_version_history(
    const std::string& assistant_id, const std::optional<std::string>& cursor,
    std::optional<std::uint32_t> limit) const {
    // Uses the same client call as restore_install, but returns one page for display and leaves
    // the paging to the caller.
    marketplace_service_log()->info("[Marketplace:Service] Getting version history for {}", assistant_id);
    auto page = client_.get_version_history(assistant_id, cursor, limit);
    if (!page) {
        return failed<dto::PaginatedDto<dto::VersionHistoryItemDto>>(std::move(page.error()),
                                                                     "Get version history failed for " + assistant_id);
    }
    marketplace_service_log()->info("[Marketplace:Service] Version history for {} has {} entries", assistant_id,
                                    page->items.size());
    // Moves the page after its size has been logged.
    return page_of<dto::VersionHistoryItemDto>(std::move(*page));
}

AppResult<dto::BuilderProfileDto> MarketplaceService::get_builder_profile(const std::string& user_id,
                                                                          const std::optional<std::string>& cursor,
                                                                          std::optional<std::uint32_t> limit) const {
    marketplace_service_log()->info("[Marketplace:Service] Getting builder profile for {}", user_id);
    auto profile = client_.get_builder_profile(user_id, cursor, limit);
    if (!profile) {
        return failed<dto::BuilderProfileDto>(std::move(profile.error()), "Get builder profile failed for " + user_id);
    }
    // BuilderProfileDto::from converts the profile as a whole, so page_of is not used for it here.
    return dto::BuilderProfileDto::from(std::move(*profile));
}

}  // namespace lanternix::application
