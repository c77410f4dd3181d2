#include "net/write_buffers.h"

#include <gtest/gtest.h>

#include <vector>

namespace moravel::net {
namespace {

const std::size_t kNoStorage = std::string().capacity();

// The pool belongs to the thread, so each test starts by emptying it.
void drain() {
  while (takeWriteBuffer().capacity() > kNoStorage) {
  }
}

TEST(WriteBuffers, AGivenBackBufferIsTheNextTakenEmptyWithItsRoom) {
  drain();
  std::string buffer(3000, 'x');
  giveBackWriteBuffer(buffer);
  // The connection that gave it back holds nothing any more.
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.capacity(), kNoStorage);

  const std::string taken = takeWriteBuffer();
  EXPECT_TRUE(taken.empty());
  EXPECT_GE(taken.capacity(), 3000u);
  EXPECT_EQ(takeWriteBuffer().capacity(), kNoStorage);
}

TEST(WriteBuffers, KeepsNeitherLargeBuffersNorAnUnboundedNumber) {
  drain();
  std::string large(1 << 20, 'x');
  giveBackWriteBuffer(large);
  EXPECT_EQ(large.capacity(), kNoStorage);
  EXPECT_EQ(takeWriteBuffer().capacity(), kNoStorage);

  constexpr int kGiven = 1000;
  for (int i = 0; i < kGiven; ++i) {
    std::string buffer(100, 'x');
    giveBackWriteBuffer(buffer);
  }
  int kept = 0;
  while (takeWriteBuffer().capacity() > kNoStorage) ++kept;
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, kGiven);
}

}  // namespace
}  // namespace moravel::net
