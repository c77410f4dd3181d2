// The build-time generator run as the build runs it: its output for a small file set, and its
// failures (named file, non-zero exit).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fixture_table.h"

namespace {

namespace fs = std::filesystem;

// The status is the tool's exit code, or -1 when the pipe could not be opened or the command did
// not exit normally.
struct Outcome {
  int status;
  std::string output;  // stdout and stderr
};

// Runs the tool through the shell and reads its output to the end before pclose, which waits for
// the process and gives its wait status. The arguments are not quoted, so a path with spaces would
// be split.
Outcome runEmbed(const std::string& arguments) {
  // popen passes on stdout alone; the redirect brings the error messages into the same pipe.
  const std::string command = std::string(MORAVEL_EMBED_TOOL) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int raw = pipe ? pclose(pipe) : -1;
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EmbedTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir = fs::temp_directory_path() / ("moravel-embed-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the tool opens the file.
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
  fs::path dir;
};

TEST_F(EmbedTool, ReplacesTokensInScriptsBeforeDigesting) {
  const auto script = write("app.js", "const URL = '__TOKEN__';");
  const auto page = write("index.html", "<p>__TOKEN__</p>");
  const auto out = dir / "table.cpp";
  const Outcome r =
      runEmbed("--output " + out.string() + " --replace __TOKEN__=https://x.example " +
               "/app.js=" + script.string() + " /index.html=" + page.string());
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string table = readFile(out);
  // The digest is that of the script as served (token replaced); pages are left as they are.
  EXPECT_NE(table.find(moravel::test::cspSha256("const URL = 'https://x.example';")),
            std::string::npos);
  EXPECT_EQ(table.find(moravel::test::cspSha256("const URL = '__TOKEN__';")), std::string::npos);
  EXPECT_NE(table.find("\"/app.js\""), std::string::npos);
  // The page keeps its token: 3 + 9 + 4 = 16 bytes. With the 17-byte address put in it would be
  // 24.
  EXPECT_NE(table.find("}, 16, {}, false},"), std::string::npos) << "plain size of the page";
}

TEST_F(EmbedTool, MarksScriptsThatFillSettingsAndLeavesTheirDigestToTheHost) {
  const auto settings = write("settings.js", "export const URL = '__TOKEN__';");
  const auto other = write("other.js", "run();");
  const auto out = dir / "table.cpp";
  const Outcome r =
      runEmbed("--output " + out.string() + " --fill __TOKEN__ /settings.js=" + settings.string() +
               " /other.js=" + other.string());
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string table = readFile(out);
  // The final text is not known until the host puts in the address, so a digest of the token text
  // must not reach the table.
  EXPECT_EQ(table.find(moravel::test::cspSha256("export const URL = '__TOKEN__';")),
            std::string::npos);
  EXPECT_NE(table.find(moravel::test::cspSha256("run();")), std::string::npos);
  EXPECT_NE(table.find("}, 6, {}, false},"), std::string::npos) << "other.js";
  // The last field marks a script still to be filled; 31 is the size with the 9-byte token in
  // place.
  EXPECT_NE(table.find("}, 31, {}, true},"), std::string::npos) << "settings.js";
}

TEST_F(EmbedTool, DigestsEachInlineScriptOfAPage) {
  // Two of these carry inline code. The first has a src, the upper-case tag must still match,
  // scripts is another element name, and data-src must not be mistaken for src.
  const auto page = write("index.html",
                          "<script src=\"a.js\"></script><SCRIPT type=\"module\">one()</SCRIPT>"
                          "<scripts></scripts><script data-src=\"x\">two()</script>");
  const auto out = dir / "table.cpp";
  const Outcome r = runEmbed("--output " + out.string() + " /index.html=" + page.string());
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string table = readFile(out);
  EXPECT_NE(table.find(moravel::test::cspSha256("one()")), std::string::npos);
  EXPECT_NE(table.find(moravel::test::cspSha256("two()")), std::string::npos);
  EXPECT_EQ(table.find(moravel::test::cspSha256("")), std::string::npos) << "the src script";
}

TEST_F(EmbedTool, FailuresNameTheProblemAndExitNonZero) {
  const auto ok = write("a.css", "a{}");
  const std::string out = " --output " + (dir / "t.cpp").string();
  // Each case pairs the arguments with text the message must hold. The last one gives --output
  // twice: the first path is writable, so the expected error shows that the later one counts.
  const std::pair<std::string, std::string> cases[] = {
      {out + " /missing.js=" + (dir / "missing.js").string(), (dir / "missing.js").string()},
      {out + " /a.css=" + ok.string() + " /a.css=" + ok.string(), "duplicate key /a.css"},
      {out + " a.css=" + ok.string(), "bad file argument"},
      {" /a.css=" + ok.string(), "missing --output"},
      {out + " --replace =x /a.css=" + ok.string(), "bad --replace"},
      {out + " /a.css=" + ok.string() + " --output " + (dir / "no/such/dir/t.cpp").string(),
       "cannot write"},
  };
  for (const auto& [arguments, message] : cases) {
    const Outcome r = runEmbed(arguments);
    EXPECT_NE(r.status, 0) << arguments;
    EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
  }
}

}  // namespace
