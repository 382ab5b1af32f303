// The live stream's fan-out: every open stream gets every event in order,
// a slow one loses its oldest and is told, and the number of streams (each
// a server thread) is capped.
#include "tools/ctl/serve/event_hub.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using korvalt::ctl::serve::EventHub;
using namespace std::chrono_literals;

TEST(ServeEventHub, EveryStreamGetsEveryEventInOrder) {
  EventHub hub(2, 100);
  auto a = hub.open(), b = hub.open();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(hub.open(), nullptr);  // the cap
  hub.publish("1");
  hub.publish("2");
  EXPECT_EQ(a->take(0ms), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(b->take(0ms), (std::vector<std::string>{"1", "2"}));
  hub.close(a);
  EXPECT_NE(hub.open(), nullptr);  // a closed stream frees its place
}

TEST(ServeEventHub, ASlowStreamLosesItsOldestAndIsTold) {
  EventHub hub(1, 3);
  auto s = hub.open();
  for (const char* e : {"1", "2", "3", "4", "5"}) hub.publish(e);
  EXPECT_EQ(s->take(0ms), (std::vector<std::string>{R"({"type":"dropped","count":2})", "3", "4", "5"}));
}

TEST(ServeEventHub, ClosingAllWakesAWaitingStream) {
  EventHub hub(1, 3);
  auto s = hub.open();
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    hub.close_all();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(s->take(10s).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(s->closed());
  EXPECT_EQ(hub.open(), nullptr);
  closer.join();
}

}  // namespace
