/*
 * Checks which commands dispatchCall answers, which it refuses and with what error text. The
 * fixture passes each call the permission table, the identity and a fake environment that records
 * what reached it, so a test can tell a refusal from a call that had an effect. The Permissions
 * tests look at the table and the window patterns directly, without dispatching.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

namespace moravel {
namespace {

using nlohmann::json;

// Does nothing to the desktop. The three open calls share one list, so a single check that it is
// empty covers them all.
class FakeEnvironment : public HostEnvironment {
 public:
  WindowState windowState() const override {
    return {900, 750, 910, 780, 1.0, "Moravel", true, false, false, true};
  }
  bool openUrl(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  bool openPath(const std::string& path) override {
    opened.push_back(path);
    return true;
  }
  bool revealItemInDir(const std::string& path) override {
    opened.push_back(path);
    return true;
  }
  void requestAttention() override { ++attentionRequests; }
  std::vector<std::string> opened;
  int attentionRequests = 0;
};

class Dispatch : public ::testing::Test {
 protected:
  // site defaults to the window main on a local page; tests name another site to be refused. The
  // call reads the fixture's members, so a test changes permissions before calling.
  CallReply call(std::string_view command, const json& args, CallSite site = {"main", true}) {
    return dispatchCall(command, args, site, permissions, identity, environment);
  }
  PermissionTable permissions = defaultPermissionTable();
  Identity identity = makeConfig(buildSettings()).identity;
  FakeEnvironment environment;
};

TEST_F(Dispatch, GreetRepliesWithTheName) {
  // The name goes into the text as it is: an empty one is accepted and markup is not escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"Ada", "Hello, Ada! You've been greeted from C++!"},
      {"", "Hello, ! You've been greeted from C++!"},
      {"<b>\"x\"</b>", "Hello, <b>\"x\"</b>! You've been greeted from C++!"},
  };
  for (const auto& [name, text] : cases) {
    const CallReply reply = call("greet", {{"name", name}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, json(text));
  }
}

TEST_F(Dispatch, GreetRefusesAnythingButAStringName) {
  const std::string prefix = "invalid args `name` for command `greet`: ";
  const std::pair<json, std::string> cases[] = {
      {json::object(), "key 'name' not found"},
      {{{"name", 42}}, "type must be string, but is number"},
      {{{"name", nullptr}}, "type must be string, but is null"},
      {{{"name", json::array({"Ada"})}}, "type must be string, but is array"},
      {json("Ada"), "cannot use at() with string"},
  };
  // The reasons come from the JSON library, so they are searched for inside the message; only the
  // prefix must stand at its start.
  for (const auto& [args, reason] : cases) {
    const CallReply reply = call("greet", args);
    EXPECT_FALSE(reply.ok) << args.dump();
    EXPECT_TRUE(reply.error.starts_with(prefix)) << reply.error;
    EXPECT_NE(reply.error.find(reason), std::string::npos) << reply.error;
  }
}

TEST_F(Dispatch, UnknownCommandsAreNotFound) {
  // Names match exactly, so case and a trailing space count. plugin:path|join must get past the
  // permission check, or its error would be the ACL one.
  for (const char* name : {"Greet", "hello", "", "greet ", "plugin:path|join"}) {
    const CallReply reply = call(name, {{"name", "Ada"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Command " + std::string(name) + " not found");
  }
}

TEST_F(Dispatch, CoreCommandsAnswerTheMainWindowOfTheLocalOrigin) {
  EXPECT_EQ(call("plugin:window|inner_size", json::object()).value,
            (json{{"width", 900}, {"height", 750}}));
  EXPECT_EQ(call("plugin:app|name", json::object()).value, json("Moravel"));
  EXPECT_EQ(call("plugin:app|version", json::object()).value, json("0.1.0"));
  EXPECT_EQ(call("plugin:app|identifier", json::object()).value, json("com.moravel.app"));
  EXPECT_EQ(call("plugin:window|title", json::object()).value, json("Moravel"));
}

TEST_F(Dispatch, PermissionTableRefusesOtherWindowsOriginsAndTheOpener) {
  struct Case {
    const char* command;
    CallSite site;
  };
  const Case refused[] = {
      {"plugin:window|inner_size", {"second", true}},  // a window created later gets nothing
      {"plugin:window|inner_size", {"main", false}},   // a remote page gets nothing
      {"plugin:app|version", {"mainx", true}},
      {"plugin:opener|open_url", {"main", true}},
      {"plugin:opener|open_path", {"main", true}},
      {"plugin:opener|reveal_item_in_dir", {"main", true}},
      {"plugin:nothing|here", {"main", true}},
  };
  for (const Case& c : refused) {
    // url and path are both given, so no refusal can be put down to a missing argument.
    const CallReply reply =
        call(c.command, {{"url", "https://example.org"}, {"path", "/tmp"}}, c.site);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Command " + std::string(c.command) + " not allowed by ACL");
  }
  EXPECT_TRUE(environment.opened.empty());
}

TEST_F(Dispatch, GrantingTheOpenerSetLetsItOpen) {
  // Replaces the default table rather than adding to it, for this test only, since each test gets
  // a new fixture.
  permissions = grantSets(std::span(&openerDefaultSet(), 1), "main");
  const CallReply reply = call("plugin:opener|open_url", {{"url", "https://example.org/"}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(environment.opened, std::vector<std::string>{"https://example.org/"});
  // The grant does not waive argument checks: a number for url still fails.
  EXPECT_FALSE(call("plugin:opener|open_url", {{"url", 3}}).ok);
}

TEST_F(Dispatch, TheUrgencyHintIsForTheMainWindowsOwnPageOnly) {
  const CallReply granted = call("plugin:window|request_user_attention", json::object());
  ASSERT_TRUE(granted.ok) << granted.error;
  EXPECT_EQ(environment.attentionRequests, 1);
  for (const CallSite& site : {CallSite{"main", false}, CallSite{"other", true}}) {
    EXPECT_FALSE(call("plugin:window|request_user_attention", json::object(), site).ok);
  }
  // Still one: neither refused call reached the environment.
  EXPECT_EQ(environment.attentionRequests, 1);
}

TEST(Permissions, NineCoreSetsGrantedToMainOnly) {
  std::vector<std::string> ids;
  for (const auto& set : coreDefaultSets()) ids.emplace_back(set.identifier);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"}));
  const PermissionTable table = defaultPermissionTable();
  for (const auto& set : coreDefaultSets()) {
    // An empty set would make the loop below pass without checking anything, so it stops the test.
    ASSERT_FALSE(set.commands.empty()) << set.identifier;
    for (auto command : set.commands) EXPECT_TRUE(table.allows(command, "main", true)) << command;
  }
  for (const auto& grant : table.grants) EXPECT_FALSE(grant.command.starts_with("plugin:opener|"));
}

TEST(Permissions, WindowPatterns) {
  // A pattern must cover the whole label and is case-sensitive. A star takes any run of
  // characters: in *-x* against a-xb the first takes a and the last b, while m*n fails on mains
  // because of the final s.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true},  {"main", "Main", false}, {"main", "main2", false},
      {"*", "anything", true}, {"m*n", "main", true},   {"m*n", "mains", false},
      {"*-x*", "a-xb", true},  {"", "", true},          {"", "main", false},
  };
  for (const auto& [pattern, label, match] : cases) {
    EXPECT_EQ(matchesWindowPattern(pattern, label), match) << pattern << " " << label;
  }
}

}  // namespace
}  // namespace moravel
