// The stdio bridge end to end: a real dravo-cli process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "support/cli_process.h"

namespace dravo {
namespace {

using nlohmann::json;
using testing::CliProcess;

// Talks to a dravo-cli process line by line: each request is a JSON object with an id, a command
// and arguments, and its answer carries the same id with either "ok" or "err". next reads one
// answer, so it suits tests that send a single request at a time; the one that floods the process
// collects ids instead. Closing the input lets the process finish, and exit code 0 shows it ended
// in good order.
json next(CliProcess& cli) {
  auto line = cli.read_line();
  if (!line) {
    ADD_FAILURE() << "no answer from dravo-cli";
    // The test goes on after the recorded failure. A null JSON value can still be indexed by key,
    // so the caller's checks fail instead of crashing.
    return nullptr;
  }
  return json::parse(*line);
}

TEST(Cli, MalformedLinesAnswerWithAnErrorAndTheIdWhenThereIsOne) {
  CliProcess cli;
  struct Case {
    const char* line;
    json id;
  };
  // The id is echoed when it is a number or a string, even if the command is missing or unknown.
  // Without an id, or with an object as id, the answer carries null.
  const Case cases[] = {
      {"not json", nullptr},
      {"[1,2]", nullptr},
      {R"({"cmd":"close_qvd"})", nullptr},
      {R"({"id":{"a":1},"cmd":"close_qvd"})", nullptr},
      {R"({"id":7})", 7},
      {R"({"id":"x","cmd":"close_qvd","args":[1]})", "x"},
      {R"({"id":8,"cmd":"frobnicate"})", 8},
      // A lone surrogate is read as U+FFFD; a line that still is no JSON
      // answers with the id it carries.
      {R"({"id":9,"cmd":"get_field_values","args":{"fieldIndex":0,"search":"\ud800","limit":5}})", 9},
      {R"({"id":"y","cmd":"x","args":{"s":"\u12"}})", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    cli.send(c.line);
    json answer = next(cli);
    EXPECT_EQ(answer["id"], c.id);
    EXPECT_TRUE(answer["err"].is_string());
    EXPECT_FALSE(answer.contains("ok"));
  }
  // One process has served all the cases, so a bad line neither stops the loop nor spoils the exit
  // code.
  cli.close_input();
  EXPECT_EQ(cli.wait_exit(), 0);
}

TEST(Cli, AnswersCarryTheRequestIdAsSentAndArgsMayBeOmitted) {
  CliProcess cli;
  cli.send(R"({"id":"abc","cmd":"close_qvd"})");
  EXPECT_EQ(next(cli), json::parse(R"({"id":"abc","ok":null})"));
  cli.send(R"({"id":12.5,"cmd":"close_qvd","args":{}})");
  EXPECT_EQ(next(cli), json::parse(R"({"id":12.5,"ok":null})"));
  // The id 12.5 above is fine because ids are only echoed, but a limit must be a whole number. No
  // file is open, so the arguments are checked before the document is.
  cli.send(R"({"id":1,"cmd":"get_rows","args":{"offset":0,"limit":250.5,"fieldIndices":[]}})");
  EXPECT_EQ(next(cli)["err"], "invalid args `limit` for command `get_rows`: invalid type: floating point `250.5`, "
                              "expected u64");
}

TEST(Cli, EndOfInputWaitsForEveryPendingAnswerAndLinesNeverInterleave) {
  CliProcess cli;
  constexpr int kRequests = 300;
  // Nothing is read until all requests are sent and the input is closed. No document is open, so
  // each answer is an error.
  for (int i = 0; i < kRequests; ++i) {
    cli.send(R"({"id":)" + std::to_string(i) +
             R"(,"cmd":"get_rows","args":{"offset":0,"limit":250,"fieldIndices":[0,1]}})");
  }
  cli.close_input();
  std::set<int> ids;
  while (auto line = cli.read_line()) {
    json answer = json::parse(*line);  // throws on a torn line
    EXPECT_TRUE(answer.contains("err"));
    ids.insert(answer["id"].get<int>());
  }
  // The set drops repeated ids, so 300 distinct ones mean no request went unanswered.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kRequests));
  EXPECT_EQ(cli.wait_exit(), 0);
}

TEST(Cli, AFaultWhileHoldingTheDocumentLockBreaksEveryLaterDocumentCommand) {
  CliProcess cli({"DRAVO_TEST_FAULT=get_rows"});
  cli.send(R"({"id":1,"cmd":"get_rows","args":{"offset":0,"limit":250,"fieldIndices":[]}})");
  // The fault becomes the answer to its own call and the process lives on.
  EXPECT_EQ(next(cli)["err"], "Чтение строк QVD было прервано: injected test fault");
  cli.send(R"({"id":2,"cmd":"close_qvd"})");
  EXPECT_EQ(next(cli)["err"], "Внутреннее состояние загрузчика повреждено");
  // A link needs no document and still opens its checks.
  cli.send(R"({"id":3,"cmd":"open_external_url","args":{"url":"ftp://x"}})");
  EXPECT_EQ(next(cli)["err"], "Можно открыть только корректную ссылку http:// или https://");
}

TEST(Cli, OpenExternalUrlStartsTheDesktopOpenerWithTheLink) {
  auto dir = std::filesystem::temp_directory_path() / ("dravo-cli-link-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto out = dir / "args";
  {
    std::ofstream s(dir / "xdg-open");
    s << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out.string() << "'\n";
  }
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);

  // The folder of the script comes first, so it is found ahead of an installed xdg-open.
  CliProcess cli({"PATH=" + dir.string() + ":/usr/bin:/bin"});
  cli.send(R"({"id":1,"cmd":"open_external_url","args":{"url":" HTTPS://Qlik/sense/app/1 "}})");
  EXPECT_EQ(next(cli), json::parse(R"({"id":1,"ok":null})"));
  std::string got;
  // The answer does not wait for the opener to finish, so the file is polled for about 3 seconds
  // at most.
  for (int i = 0; i < 300 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::getline(in, got);
  }
  // The surrounding spaces are trimmed, but the link's upper-case letters are kept.
  EXPECT_EQ(got, "HTTPS://Qlik/sense/app/1");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dravo
