#include "signalling/abuse_limits.h"

#include <gtest/gtest.h>

namespace moravel::signalling {
namespace {

using Verdict = AbuseLimits::Verdict;
using std::chrono::seconds;

TEST(AbuseLimits, JoinsAreLimitedPerConnectionThenPerAddress) {
  const auto t0 = AbuseLimits::Time{} + seconds(1000);
  AbuseLimitConfig config;
  config.joinPerConnection = {3, seconds(3)};
  config.joinPerAddress = {5, seconds(60)};
  config.refusalsPerConnection = {100, seconds(60)};
  AbuseLimits limits(config);
  limits.connect("a", "10.0.0.1", t0);
  limits.connect("b", "10.0.0.1", t0);
  limits.connect("c", "10.0.0.2", t0);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(limits.allowJoin("a", t0), Verdict::Allowed);
  EXPECT_EQ(limits.allowJoin("a", t0), Verdict::Refused);
  // b shares a's address: two left there.
  EXPECT_EQ(limits.allowJoin("b", t0), Verdict::Allowed);
  EXPECT_EQ(limits.allowJoin("b", t0), Verdict::Allowed);
  EXPECT_EQ(limits.allowJoin("b", t0), Verdict::Refused);
  EXPECT_EQ(limits.allowJoin("c", t0), Verdict::Allowed);
  // One token a second comes back to a; the address is still empty.
  EXPECT_EQ(limits.allowJoin("a", t0 + seconds(1)), Verdict::Refused);
  EXPECT_EQ(limits.allowJoin("a", t0 + seconds(14)), Verdict::Allowed);
  // Unknown connections (none in tests that skip connect) are not limited.
  EXPECT_EQ(limits.allowJoin("zz", t0), Verdict::Allowed);
}

TEST(AbuseLimits, RequestsHaveTheirOwnBucketAndRepeatedRefusalsClose) {
  const auto t0 = AbuseLimits::Time{} + seconds(1000);
  AbuseLimitConfig config;
  config.joinPerConnection = {1, seconds(10)};
  config.requestsPerConnection = {2, seconds(60)};
  config.refusalsPerConnection = {3, seconds(60)};
  AbuseLimits limits(config);
  limits.connect("a", "10.0.0.1", t0);
  EXPECT_EQ(limits.allowJoin("a", t0), Verdict::Allowed);
  EXPECT_EQ(limits.allowRequest("a", t0), Verdict::Allowed);
  EXPECT_EQ(limits.allowRequest("a", t0), Verdict::Allowed);
  EXPECT_EQ(limits.allowRequest("a", t0), Verdict::Refused);
  EXPECT_EQ(limits.allowJoin("a", t0), Verdict::Refused);
  EXPECT_EQ(limits.allowJoin("a", t0), Verdict::Refused);
  EXPECT_EQ(limits.allowJoin("a", t0), Verdict::Close);
  limits.forget("a");
  EXPECT_EQ(limits.allowJoin("a", t0), Verdict::Allowed);
}

}  // namespace
}  // namespace moravel::signalling
