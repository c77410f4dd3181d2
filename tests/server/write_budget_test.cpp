#include "base/write_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moravel::base {
namespace {

TEST(WriteBudget, OverTheLimitTheLargestIsShedOnceAndWhatItHoldsCountsAsLeaving) {
  WriteBudget budget(100);
  std::vector<std::string> shed;
  WriteBudget::Account a(budget, [&] { shed.push_back("a"); });
  WriteBudget::Account b(budget, [&] { shed.push_back("b"); });
  WriteBudget::Account c(budget, [&] { shed.push_back("c"); });
  a.set(30);
  b.set(60);
  c.set(10);
  EXPECT_EQ(budget.total(), 100u);
  EXPECT_TRUE(shed.empty());
  c.set(20);  // 110: b holds the most
  EXPECT_EQ(shed, std::vector<std::string>{"b"});
  // b has not gone yet; without its 60 the rest is far below the limit.
  c.set(50);
  EXPECT_EQ(shed, std::vector<std::string>{"b"});
  // Past the limit even without b: the next largest goes.
  a.set(60);
  EXPECT_EQ(shed, (std::vector<std::string>{"b", "a"}));
  b.set(0);
  EXPECT_EQ(budget.total(), 110u);
}

TEST(WriteBudget, AnAccountGoneTakesItsBytesAlong) {
  WriteBudget budget(100);
  int shed = 0;
  WriteBudget::Account a(budget, [&] { ++shed; });
  {
    WriteBudget::Account b(budget, [&] { ++shed; });
    b.set(90);
    a.set(10);
  }
  EXPECT_EQ(budget.total(), 10u);
  a.set(95);
  EXPECT_EQ(shed, 0);
}

}  // namespace
}  // namespace moravel::base
