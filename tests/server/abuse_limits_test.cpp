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

TEST(AbuseLimits, SignatureChecksAreBudgetedPerNetworkAndFailuresClose) {
  const auto t0 = AbuseLimits::Time{} + seconds(1000);
  AbuseLimitConfig config;
  config.signatureChecksPerAddress = {4, seconds(4)};
  config.failedRegistrationsPerConnection = {2, seconds(60)};
  config.failedRegistrationsPerAddress = {3, seconds(30)};
  config.refusalsPerConnection = {100, seconds(60)};
  AbuseLimits limits(config);
  // Two hosts of one IPv6 /64 and one of the next network.
  limits.connect("a", "2001:db8::1", t0);
  limits.connect("b", "2001:db8::ffff:2", t0);
  limits.connect("c", "2001:db8:0:1::1", t0);

  // The network's checks are shared: four in all, then one a second.
  EXPECT_EQ(limits.allowSignatureCheck("a", t0), Verdict::Allowed);
  EXPECT_EQ(limits.allowSignatureCheck("a", t0), Verdict::Allowed);
  EXPECT_EQ(limits.allowSignatureCheck("b", t0), Verdict::Allowed);
  EXPECT_EQ(limits.allowSignatureCheck("b", t0), Verdict::Allowed);
  EXPECT_EQ(limits.allowSignatureCheck("b", t0), Verdict::Refused);
  EXPECT_EQ(limits.allowSignatureCheck("c", t0), Verdict::Allowed);
  EXPECT_EQ(limits.allowSignatureCheck("a", t0 + seconds(1)), Verdict::Allowed);

  // A connection is closed at its third failure in a minute.
  EXPECT_EQ(limits.registrationFailed("a", t0), Verdict::Refused);
  EXPECT_EQ(limits.registrationFailed("a", t0), Verdict::Refused);
  EXPECT_EQ(limits.registrationFailed("a", t0), Verdict::Close);
  // The network's failures stop its checks until one ages out (10 s here).
  EXPECT_EQ(limits.allowSignatureCheck("b", t0 + seconds(4)), Verdict::Refused);
  EXPECT_EQ(limits.allowSignatureCheck("c", t0 + seconds(4)), Verdict::Allowed);
  EXPECT_EQ(limits.allowSignatureCheck("b", t0 + seconds(11)), Verdict::Allowed);
}

TEST(AbuseLimits, ACoarserPrefixSharesTheJoinsOfNeighbouringNetworks) {
  const auto t0 = AbuseLimits::Time{} + seconds(1000);
  AbuseLimitConfig config;
  config.joinPerAddress = {2, seconds(60)};
  config.refusalsPerConnection = {100, seconds(60)};
  config.ipv6Prefix = 48;
  AbuseLimits limits(config);
  limits.connect("a", "2001:db8:0:1::1", t0);
  limits.connect("b", "2001:db8:0:2::1", t0);
  limits.connect("c", "2001:db8:1:2::1", t0);
  EXPECT_EQ(limits.allowJoin("a", t0), Verdict::Allowed);
  EXPECT_EQ(limits.allowJoin("b", t0), Verdict::Allowed);
  EXPECT_EQ(limits.allowJoin("b", t0), Verdict::Refused);
  EXPECT_EQ(limits.allowJoin("c", t0), Verdict::Allowed);
}

}  // namespace
}  // namespace moravel::signalling
