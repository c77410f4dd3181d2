#include "app/run.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "shell/shell.h"

namespace moravel {
namespace {

using ::testing::ExitedWithCode;

int runWith(RunSeams seams, std::vector<std::string> args = {"moravel"}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return run(static_cast<int>(args.size()), argv.data(), seams);
}

TEST(RunDeathTest, FailingContextBuilderEndsWith101BeforeAnyWindow) {
  RunSeams seams;
  seams.buildContext = [](std::string& error) -> std::optional<AppContext> {
    error = "no configuration";
    return std::nullopt;
  };
  EXPECT_EXIT(runWith(seams), ExitedWithCode(101),
              "^moravel: the generated application context failed during creation: no "
              "configuration\n$");
}

TEST(RunDeathTest, ThrowingContextBuilderEndsWith101) {
  RunSeams seams;
  seams.buildContext = [](std::string&) -> std::optional<AppContext> {
    throw std::runtime_error("table broken");
  };
  EXPECT_EXIT(runWith(seams), ExitedWithCode(101), "failed during creation: table broken");
}

TEST(RunDeathTest, ContextThreadThatCannotBeCreatedEndsWith101) {
  RunSeams seams;
  seams.contextStackSize = std::size_t{1} << 62;  // no system gives this much
  EXPECT_EXIT(runWith(seams), ExitedWithCode(101),
              "^moravel: unable to create thread with 8MiB stack: .*os error");
}

TEST(RunDeathTest, UnusableProfileNameEndsWith101) {
  EXPECT_EXIT(runWith({}, {"moravel", "--profile", "../elsewhere"}), ExitedWithCode(101),
              "invalid profile name");
}

TEST(Run, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool otherThread = false;
  const pthread_t caller = pthread_self();
  RunSeams seams;
  seams.buildContext = [&](std::string& error) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    otherThread = !pthread_equal(caller, pthread_self());
    return buildAppContext(error);
  };
  const AppContext context = buildContextOnThread(seams);
  EXPECT_TRUE(otherThread);
  EXPECT_EQ(stack, kContextStackSize);
  EXPECT_EQ(kContextStackSize, 8388608u);
  EXPECT_EQ(context.config.window.title, "Moravel");
}

TEST(AppContext, HoldsTheConfigurationIconAndPageScripts) {
  std::string error;
  const auto context = buildAppContext(error);
  ASSERT_TRUE(context.has_value()) << error;
  const Config& c = context->config;
  EXPECT_EQ(c.identity.productName, "Moravel");
  EXPECT_EQ(c.identity.version, "0.1.0");
  EXPECT_EQ(c.identity.identifier, "com.moravel.app");
  EXPECT_EQ(c.identity.description, "Moravel A Communication App");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.startPage, "index.html");
  EXPECT_EQ(c.window.width, 900);
  EXPECT_EQ(c.window.height, 750);
  EXPECT_EQ(context->windowIcon.width(), 32);
  EXPECT_EQ(context->windowIcon.height(), 32);
  EXPECT_EQ(context->windowIcon.sizeInBytes(), 4096);
  EXPECT_TRUE(context->windowIcon.hasAlphaChannel());
  EXPECT_NE(context->scripts.hostApi.find("QWebChannel"), std::string::npos);
  EXPECT_NE(context->scripts.hostApi.find("moravelHost"), std::string::npos);
  EXPECT_NE(context->scripts.opener.find("plugin:opener|open_url"), std::string::npos);
  EXPECT_TRUE(context->permissions.allows("plugin:window|inner_size", "main", true));
  EXPECT_FALSE(context->permissions.allows("plugin:opener|open_url", "main", true));
}

TEST(ShellOptions, ProfileFlag) {
  const std::tuple<std::vector<std::string>, std::string, bool> cases[] = {
      {{"moravel"}, "default", true},
      {{"moravel", "--profile", "bob"}, "bob", true},
      {{"moravel", "--profile=alice_2"}, "alice_2", true},
      {{"moravel", "-platform", "xcb", "--profile", "c-3"}, "c-3", true},
      {{"moravel", "--profile"}, "", false},
      {{"moravel", "--profile", "a/b"}, "", false},
      {{"moravel", "--profile="}, "", false},
      {{"moravel", "--profile", ".."}, "", false},
  };
  for (auto [args, profile, ok] : cases) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    const ShellOptions options = parseShellOptions(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.error.empty(), ok) << args.back();
    if (ok) {
      EXPECT_EQ(options.profile, profile);
    }
  }
}

}  // namespace
}  // namespace moravel
