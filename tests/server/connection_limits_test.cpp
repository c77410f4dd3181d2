/*
 * Checks that connections and handshakes are limited by network and that a place returns once its
 * holder is gone. A successful admit ties one place to a slot the caller owns, and that place
 * counts against both the server total and the share of its address until the slot is destroyed.
 * Handshakes are limited separately by allowHandshake, which takes the time as an argument. The
 * table of keys checks the same grouping of addresses on plain strings.
 */
#include "net/connection_limits.h"

#include <gtest/gtest.h>

#include "base/network_key.h"

namespace moravel::net {
namespace {

using boost::asio::ip::make_address;
using Refusal = ConnectionLimits::Refusal;

TEST(ConnectionLimits, AnIpv6NetworkCountsAsOneAddressAndMappedIpv4AsItself) {
  // Ten places in all and two per address. Only five connections get in here, so both refusals
  // come from the share of one address, not from the total.
  ConnectionLimits limits({10, 2, {100, std::chrono::seconds(1)}});
  ConnectionSlot a, b, c, d;
  EXPECT_EQ(limits.admit(make_address("2001:db8:1:2::1"), a), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("2001:db8:1:2:ffff::9"), b), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("2001:db8:1:2::77"), c), Refusal::AddressFull);
  // c was refused just above and holds no place, so it can be offered again for another network.
  EXPECT_EQ(limits.admit(make_address("2001:db8:1:3::1"), c), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("192.0.2.7"), d), Refusal::None);
  ConnectionSlot e, f;
  EXPECT_EQ(limits.admit(make_address("::ffff:192.0.2.7"), e), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("192.0.2.7"), f), Refusal::AddressFull);
}

TEST(NetworkKey, AddressesOfOneNetworkShareAKey) {
  struct Case {
    const char* address;
    unsigned prefix;
    const char* key;
  };
  // The prefix can end inside a group: 52 keeps the first four bits of the fourth group, so ff02
  // becomes f000, while 56 keeps eight and gives ff00.
  for (const Case& c : std::initializer_list<Case>{
           // IPv4 whole, also when mapped into IPv6, whatever the IPv6 prefix
           {"192.0.2.7", 64, "192.0.2.7"},
           {"::ffff:192.0.2.7", 48, "192.0.2.7"},
           // IPv6 by its network
           {"2001:db8:1:2:ffff::9", 64, "2001:db8:1:2::/64"},
           {"2001:db8:1:2::1", 64, "2001:db8:1:2::/64"},
           {"2001:db8:1:2::1", 48, "2001:db8:1::/48"},
           {"2001:db8:1:ff02::1", 56, "2001:db8:1:ff00::/56"},
           {"2001:db8:1:ff02::1", 52, "2001:db8:1:f000::/52"},
           {"::1", 64, "::/64"},
           // no address: its own key
           {"not an address", 64, "not an address"},
           {"", 64, ""},
       }) {
    EXPECT_EQ(base::networkKey(c.address, c.prefix), c.key) << c.address << " /" << c.prefix;
  }
}

TEST(ConnectionLimits, ACoarserPrefixJoinsNeighbouringNetworks) {
  // One place per address, grouped by /48: the first two addresses share 2001:db8:1::/48, the
  // third belongs to 2001:db8:2::/48.
  ConnectionLimits limits({10, 1, {100, std::chrono::seconds(1)}, 48});
  ConnectionSlot a, b;
  EXPECT_EQ(limits.admit(make_address("2001:db8:1:2::1"), a), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("2001:db8:1:3::1"), b), Refusal::AddressFull);
  EXPECT_EQ(limits.admit(make_address("2001:db8:2:3::1"), b), Refusal::None);
}

TEST(ConnectionLimits, SlotsReleaseTheirPlaceWhereverTheyMoved) {
  ConnectionLimits limits({3, 2, {100, std::chrono::seconds(1)}});
  ConnectionSlot a, b, c, d;
  EXPECT_EQ(limits.admit(make_address("10.0.0.1"), a), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("10.0.0.2"), b), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("10.0.0.3"), c), Refusal::None);
  EXPECT_EQ(limits.admit(make_address("10.0.0.4"), d), Refusal::ServerFull);
  {
    // A move hands the place over without freeing or doubling it: the count stays 3 in this block
    // and drops to 2 when moved is destroyed.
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
  // The bucket holds two handshakes and refills over two seconds, so one comes back each second:
  // at t0 + 1 s one passes and the next fails.
  ConnectionLimits limits({10, 10, {2, std::chrono::seconds(2)}});
  const auto home = make_address("10.0.0.1");
  EXPECT_TRUE(limits.allowHandshake(home, t0));
  EXPECT_TRUE(limits.allowHandshake(home, t0));
  EXPECT_FALSE(limits.allowHandshake(home, t0));
  // Another address has its own bucket, untouched by the one just emptied.
  EXPECT_TRUE(limits.allowHandshake(make_address("10.0.0.2"), t0));
  EXPECT_TRUE(limits.allowHandshake(home, t0 + std::chrono::seconds(1)));
  EXPECT_FALSE(limits.allowHandshake(home, t0 + std::chrono::seconds(1)));
  // After a pause the bucket is full again.
  EXPECT_TRUE(limits.allowHandshake(home, t0 + std::chrono::seconds(60)));
  EXPECT_TRUE(limits.allowHandshake(home, t0 + std::chrono::seconds(60)));
}

}  // namespace
}  // namespace moravel::net
