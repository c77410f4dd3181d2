#include "app/cli.h"

#include <gtest/gtest.h>

#include "app/turn_url.h"

namespace moravel::app {
namespace {

TEST(CommandLine, DefaultsAndEveryFlag) {
  auto plain = parseCommandLine({});
  ASSERT_TRUE(plain.settings);
  EXPECT_EQ(plain.settings->host, "127.0.0.1");
  EXPECT_EQ(plain.settings->port, 3000);
  EXPECT_EQ(plain.settings->pingInterval.count(), 25000);
  EXPECT_EQ(plain.settings->pingTimeout.count(), 20000);
  EXPECT_EQ(plain.settings->maxPayload, 1000000u);
  EXPECT_EQ(plain.settings->corsOrigin, "*");
  EXPECT_FALSE(plain.settings->protocolTest);
  EXPECT_TRUE(plain.settings->turnUrls.empty());
  EXPECT_EQ(plain.settings->turnTtl.count(), 43200);
  EXPECT_EQ(plain.settings->threads, 1u);  // more loops only when asked for

  auto loops = parseCommandLine({"--threads", "3", "--message-limit", "1000/1"});
  ASSERT_TRUE(loops.settings) << loops.error;
  EXPECT_EQ(loops.settings->threads, 3u);
  EXPECT_EQ(loops.settings->messageLimit.count, 1000);
  EXPECT_EQ(loops.settings->messageLimit.period.count(), 1);

  auto all = parseCommandLine({"--host", "0.0.0.0", "--port=0", "--ping-interval", "300",
                               "--ping-timeout=200", "--max-payload", "5000", "--cors-origin",
                               "https://a.example", "--tls-cert", "c.pem", "--tls-key", "k.pem",
                               "--protocol-test", "--write-queue-limit", "1234"});
  ASSERT_TRUE(all.settings) << all.error;
  EXPECT_EQ(all.settings->host, "0.0.0.0");
  EXPECT_EQ(all.settings->port, 0);
  EXPECT_EQ(all.settings->pingInterval.count(), 300);
  EXPECT_EQ(all.settings->pingTimeout.count(), 200);
  EXPECT_EQ(all.settings->maxPayload, 5000u);
  EXPECT_EQ(all.settings->corsOrigin, "https://a.example");
  EXPECT_EQ(all.settings->tlsCert, "c.pem");
  EXPECT_EQ(all.settings->tlsKey, "k.pem");
  EXPECT_TRUE(all.settings->protocolTest);
  EXPECT_EQ(all.settings->writeQueueLimit, 1234u);

  auto turn = parseCommandLine({"--turn-url", "turn:relay.example:3478?transport=udp",
                                "--turn-secret-file=/etc/secret", "--turn-url",
                                "turns:[2001:db8::1]:5349?transport=tcp", "--turn-ttl", "600"});
  ASSERT_TRUE(turn.settings) << turn.error;
  EXPECT_EQ(turn.settings->turnUrls,
            (std::vector<std::string>{"turn:relay.example:3478?transport=udp",
                                      "turns:[2001:db8::1]:5349?transport=tcp"}));
  EXPECT_EQ(turn.settings->turnSecretFile, "/etc/secret");
  EXPECT_EQ(turn.settings->turnTtl.count(), 600);

  EXPECT_TRUE(parseCommandLine({"--port", "1", "--help"}).help);
}

TEST(CommandLine, BadFlagsSayWhy) {
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--port"},
      {"--port", "65536"},
      {"--port", "-1"},
      {"--port", "80x"},
      {"--ping-interval", "0"},
      {"--ping-timeout", "abc"},
      {"--max-payload", ""},
      {"--tls-cert", "only-cert.pem"},
      {"--protocol-test=yes"},
      {"--turn-url", "turn:a.example"},  // without a secret
      {"--turn-secret-file", "s"},       // without an address
      {"--turn-url", "stun:a.example", "--turn-secret-file", "s"},
      {"--turn-url", "turn:a.example", "--turn-secret-file", "s", "--turn-ttl", "0"},
      {"--turn-url", "turn:a.example", "--turn-secret-file", "s", "--turn-ttl", "1h"},
      {"positional"},
      {"--threads", "0"},
      {"--threads", "257"},
      {"--threads", "two"},
      {"--message-limit", "100"},
  };
  for (const auto& args : bad) {
    auto r = parseCommandLine(args);
    EXPECT_FALSE(r.settings) << args[0];
    EXPECT_FALSE(r.error.empty()) << args[0];
  }
}

TEST(TurnUrl, WhatBrowsersTake) {
  // valid
  for (const char* url :
       {"turn:relay.example", "turns:relay.example", "turn:10.0.0.1:3478",
        "turn:relay.example?transport=udp", "turns:relay.example:443?transport=tcp", "turn:[::1]",
        "turn:[2001:db8::1]:3478?transport=udp", "turn:a-b.c9"}) {
    EXPECT_TRUE(isTurnUrl(url)) << url;
  }
  // invalid
  for (const char* url :
       {"", "turn:", "stun:relay.example", "turn://relay.example", "turn:user@relay.example",
        "turn:relay.example:0", "turn:relay.example:65536", "turn:relay.example:", "turn:relay..x",
        "turn:-relay.example", "turn:relay.example/path", "turn:relay.example?transport=sctp",
        "turn:relay.example?transport=udp&x=1", "turn:[::1", "turn:[nothex]", "turn:[::1]x",
        "TURN:relay.example", "turn:relay example", "turn:relay.example:34 78"}) {
    EXPECT_FALSE(isTurnUrl(url)) << url;
  }
}

}  // namespace
}  // namespace moravel::app
