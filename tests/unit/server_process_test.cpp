/*
 * Checks that tail_server_log returns the last non-blank lines of the engine's recorded log, or an
 * empty string when no log path is set, the file is absent or its bytes are not valid UTF-8, and
 * that launch_command_text quotes and escapes each piece of a command line.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/server_process.hpp"
#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

TEST(TailServerLog, KeepsTheLastNonBlankLines) {
  TempDir temp;
  EngineRuntime engine(app_paths_for_root(temp.path()));
  EXPECT_EQ(tail_server_log(engine, 5), "") << "no log recorded";
  engine.log_path = temp.path() / "server.log";
  EXPECT_EQ(tail_server_log(engine, 5), "") << "log missing";

  struct Case {
    std::string content;
    std::size_t lines;
    std::string tail;
  };
  // Blank and space-only lines are dropped, CRLF endings lose their carriage return, leading
  // indentation is kept and a final line without a break still counts.
  const Case cases[] = {
      {"A\n\nB\n  \nC\n", 2, "B\nC"},
      {"A\r\nB\r\n\r\n", 5, "A\nB"},
      {"  indented\nlast without break", 2, "  indented\nlast without break"},
      {"one\n\xff\ntwo\n", 5, ""},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::write_file(*engine.log_path, c.content));
    EXPECT_EQ(tail_server_log(engine, c.lines), c.tail) << c.content;
  }
}

TEST(LaunchCommandText, QuotesPiecesWithBlanksOrQuotes) {
  // The empty last argument is written as nothing, which is why the expected text ends in a space.
  EXPECT_EQ(launch_command_text("/opt/my engine/audiocpp_server.exe",
                                {"--config", "a\"b", "--port", "8080", ""}),
            "\"/opt/my engine/audiocpp_server.exe\" --config \"a\\\"b\" --port 8080 ");
}

}  // namespace
}  // namespace vantrel
