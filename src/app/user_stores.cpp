/*
 * Opens the per-user stores and hands out consistent copies of them. Opening, copying and
 * replacing each expand the same store list through a local macro, so their order cannot drift
 * apart. Copying first looks for a stamp on the calling thread and takes the locks only when none
 * matches these handles.
 */
#include "app/user_stores.hpp"

#include <utility>

#include "common/logging.hpp"
#include "infrastructure/storage/paths.hpp"

namespace lanternix::app {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> user_stores_log() {
    return common::logging::get("lanternix_lib::infrastructure::container");
}

// An empty value that carries a store type, so that overload resolution picks how to open it: the
// conversation store's plain overload wins over the template.
template <class T>
struct Tag {};

// The stamp of the request this thread runs, if any.
thread_local const UserStoreHandles::Stamp* t_stamp = nullptr;

// A SQLite store: its file on the data root, or in the user's database directory.
template <class Store>
InfraResult<std::shared_ptr<Store>> open_store(Tag<Store>, const StoreLocation& where) {
    return where.on_data_root() ? Store::create() : Store::with_user_dir(where.db_dir);
}

// The conversation store: its directory (with missing parents) is created when needed.
InfraResult<std::shared_ptr<infrastructure::storage::FileConversationRepository>> open_store(
    Tag<infrastructure::storage::FileConversationRepository>, const StoreLocation& where) {
    using infrastructure::storage::FileConversationRepository;
    auto store = FileConversationRepository::create(where.conversations_dir);
    if (!store) {
        // The prefix tells a failure on the data root from one in a user's directories.
        const char* prefix = where.on_data_root() ? "Failed to initialize conversation repository: "
                                                  : "Failed to initialize user conversation repository: ";
        return std::unexpected(InfrastructureError::store_failure(prefix + store.error().display()));
    }
    if (where.on_data_root()) {
        user_stores_log()->info("Conversation repository initialized at {}",
                                infrastructure::storage::quoted_path(where.conversations_dir));
    }
    return std::make_shared<FileConversationRepository>(std::move(*store));
}

}  // namespace

InfraResult<UserStores> open_user_stores(const StoreLocation& where,
                                         const std::function<void(std::string_view member)>& before_store) {
    UserStores stores;
// One block per store: `#member` turns the name into text, so the hook gets "settings" for the
// first one. The `return` leaves the whole function, and `stores` then releases what was already
// opened. An empty line logs nothing here; the conversation store writes its own, with the path.
#define LANTERNIX_OPEN_STORE(member, Type, line)                                          \
    {                                                                                     \
        if (before_store) before_store(#member);                                          \
        auto opened = open_store(Tag<Type>{}, where);                                     \
        if (!opened) return std::unexpected(std::move(opened).error());                   \
        stores.member = std::move(*opened);                                               \
        if (where.on_data_root() && *(line) != '\0') user_stores_log()->info("{}", line); \
    }
    LANTERNIX_USER_STORES(LANTERNIX_OPEN_STORE)
#undef LANTERNIX_OPEN_STORE
    return stores;
}

// The handles start out null and are filled the same way as in a user switch.
UserStoreHandles::UserStoreHandles(UserStores s) { replace(std::move(s)); }

// Keeps addresses, not copies: the handles and the stores must both outlive the stamp. The earlier
// stamp is remembered, so stamps can nest.
UserStoreHandles::Stamp::Stamp(const UserStoreHandles& handles, const UserStores& stores)
    : handles_(&handles), stores_(&stores), previous_(t_stamp) {
    t_stamp = this;
}

// Puts back the stamp that was there before, which is right only if stamps end in the reverse
// order of their creation.
UserStoreHandles::Stamp::~Stamp() { t_stamp = previous_; }

UserStores UserStoreHandles::current() const {
    // Goes from the innermost stamp outwards and passes over those made for other handles, so
    // nested stamps on different handles do not hide each other.
    for (const Stamp* stamp = t_stamp; stamp != nullptr; stamp = stamp->previous_) {
        if (stamp->handles_ == this) return *stamp->stores_;
    }
    // Every read lock in the list's order, the one order in which any code holds several of them;
    // all are released together once every store has been copied.
#define LANTERNIX_LOCK_HANDLE(member, Type, line) const auto member##_lock = member.read_lock();
    // The locks are named locals of the function, not of a block, so they last until it returns.
    LANTERNIX_USER_STORES(LANTERNIX_LOCK_HANDLE)
#undef LANTERNIX_LOCK_HANDLE
    UserStores s;
#define LANTERNIX_COPY_HANDLE(member, Type, line) s.member = member.value_under_lock();
    LANTERNIX_USER_STORES(LANTERNIX_COPY_HANDLE)
#undef LANTERNIX_COPY_HANDLE
    return s;
}

void UserStoreHandles::replace(UserStores s) {
// The old store is released inside each handle's `replace`, after that handle's lock is given up
// and before the next store is exchanged.
#define LANTERNIX_REPLACE_HANDLE(member, Type, line) member.replace(std::move(s.member));
    LANTERNIX_USER_STORES(LANTERNIX_REPLACE_HANDLE)
#undef LANTERNIX_REPLACE_HANDLE
}

}  // namespace lanternix::app
