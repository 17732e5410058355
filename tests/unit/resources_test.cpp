#include "shell/core/bridge/resources.h"

#include <gtest/gtest.h>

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

}  // namespace
