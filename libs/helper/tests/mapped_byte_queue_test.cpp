#include "helper/mapped_byte_queue.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>

namespace qn::helper {
namespace {

constexpr std::size_t kBlock = MappedByteQueue::block_bytes;

// Appends and takes of every size around a block's, against a plain string holding
// the same bytes: what comes out, its order and the line feeds found, across and
// exactly at the block boundaries.
TEST(MappedByteQueue, TakesBackWhatWasAppendedAcrossBlocks) {
  std::mt19937 random(7);
  const std::size_t sizes[] = {0, 1, 2, 100, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 5};
  MappedByteQueue queue;
  std::string model;
  char next = 'a';
  for (int round = 0; round < 400; ++round) {
    std::string piece(sizes[random() % std::size(sizes)], '\0');
    for (char& c : piece) {
      c = next;
      next = next == 'z' ? 'a' : static_cast<char>(next + 1);
    }
    if (!piece.empty() && random() % 3 == 0) {
      piece[random() % piece.size()] = '\n';
    }
    queue.append(piece);
    model += piece;
    ASSERT_EQ(queue.size(), model.size());

    const auto line_feed = model.find('\n');
    ASSERT_EQ(queue.find('\n'),
              line_feed == std::string::npos ? std::nullopt : std::optional(line_feed));
    const std::size_t count = random() % 2 == 0 && line_feed != std::string::npos
                                  ? line_feed + 1
                                  : sizes[random() % std::size(sizes)];
    const std::string taken = queue.take(count);
    ASSERT_EQ(taken, model.substr(0, count)) << "round " << round;
    model.erase(0, taken.size());
    ASSERT_EQ(queue.size(), model.size());
    ASSERT_EQ(queue.empty(), model.empty());
  }
  EXPECT_EQ(queue.take(model.size() + 1), model);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.find('\n'), std::nullopt);
  // A queue emptied to its last byte takes more as a new one would.
  queue.append("again\n");
  EXPECT_EQ(queue.take(100), "again\n");
}

TEST(MappedByteQueue, AMovedQueueKeepsItsBytesAndLeavesAnEmptyOne) {
  MappedByteQueue first;
  first.append(std::string(kBlock + 10, 'x'));
  MappedByteQueue second = std::move(first);
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): moved-from state is the point
  first.append("y");
  EXPECT_EQ(second.size(), kBlock + 10);
  EXPECT_EQ(second.take(kBlock + 10), std::string(kBlock + 10, 'x'));
  second = std::move(first);
  EXPECT_EQ(second.take(1), "y");
}

}  // namespace
}  // namespace qn::helper
