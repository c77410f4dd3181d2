#include "app/cli.h"

#include <gtest/gtest.h>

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
      {"positional"},
  };
  for (const auto& args : bad) {
    auto r = parseCommandLine(args);
    EXPECT_FALSE(r.settings) << args[0];
    EXPECT_FALSE(r.error.empty()) << args[0];
  }
}

}  // namespace
}  // namespace moravel::app
