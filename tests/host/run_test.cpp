/*
 * Runs the program's start-up, partly with the context builder or stack size replaced through
 * RunSeams, and checks how it ends. Failures end the process, so those tests run in a child
 * process whose exit status and stderr EXPECT_EXIT checks: 101 when the context cannot be made, 2
 * for unusable flags or settings. The remaining tests stay in this process and look at the help
 * text, the builder's thread and the finished context.
 */
#include "app/run.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "shell/shell.h"

namespace moravel {
namespace {

using ::testing::ExitedWithCode;
namespace fs = std::filesystem;

const ChosenServers kDefaults{"http://127.0.0.1:3000", "stun:127.0.0.1:3478"};

// argv points into args, so args must live until run returns; taking it by value also gives run
// writable strings. The closing null pointer is not counted, as in main.
int runWith(RunSeams seams, std::vector<std::string> args = {"moravel"}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return run(static_cast<int>(args.size()), argv.data(), seams);
}

TEST(RunDeathTest, FailingContextBuilderEndsWith101BeforeAnyWindow) {
  RunSeams seams;
  seams.buildContext = [](const ChosenServers&, std::string& error) -> std::optional<AppContext> {
    error = "no configuration";
    return std::nullopt;
  };
  EXPECT_EXIT(runWith(seams), ExitedWithCode(101),
              "^moravel: the generated application context failed during creation: no "
              "configuration\n$");
}

TEST(RunDeathTest, ThrowingContextBuilderEndsWith101) {
  RunSeams seams;
  // The builder runs on its own thread, where an escaping exception would end the program through
  // std::terminate. It has to be carried over and reported like an error text.
  seams.buildContext = [](const ChosenServers&, std::string&) -> std::optional<AppContext> {
    throw std::runtime_error("table broken");
  };
  EXPECT_EXIT(runWith(seams), ExitedWithCode(101), "failed during creation: table broken");
}

TEST(RunDeathTest, ContextThreadThatCannotBeCreatedEndsWith101) {
  RunSeams seams;
  seams.contextStackSize = std::size_t{1} << 62;  // no system gives this much
  // The system's reason can vary, so the pattern leaves it open.
  EXPECT_EXIT(runWith(seams), ExitedWithCode(101),
              "^moravel: unable to create thread with 8MiB stack: .*os error");
}

// A command line or setting that cannot be used ends with status 2 and one line that names
// the value, before any window or engine.
TEST(RunDeathTest, UnusableFlagsEndWithStatus2) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"moravel", "--profile", "../elsewhere"}, "invalid profile name '../elsewhere'"},
      {{"moravel", "--server", "ftp://chat.example.org"}, "--server 'ftp://chat.example.org'"},
      {{"moravel", "--server=http://chat.example.org"}, "http:// is for a server on this"},
      {{"moravel", "--server"}, "--server needs an address"},
      {{"moravel", "--stun", "turn:relay.example.org"}, "--stun 'turn:relay.example.org'"},
  };
  // The messages become part of a regular expression, where a dot matches any character.
  for (const auto& [args, message] : cases) {
    EXPECT_EXIT(runWith({}, args), ExitedWithCode(2), std::string("^moravel: .*") + message)
        << args.back();
  }
}

class ConfigFileRun : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("moravel-run-test-" + std::to_string(::getpid()));
    fs::create_directories(home_ / "com.moravel.app");
  }
  void TearDown() override { fs::remove_all(home_); }
  void writeConfig(const std::string& text) {
    std::ofstream(home_ / "com.moravel.app" / "moravel.conf") << text;
  }
  // Called inside the EXPECT_EXIT statement, so the variable changes in the child process only and
  // later tests keep their environment.
  void useConfigHome() { ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1); }
  fs::path home_;
};

TEST_F(ConfigFileRun, BadValueInTheFileEndsWithStatus2NamingFileAndLine) {
  writeConfig("# servers\nstun=stun:stun.example.org\nserver = https://chat.example.org/room\n");
  EXPECT_EXIT(
      {
        useConfigHome();
        runWith({});
      },
      ExitedWithCode(2), "moravel.conf line 3: server 'https://chat.example.org/room'");
}

TEST_F(ConfigFileRun, UnparsableFileEndsWithStatus2EvenWithAFlag) {
  // The flag alone would give a usable server, but a file that cannot be parsed stops the start
  // all the same.
  writeConfig("server\n");
  EXPECT_EXIT(
      {
        useConfigHome();
        runWith({}, {"moravel", "--server", "https://chat.example.org"});
      },
      ExitedWithCode(2), "moravel.conf: line 1 is not key=value");
}

TEST(RunHelp, ListsEveryFlagTheFileAndTheDefaultsThenExits0) {
  ::testing::internal::CaptureStdout();
  // The unusable --server value after --help must not matter. Here run returns instead of ending
  // the process, so no child process is needed.
  EXPECT_EQ(runWith({}, {"moravel", "--help", "--server", "nonsense"}), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  for (const char* text :
       {"--profile NAME", "--server URL", "--stun URL", "--help", "com.moravel.app/moravel.conf",
        "server=URL", "stun=URL", "http://127.0.0.1:3000"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text;
  }
}

TEST(Run, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool otherThread = false;
  const pthread_t caller = pthread_self();
  RunSeams seams;
  seams.buildContext = [&](const ChosenServers& servers, std::string& error) {
    // Read from the running thread itself, so this is the size it really has and not just the one
    // requested.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    otherThread = !pthread_equal(caller, pthread_self());
    // Hands over to the real builder, so a usable context comes back.
    return buildAppContext(servers, error);
  };
  // Both captured variables are written on the other thread; they can be read once this call has
  // returned the builder's result.
  const AppContext context = buildContextOnThread(seams, kDefaults);
  EXPECT_TRUE(otherThread);
  EXPECT_EQ(stack, kContextStackSize);
  // 8 * 1024 * 1024, checked as a number because the comparison above would follow a changed
  // constant.
  EXPECT_EQ(kContextStackSize, 8388608u);
  EXPECT_EQ(context.config.window.title, "Moravel");
}

TEST(AppContext, HoldsTheConfigurationIconAndPageScripts) {
  std::string error;
  const auto context = buildAppContext(kDefaults, error);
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
  // 32 by 32 pixels of 4 bytes each.
  EXPECT_EQ(context->windowIcon.sizeInBytes(), 4096);
  EXPECT_TRUE(context->windowIcon.hasAlphaChannel());
  EXPECT_NE(context->scripts.hostApi.find("QWebChannel"), std::string::npos);
  EXPECT_NE(context->scripts.hostApi.find("moravelHost"), std::string::npos);
  EXPECT_NE(context->scripts.opener.find("plugin:opener|open_url"), std::string::npos);
  EXPECT_TRUE(context->permissions.allows("plugin:window|inner_size", "main", true));
  // The opener script is present, yet its command is refused: carrying the script does not grant
  // the permission.
  EXPECT_FALSE(context->permissions.allows("plugin:opener|open_url", "main", true));
}

}  // namespace
}  // namespace moravel
