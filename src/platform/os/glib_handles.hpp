#pragma once
// Owning handles for the C objects of GLib and the libraries built on it (GObject, GIO, libsecret,
// WebKitGTK, JavaScriptCore, libsoup). Each handle is a `std::unique_ptr` whose deleter calls the
// object's own release function, so feature code never unrefs or frees by hand:
//
//     GErrorPtr error;
//     GCharPtr text(g_strdup_printf(...));
//     if (!g_file_get_contents(path, out_ptr(text), nullptr, out_ptr(error))) log(error->message);
//
// `UniqueHandle<T, Release>` makes a handle for any other type; `adopt` takes over a reference that
// a call handed out, `retain` takes a new one on an object someone else owns. A handle is as thread
// safe as the object it holds: GObject reference counts are atomic, everything else is confined to
// the thread that uses it.

#include <memory>
#include <utility>

#include <glib-object.h>
#include <glib.h>

namespace lanternix::platform::os {

// The deleter of a handle: calls `Release` on a non-null pointer.
template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* p) const noexcept {
        Release(p);
    }
};

template <class T, auto Release>
using UniqueHandle = std::unique_ptr<T, ReleaseWith<Release>>;

// Any GObject (widgets, web views, JSCValue, WebKit responses, GInputStream, ...).
template <class T>
using GObjectPtr = UniqueHandle<T, g_object_unref>;

using GErrorPtr = UniqueHandle<GError, g_error_free>;
using GCharPtr = UniqueHandle<gchar, g_free>;
using GBytesPtr = UniqueHandle<GBytes, g_bytes_unref>;
using GHashTablePtr = UniqueHandle<GHashTable, g_hash_table_unref>;
using GVariantPtr = UniqueHandle<GVariant, g_variant_unref>;

namespace detail {
inline void free_object_list(GList* list) { g_list_free_full(list, g_object_unref); }
inline void free_string_slist(GSList* list) { g_slist_free_full(list, g_free); }
}  // namespace detail

// A list that owns a reference on each of its GObject elements (a search's SecretItem list and
// the like): the elements are unreffed, then the list is freed.
using GObjectListPtr = UniqueHandle<GList, detail::free_object_list>;
// A list that owns each of its string elements (file names of a file chooser and the like).
using GStringSListPtr = UniqueHandle<GSList, detail::free_string_slist>;

// Takes over a reference that a call returned ("transfer full").
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Takes a reference of its own on an object that stays owned elsewhere ("transfer none").
template <class T>
GObjectPtr<T> retain(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GObjectPtr<T>(object);
}

// Lets a C call fill a handle through its out parameter (`T**`): whatever the handle held is
// released first, and what the call stored is owned by the handle when the expression ends.
template <class T, class D>
class OutPtr {
public:
    explicit OutPtr(std::unique_ptr<T, D>& owner) : owner_(owner) {}
    OutPtr(const OutPtr&) = delete;
    OutPtr& operator=(const OutPtr&) = delete;
    ~OutPtr() { owner_.reset(raw_); }
    operator T**() && { return &raw_; }

private:
    std::unique_ptr<T, D>& owner_;
    T* raw_ = nullptr;
};

template <class T, class D>
OutPtr<T, D> out_ptr(std::unique_ptr<T, D>& owner) {
    owner.reset();
    return OutPtr<T, D>(owner);
}

}  // namespace lanternix::platform::os
