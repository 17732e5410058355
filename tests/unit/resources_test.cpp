#include "shell/core/bridge/resources.h"

#include <gtest/gtest.h>

#include "shell/core/app/app.h"
#include "tests/support/test_backend.h"

namespace {

struct Update {
  std::string version;
};
struct Channel {};

TEST(ResourceTable, LooksResourcesUpByIdAndKind) {
  shell::ResourceTable table;
  auto update = std::make_shared<Update>(Update{"1.0.0"});
  shell::ResourceId a = table.add(update);
  shell::ResourceId b = table.add(std::make_shared<Channel>());
  EXPECT_NE(a, b);

  auto found = table.get<Update>(a);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get(), update.get());

  auto wrong_kind = table.get<Update>(b);
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().message, "The resource id " + std::to_string(b) + " is invalid.");
  EXPECT_EQ(table.get<Channel>(4294967295u).error().message, "The resource id 4294967295 is invalid.");

  auto copied = table.with<Update>(a, [](const Update& u) { return u; });
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->version, "1.0.0");
  EXPECT_FALSE(table.with<Channel>(a, [](const Channel&) {}));
}

TEST(ResourceTable, ClosingRemovesTheEntryButSharersKeepTheValue) {
  shell::ResourceTable table;
  shell::ResourceId id = table.add(std::make_shared<Update>(Update{"2.0.0"}));
  auto held = *table.get<Update>(id);
  EXPECT_TRUE(table.close(id));
  EXPECT_EQ(table.close(id).error().message, "The resource id " + std::to_string(id) + " is invalid.");
  EXPECT_FALSE(table.get<Update>(id));
  EXPECT_EQ(held->version, "2.0.0");
  // A freed id is not handed out again while ids remain.
  EXPECT_NE(table.add(std::make_shared<Channel>()), id);
}

TEST(ResourceTable, AddWithinKeepsToACapForOneKind) {
  shell::ResourceTable table;
  auto first = std::make_shared<Update>();
  auto a = table.add_within(first, 2);
  auto b = table.add_within(std::make_shared<Update>(), 2);
  table.add(std::make_shared<Channel>());  // other kinds do not count
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(table.add_within(std::make_shared<Update>(), 2));
  EXPECT_TRUE(table.add_within(std::make_shared<Channel>(), 2)) << "two channels at most, and there was one";

  // Only the value the caller put there is taken out again.
  table.close_if_holds(*a, std::make_shared<Update>().get());
  EXPECT_TRUE(table.get<Update>(*a));
  table.close_if_holds(*a, first.get());
  EXPECT_FALSE(table.get<Update>(*a));
  EXPECT_TRUE(table.add_within(std::make_shared<Update>(), 2)) << "closing made room";
  EXPECT_FALSE(table.add_within(std::make_shared<Update>(), 2));
  table.clear();
  EXPECT_TRUE(table.add_within(std::make_shared<Update>(), 1));
}

// What a page held goes when the webview shows another page, also when a command of the old page
// still holds the table; other webviews keep theirs.
TEST(ResourceTable, APageChangeClosesWhatTheOldPageHeld) {
  auto backend = std::make_unique<shell::testing::TestBackend>();
  auto* test_backend = backend.get();
  auto built = shell::Builder().build(shell::testing::test_context(), std::move(backend));
  ASSERT_TRUE(built) << built.error().message;
  auto app = std::move(*built);

  auto handle = std::make_shared<Update>(Update{"old page"});
  auto kept = std::make_shared<Update>(Update{"other webview"});
  auto old_table = app->resources("main");  // as a command of the old page still at work holds it
  const shell::ResourceId id = old_table->add(handle);
  app->resources("other")->add(kept);

  test_backend->navigate("main");
  EXPECT_EQ(handle.use_count(), 1) << "the old page's resource was closed";
  EXPECT_EQ(old_table->size(), 0u);
  EXPECT_NE(app->resources("main"), old_table);
  EXPECT_FALSE(app->resources("main")->get<Update>(id));
  EXPECT_EQ(kept.use_count(), 2);

  // What the old page's command adds afterwards does not reach the new page.
  old_table->add(std::make_shared<Update>(Update{"late"}));
  EXPECT_EQ(app->resources("main")->size(), 0u);
}

}  // namespace
