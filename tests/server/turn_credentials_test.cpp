#include "signalling/turn_credentials.h"

#include <gtest/gtest.h>

namespace moravel::signalling {
namespace {

TEST(TurnCredentials, HmacSha1OfTheUsernameInBase64) {
  // RFC 2202, HMAC-SHA1 test case 2, in base64 (openssl dgst -sha1 -hmac Jefe -binary | base64).
  EXPECT_EQ(turnCredential("Jefe", "what do ya want for nothing?"), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
  // A key longer than the hash's block is hashed first (RFC 2202 test case 6:
  // aa4ae5e15272d00e95705637ce8a3b55ed402112).
  EXPECT_EQ(turnCredential(std::string(80, '\xaa'),
                           "Test Using Larger Than Block-Size Key - Hash Key First"),
            "qkrl4VJy0A6VcFY3zoo7Ve1AIRI=");
}

TEST(TurnCredentials, UsernameIsExpiryAndIdentifierWhenItFits) {
  EXPECT_EQ(turnUsername(1700000000, "M-AB12C"), "1700000000:M-AB12C");
  // Left out when it would not make a good TURN username.
  for (const std::string& odd : {std::string(), std::string("a:b"), std::string("a b"),
                                 std::string("\xc3\xa9"), std::string(65, 'x')}) {
    EXPECT_EQ(turnUsername(1700000000, odd), "1700000000") << odd;
  }
  EXPECT_EQ(turnUsername(1700000000, std::string(64, 'x')), "1700000000:" + std::string(64, 'x'));
}

TEST(TurnCredentials, IceServersPayloadExpiresTtlFromNow) {
  const TurnConfig config{{"turn:relay.example:3478", "turns:relay.example:5349?transport=tcp"},
                          "s3cret",
                          std::chrono::seconds(600)};
  const auto payload = iceServersPayload(config, "M-AB12C", 1700000000);
  const std::string username = "1700000600:M-AB12C";
  EXPECT_EQ(
      payload.dump(),
      R"({"iceServers":[{"urls":["turn:relay.example:3478","turns:relay.example:5349?transport=tcp"],)"
      R"("username":")" +
          username + R"(","credential":")" + turnCredential("s3cret", username) +
          R"("}],"ttl":600})");
}

}  // namespace
}  // namespace moravel::signalling
