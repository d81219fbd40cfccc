// The core's own shared value, algorithms and message building, which stand
// in for the standard library's in the macro's build.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "syntax/algorithms.h"
#include "syntax/message.h"
#include "syntax/shared.h"

namespace ferrow {
namespace {

// Counts its live instances.
struct Tracked {
  // Adds one to the caller's counter, which must outlive the object; with copying deleted, each
  // increment is matched by one destructor run.
  explicit Tracked(int* live, int value) : live(live), value(value) { ++*live; }
  Tracked(const Tracked&) = delete;
  ~Tracked() { --*live; }
  int* live;
  int value;
};

TEST(Shared, TheLastOwnerFreesTheValueOnceWhicheverWayItWasPassedOn) {
  int live = 0;
  {
    Shared<Tracked> made = Shared<Tracked>::make(&live, 7);
    EXPECT_EQ(live, 1);
    Shared<const Tracked> copied = made;           // a read-only copy
    // Leaves `made` empty, so `copied` and `moved` are now the two owners.
    Shared<const Tracked> moved(std::move(made));  // handed over
    EXPECT_FALSE(made);
    EXPECT_EQ(moved.get(), copied.get());
    EXPECT_TRUE(moved == copied);
    Shared<const Tracked> assigned;
    assigned = copied;
    Shared<const Tracked>& same = assigned;
    // Source and target are one object here, and the assignment must leave it owning the value.
    assigned = same;  // itself
    // Drops one of three owners; `moved` and `assigned` still hold the value, so `live` stays 1.
    copied = Shared<const Tracked>();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(assigned->value, 7);
    // The temporary dies at the end of this statement, taking `live` from 2 back to 1 before the
    // next check.
    EXPECT_FALSE(Shared<const Tracked>::make(&live, 8) == assigned);
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);
}

TEST(Shared, ThreadsCopyingOneValueLeaveItsCountRight) {
  // The quote templates' text is shared so by every expanding thread.
  int live = 0;
  // `live` is a plain int: the threads copy only handles while `shared` keeps the value alive, so
  // it changes on this thread alone.
  auto shared = Shared<Tracked>::make(&live, 1);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared, &go] {
      while (!go.load()) std::this_thread::yield();
      std::vector<Shared<const Tracked>> held;
      // Room for a whole round, so `push_back` never reallocates and each round is 64 copies, then
      // 64 releases.
      held.reserve(64);
      for (int i = 0; i < 4000; ++i) {
        for (int k = 0; k < 64; ++k) held.push_back(shared);
        held.clear();
      }
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(live, 1);
  // Releases the last owner after the joins; a lost decrement would leave `live` at 1 here.
  shared = Shared<Tracked>();
  EXPECT_EQ(live, 0);
}

TEST(Algorithms, AgreeWithTheStandardOnesOnEdges) {
  const std::vector<int> sorted = {1, 3, 3, 3, 7};
  struct Case {
    int value;
    // Index of the first element not below `value`, with `greater` the first above it: 3 gives 1
    // and 4, around the three 3s, and 9 gives the end, 5, for both.
    size_t not_less;
    size_t greater;
    bool contained;
  };
  const Case cases[] = {{0, 0, 0, false}, {1, 0, 1, true}, {2, 1, 1, false},
                        {3, 1, 4, true},  {7, 4, 5, true}, {9, 5, 5, false}};
  for (const Case& c : cases) {
    auto b = sorted.begin(), e = sorted.end();
    EXPECT_EQ(first_not_less(b, e, c.value) - b, c.not_less) << c.value;
    EXPECT_EQ(first_greater(b, e, c.value) - b, c.greater) << c.value;
    EXPECT_EQ(sorted_contains(b, e, c.value), c.contained) << c.value;
  }
  const std::vector<int> none;
  EXPECT_EQ(first_not_less(none.begin(), none.end(), 1), none.end());
  EXPECT_FALSE(sorted_contains(none.begin(), none.end(), 1));

  // Lengths 0 to 4 cover the empty text and both odd and even lengths, where a middle character
  // stays put or none exists.
  for (size_t n = 0; n < 5; ++n) {
    std::string text = std::string("abcd").substr(0, n);
    std::string want(text.rbegin(), text.rend());
    reverse_range(text.begin(), text.end());
    EXPECT_EQ(text, want) << n;
  }
  EXPECT_EQ(smaller<size_t>(2, 3), 2u);
  EXPECT_EQ(larger<size_t>(2, 3), 3u);
}

TEST(Message, NumbersReadAsStdToStringWritesThem) {
  // Values on both sides of a change in digit count and of the 32-bit limit, up to the largest, 20
  // digits long.
  const uint64_t numbers[] = {0,   7,          9,          10,        99,
                              100, 4294967295, 4294967296, UINT64_MAX};
  for (uint64_t n : numbers) {
    EXPECT_EQ(message_of({n}), std::to_string(n));
    EXPECT_EQ(message_of({"n=", n, "."}), "n=" + std::to_string(n) + ".");
  }
  const uint32_t small = 42;
  const size_t size = 12345;
  const std::string owned = "owned";
  EXPECT_EQ(
      message_of({"a ", small, std::string_view(" b "), size, " ", owned}),
      "a 42 b 12345 owned");
  EXPECT_EQ(message_of({}), "");
  std::string out = "record 3: ";
  // Appending must keep the text already in `out`.
  append_message(out, {"span ", small});
  EXPECT_EQ(out, "record 3: span 42");
}

}  // namespace
}  // namespace ferrow
