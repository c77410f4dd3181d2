// The servers a run uses: the checks of a user's values, the configuration file, and which
// source wins; plus the command line that carries them.
#include "core/server_choice.h"

#include <gtest/gtest.h>

#include "core/address_check.h"
#include "core/command_line.h"
#include "core/config_file.h"
#include "core/served_files.h"

namespace moravel {
namespace {

struct AddressCase {
  const char* text;
  const char* normal;  // nullptr: refused
};

TEST(AddressCheck, ServerAddresses) {
  const AddressCase cases[] = {
      // accepted, in normal form
      {"https://chat.example.org", "https://chat.example.org"},
      {"https://chat.example.org:8443/", "https://chat.example.org:8443"},
      {"HTTPS://Chat.Example.ORG", "https://chat.example.org"},
      {"https://10.1.2.3:443", "https://10.1.2.3:443"},
      {"https://[2001:db8::1]:8443", "https://[2001:db8::1]:8443"},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000"},
      {"http://127.8.9.10", "http://127.8.9.10"},
      {"http://localhost:3000", "http://localhost:3000"},
      {"http://[::1]:3000", "http://[::1]:3000"},
      // http beyond this computer
      {"http://chat.example.org", nullptr},
      {"http://10.0.0.1:3000", nullptr},
      {"http://127.0.0.1.example.org", nullptr},
      {"http://localhost.example.org", nullptr},
      // other schemes, or none
      {"wss://chat.example.org", nullptr},
      {"ftp://chat.example.org", nullptr},
      {"chat.example.org", nullptr},
      {"", nullptr},
      // more than an origin
      {"https://chat.example.org/socket.io", nullptr},
      {"https://chat.example.org?x=1", nullptr},
      {"https://chat.example.org#x", nullptr},
      {"https://user@chat.example.org", nullptr},
      {"https://127.0.0.1\\@evil.example", nullptr},
      // broken hosts and ports
      {"https://", nullptr},
      {"https://:443", nullptr},
      {"https://chat.example.org:", nullptr},
      {"https://chat.example.org:0", nullptr},
      {"https://chat.example.org:65536", nullptr},
      {"https://chat.example.org:+80", nullptr},
      {"https://-chat.example.org", nullptr},
      {"https://chat..example.org", nullptr},
      {"https://chat example.org", nullptr},
      {"https://chat.example.org';alert(1)//", nullptr},
      {"https://ch\xc3\xa4t.example.org", nullptr},
      {"https://[::1", nullptr},
  };
  for (const auto& c : cases) {
    const CheckedAddress checked = checkServerAddress(c.text);
    if (c.normal) {
      EXPECT_EQ(checked.value, c.normal) << c.text << ": " << checked.error;
      EXPECT_EQ(checked.error, "") << c.text;
    } else {
      EXPECT_EQ(checked.value, "") << c.text;
      EXPECT_TRUE(checked.error.starts_with("'" + std::string(c.text) + "': ")) << checked.error;
    }
  }
}

TEST(AddressCheck, StunAddresses) {
  const AddressCase cases[] = {
      {"stun:stun.example.org:3478", "stun:stun.example.org:3478"},
      {"stun:stun.example.org", "stun:stun.example.org"},
      {"STUN:10.0.0.1:19302", "stun:10.0.0.1:19302"},
      {"stun:[2001:db8::2]:3478", "stun:[2001:db8::2]:3478"},
      {"turn:relay.example.org", nullptr},
      {"stun://stun.example.org", nullptr},
      {"stun:stun.example.org:99999", nullptr},
      {"stun:stun.example.org?transport=udp", nullptr},
      {"stun:", nullptr},
      {"https://stun.example.org", nullptr},
  };
  for (const auto& c : cases) {
    const CheckedAddress checked = checkStunAddress(c.text);
    EXPECT_EQ(checked.value, c.normal ? c.normal : "") << c.text << ": " << checked.error;
    EXPECT_EQ(checked.error.empty(), c.normal != nullptr) << c.text;
  }
}

TEST(ConfigFile, KeysValuesCommentsAndBlankLines) {
  const ConfigFile file =
      parseConfigFile("# a comment\n\n  server = https://a.example \r\nstun=stun:b.example=x\n");
  ASSERT_EQ(file.error, "");
  ASSERT_EQ(file.lines.size(), 2u);
  EXPECT_EQ(file.lines[0].number, 3);
  EXPECT_EQ(file.lines[0].key, "server");
  EXPECT_EQ(file.lines[0].value, "https://a.example");
  EXPECT_EQ(file.lines[1].value, "stun:b.example=x");
  EXPECT_EQ(parseConfigFile("server=x\njust words\n").error, "line 2 is not key=value");
  EXPECT_EQ(parseConfigFile(" = value").error, "line 1 is not key=value");
}

ServerChoiceInputs inputs(std::optional<std::string> flagServer, std::optional<std::string> file) {
  return {std::move(flagServer),
          std::nullopt,
          "moravel.conf",
          std::move(file),
          {"http://127.0.0.1:3000", "stun:127.0.0.1:3478"}};
}

TEST(ServerChoice, FlagWinsOverFileAndFileOverBuildDefault) {
  const std::string file = "server=https://file.example\nstun=stun:file.example:3478\n";
  const struct {
    std::optional<std::string> flag;
    std::optional<std::string> file;
    const char* server;
    const char* stun;
  } cases[] = {
      {std::nullopt, std::nullopt, "http://127.0.0.1:3000", "stun:127.0.0.1:3478"},
      {std::nullopt, file, "https://file.example", "stun:file.example:3478"},
      {"https://flag.example/", file, "https://flag.example", "stun:file.example:3478"},
      {"https://flag.example", std::nullopt, "https://flag.example", "stun:127.0.0.1:3478"},
      {std::nullopt, "server=https://one.example\nserver=https://two.example\n",
       "https://two.example", "stun:127.0.0.1:3478"},
  };
  for (const auto& c : cases) {
    const ServerChoice choice = chooseServers(inputs(c.flag, c.file));
    EXPECT_EQ(choice.error, "");
    EXPECT_EQ(choice.chosen.server, c.server);
    EXPECT_EQ(choice.chosen.stun, c.stun);
  }
  ServerChoiceInputs stunFlag = inputs(std::nullopt, file);
  stunFlag.flagStun = "stun:flag.example";
  EXPECT_EQ(chooseServers(stunFlag).chosen.stun, "stun:flag.example");
}

TEST(ServerChoice, ErrorsNameTheSourceAndUnknownKeysOnlyWarn) {
  EXPECT_EQ(chooseServers(inputs("http://chat.example.org", std::nullopt)).error,
            "--server 'http://chat.example.org': http:// is for a server on this computer only; "
            "use https://");
  EXPECT_EQ(chooseServers(inputs(std::nullopt, "\nstun=stun:x:0\n")).error,
            "moravel.conf line 2: stun 'stun:x:0': the port must be a number from 1 to 65535");
  const ServerChoice unknown = chooseServers(inputs(std::nullopt, "turn=turn:x\n"));
  EXPECT_EQ(unknown.error, "");
  EXPECT_EQ(unknown.warnings,
            std::vector<std::string>{"moravel.conf line 1: unknown key 'turn' ignored"});
  EXPECT_EQ(unknown.chosen.server, "http://127.0.0.1:3000");
}

TEST(CommandLine, Flags) {
  const struct {
    std::vector<std::string> args;
    std::string profile;
    std::optional<std::string> server;
    std::optional<std::string> stun;
    bool help;
    bool ok;
  } cases[] = {
      {{"moravel"}, "default", {}, {}, false, true},
      {{"moravel", "--profile", "bob"}, "bob", {}, {}, false, true},
      {{"moravel", "--profile=alice_2"}, "alice_2", {}, {}, false, true},
      {{"moravel", "-platform", "xcb", "--profile", "c-3"}, "c-3", {}, {}, false, true},
      {{"moravel", "--server", "https://a.example", "--stun=stun:b"},
       "default",
       "https://a.example",
       "stun:b",
       false,
       true},
      {{"moravel", "--server=x", "--help"}, "default", "x", {}, true, true},
      {{"moravel", "--profiles", "x"}, "default", {}, {}, false, true},  // not ours: Qt's
      {{"moravel", "--profile"}, "", {}, {}, false, false},
      {{"moravel", "--profile", "a/b"}, "", {}, {}, false, false},
      {{"moravel", "--profile="}, "", {}, {}, false, false},
      {{"moravel", "--profile", ".."}, "", {}, {}, false, false},
      {{"moravel", "--server="}, "", {}, {}, false, false},
      {{"moravel", "--stun"}, "", {}, {}, false, false},
  };
  for (auto c : cases) {
    std::vector<char*> argv;
    for (auto& a : c.args) argv.push_back(a.data());
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.error.empty(), c.ok) << c.args.back() << ": " << line.error;
    if (!c.ok) continue;
    EXPECT_EQ(line.profile, c.profile);
    EXPECT_EQ(line.server, c.server);
    EXPECT_EQ(line.stun, c.stun);
    EXPECT_EQ(line.help, c.help);
  }
}

// Whatever a setting holds, it stays inside the script's string literal.
TEST(ServedFiles, SettingValuesCannotBreakOutOfTheirString) {
  const std::string hostile = "x';alert(1);'\"</script><!--\\\n\u2028";
  const std::string escaped = javaScriptStringText(hostile);
  for (const char c : {'\'', '"', '<', '>', '\n'}) {
    EXPECT_EQ(escaped.find(c), std::string::npos) << c;
  }
  EXPECT_EQ(escaped.find("\\'"), std::string::npos);
  EXPECT_EQ(escaped.substr(0, 8), "x\\u0027;");
  EXPECT_EQ(javaScriptStringText("https://a.example:8443"), "https://a.example:8443");
}

}  // namespace
}  // namespace moravel
