#include "net/connection_limits.h"

#include <gtest/gtest.h>

namespace moravel::net {
namespace {

using boost::asio::ip::make_address;
using Refusal = ConnectionLimits::Refusal;

TEST(ConnectionLimits, AnIpv6NetworkCountsAsOneAddressAndMappedIpv4AsItself) {
  ConnectionLimits limits({10, 2, {100, std::chrono::seconds(1)}});
  ConnectionSlot a, b, c, d;
  EXPECT_EQ(limits.admit(make_address("2001:db8:1:2::1"), a), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("2001:db8:1:2:ffff::9"), b), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("2001:db8:1:2::77"), c), Refusal::AddressFull);
  EXPECT_EQ(limits.admit(make_address("2001:db8:1:3::1"), c), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("192.0.2.7"), d), Refusal::None);
  ConnectionSlot e, f;
  EXPECT_EQ(limits.admit(make_address("::ffff:192.0.2.7"), e), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("192.0.2.7"), f), Refusal::AddressFull);
}

TEST(ConnectionLimits, SlotsReleaseTheirPlaceWhereverTheyMoved) {
  ConnectionLimits limits({3, 2, {100, std::chrono::seconds(1)}});
  ConnectionSlot a, b, c, d;
  EXPECT_EQ(limits.admit(make_address("10.0.0.1"), a), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("10.0.0.2"), b), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("10.0.0.3"), c), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("10.0.0.4"), d), Refusal::ServerFull);
  {
    ConnectionSlot moved = std::move(a);
    EXPECT_EQ(limits.openConnections(), 3u);
  }
  EXPECT_EQ(limits.openConnections(), 2u);
  a = ConnectionSlot();  // the moved-from slot holds nothing
  EXPECT_EQ(limits.openConnections(), 2u);
  EXPECT_EQ(limits.admit(make_address("10.0.0.4"), d), Refusal::None);
}

TEST(ConnectionLimits, HandshakesRefillPerAddress) {
  const auto t0 = ConnectionLimits::Clock::time_point{} + std::chrono::seconds(1000);
  ConnectionLimits limits({10, 10, {2, std::chrono::seconds(2)}});
  const auto home = make_address("10.0.0.1");
  EXPECT_TRUE(limits.allowHandshake(home, t0));
  EXPECT_TRUE(limits.allowHandshake(home, t0));
  EXPECT_FALSE(limits.allowHandshake(home, t0));
  EXPECT_TRUE(limits.allowHandshake(make_address("10.0.0.2"), t0));
  EXPECT_TRUE(limits.allowHandshake(home, t0 + std::chrono::seconds(1)));
  EXPECT_FALSE(limits.allowHandshake(home, t0 + std::chrono::seconds(1)));
  // After a pause the bucket is full again.
  EXPECT_TRUE(limits.allowHandshake(home, t0 + std::chrono::seconds(60)));
  EXPECT_TRUE(limits.allowHandshake(home, t0 + std::chrono::seconds(60)));
}

}  // namespace
}  // namespace moravel::net
