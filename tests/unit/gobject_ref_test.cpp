/*
 * Checks the GObjectRef owners. adopt takes over an existing reference, ref adds one, and ref_sink
 * takes over a floating one. Moves hand the reference on, and reset, assignment or the last
 * owner's destruction drop it once. A weak-ref counter in Watched shows exactly when each object
 * is finalized. GBytesRef, GErrorOwned and GOwned apply the same ownership to other GLib types,
 * each with its own free function.
 */
#include "shell/platform/linux/gobject_ref.h"

#include <gtest/gtest.h>

#include <utility>

#include <gio/gio.h>

namespace {

using namespace shell::linux_gtk;

// A plain GObject that counts how often it was finalized.
struct Watched {
  int finalized = 0;
  // The weak-ref callback runs when the object is finalized, so finalized counts finalizations
  // across every object this Watched made.
  GObject* make(GType type = G_TYPE_OBJECT) {
    auto* object = static_cast<GObject*>(g_object_new(type, nullptr));
    g_object_weak_ref(
        object, [](gpointer data, GObject*) { ++*static_cast<int*>(data); }, &finalized);
    return object;
  }
};

TEST(GObjectRef, AnAdoptedReferenceGoesOnceWithItsLastOwner) {
  Watched watched;
  {
    GObjectRef<GObject> first = adopt(watched.make());
    ASSERT_TRUE(first);
    GObjectRef<GObject> second = std::move(first);
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from owner holds nothing
    EXPECT_EQ(watched.finalized, 0);
    GObjectRef<GObject> third;
    third = std::move(second);
    GObjectRef<GObject>& same = third;
    // Moving through an alias of itself must not drop the reference; finalized stays 0 below.
    third = std::move(same);  // a move onto itself keeps the reference
    EXPECT_TRUE(third);
    EXPECT_EQ(watched.finalized, 0);
  }
  EXPECT_EQ(watched.finalized, 1);

  // Assigning over an owner lets its old reference go at once; reset() the same.
  GObjectRef<GObject> held = adopt(watched.make());
  held = adopt(watched.make());
  // 2 counts the object from the first block plus the one released by this assignment.
  EXPECT_EQ(watched.finalized, 2);
  held.reset();
  EXPECT_EQ(watched.finalized, 3);
  held.reset();  // nothing held: nothing happens
  EXPECT_EQ(watched.finalized, 3);
}

TEST(GObjectRef, RefSharesAndReleaseHandsTheReferenceBack) {
  Watched watched;
  GObject* object = watched.make();
  {
    GObjectRef<GObject> shared = ref(object);
    EXPECT_EQ(shared.get(), object);
    // g_object_new's reference plus the one ref added: 2.
    EXPECT_EQ(object->ref_count, 2u);
  }
  EXPECT_EQ(object->ref_count, 1u);
  GObjectRef<GObject> owner = adopt(object);
  // release gives up ownership without unreffing, so the caller must drop the reference itself, as
  // the g_object_unref below does.
  GObject* handed = owner.release();
  EXPECT_FALSE(owner);
  EXPECT_EQ(handed, object);
  EXPECT_EQ(watched.finalized, 0);
  g_object_unref(handed);
  EXPECT_EQ(watched.finalized, 1);
  // ref on null gives an empty owner rather than a reference.
  EXPECT_FALSE(ref<GObject>(nullptr));
}

TEST(GObjectRef, RefSinkTakesOverAFloatingReference) {
  Watched watched;
  // Objects of G_TYPE_INITIALLY_UNOWNED start with a floating reference.
  GObject* floating = watched.make(G_TYPE_INITIALLY_UNOWNED);
  ASSERT_TRUE(g_object_is_floating(floating));
  {
    GObjectRef<GObject> sunk = ref_sink(floating);
    EXPECT_FALSE(g_object_is_floating(floating));
    // Sinking converts the floating reference instead of adding one, so the count stays 1 and
    // leaving the block finalizes the object.
    EXPECT_EQ(floating->ref_count, 1u);
  }
  EXPECT_EQ(watched.finalized, 1);
}

TEST(GObjectRef, OtherGLibTypesGoThroughTheirOwnRelease) {
  int freed = 0;
  {
    auto bytes = GBytesRef::adopt(g_bytes_new_with_free_func(
        "abc", 3, [](gpointer data) { ++*static_cast<int*>(data); }, &freed));
    EXPECT_EQ(g_bytes_get_size(bytes.get()), 3u);
  }
  EXPECT_EQ(freed, 1);

  // An out argument: whatever was held goes before the new value is written.
  GErrorOwned error;
  // g_set_error_literal expects an empty slot; out() provides one each time, which is why the
  // second call works.
  g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "first");
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->message, "first");
  g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "second");
  EXPECT_STREQ(error->message, "second");

  auto text = GOwned<char, g_free>::adopt(g_strdup("held"));
  EXPECT_STREQ(text.get(), "held");
}

}  // namespace
