/*
 * Checks that the owning wrappers around GLib pointers release what they hold exactly when
 * expected. Weak references and a destroy callback count the releases, since a freed object cannot
 * be inspected. The remaining test reuses one error wrapper for two failing calls.
 */
#include "platform/os/glib_handles.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace lanternix::platform::os {
namespace {

// Counts the objects finalized while it watches.
struct Finalized {
    int count = 0;
    void watch(GObject* object) {
        // A weak reference does not keep the object alive, but its callback writes to this
        // counter, so the counter must outlive the objects it watches.
        g_object_weak_ref(
            object, [](gpointer self, GObject*) { ++static_cast<Finalized*>(self)->count; }, this);
    }
};

GObject* new_object() { return G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)); }

gboolean fail_with(const char* message, GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, message);
    return FALSE;
}

TEST(GlibHandles, ReleaseTheirObjectOnceWhetherAdoptedOrRetained) {
    Finalized finalized;
    {
        auto owned = adopt(new_object());
        finalized.watch(owned.get());
        // The count goes from 1 to 2 here, back to 1 at the reset, and to 0 when the scope ends.
        auto shared = retain(owned.get());
        owned.reset();
        EXPECT_EQ(finalized.count, 0) << "the retained reference keeps it alive";
    }
    EXPECT_EQ(finalized.count, 1);

    // A list that owns its elements unrefs each of them.
    GList* list = nullptr;
    for (int i = 0; i < 3; ++i) {
        GObject* object = new_object();
        finalized.watch(object);
        list = g_list_prepend(list, object);
    }
    GObjectListPtr items(list);
    items.reset();
    // One from the first part plus three list elements.
    EXPECT_EQ(finalized.count, 4);
}

TEST(GlibHandles, FillAnErrorThroughTheOutParameterAndFreeThePreviousOne) {
    GErrorPtr error;
    EXPECT_FALSE(fail_with("first", out_ptr(error)));
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->message, "first");
    // GLib does not overwrite an error that is already set, so the slot must be emptied before
    // this call for "second" to appear.
    EXPECT_FALSE(fail_with("second", out_ptr(error)));
    EXPECT_STREQ(error->message, "second");

    GCharPtr text(g_strdup("held"));
    EXPECT_STREQ(text.get(), "held");
}

TEST(GlibHandles, UnrefAHashTableWithItsValues) {
    int freed = 0;
    {
        // Both entries point at the same counter, so destroying the table raises it to 2. The keys
        // are literals and get no destroy function.
        GHashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                                  [](gpointer value) { ++*static_cast<int*>(value); }));
        g_hash_table_insert(table.get(), const_cast<char*>("service"), &freed);
        g_hash_table_insert(table.get(), const_cast<char*>("account"), &freed);
        GStringSListPtr names(g_slist_prepend(nullptr, g_strdup("a")));
        EXPECT_EQ(freed, 0);
    }
    EXPECT_EQ(freed, 2);
}

}  // namespace
}  // namespace lanternix::platform::os
