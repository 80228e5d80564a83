/*
 * Checks that a new ServerManager has no cached list and a page counter of zero, that
 * next_generation raises the counter and answers the new value while current_generation only reads
 * it, and that an entry's unset fields are written as null ahead of its extra keys.
 */
#include <gtest/gtest.h>

#include "servers/manager.h"

namespace telvar {
namespace {

TEST(ServerManagerState, StartsEmptyAndCountsPages) {
  servers::ServerManager m;
  EXPECT_FALSE(m.cache.has_value());
  EXPECT_EQ(m.current_generation(), 0u);
  EXPECT_EQ(m.next_generation(), 1u);
  EXPECT_EQ(m.next_generation(), 2u);
  EXPECT_EQ(m.current_generation(), 2u);
  servers::ServerItem it;
  it.ip = "play.example:25565";
  it.name = "A";
  it.extra["discord"] = "x";
  EXPECT_EQ(servers::server_item_to_json(it).dump(),
            R"({"name":"A","ip":"play.example:25565","description":null,"banner":null,"version":null,)"
            R"("players":null,"online":null,"live":null,"discord":"x"})");
}

}  // namespace
}  // namespace telvar
