/*
 * Sends commands through CommandTable::invoke() and checks the JSON text or the exact message that
 * comes back. A helper turns the asynchronous reply into a blocking call; two tests also start a
 * filter with invoke() directly, so that it is still running when the next command arrives. The
 * before_work hook plays failing or stuck work, a slowed file system plays a long pass, and real
 * tables are written to a temporary directory where a document is needed. What the hooks and the
 * file system refer to is declared before the table, because the table's destructor waits for
 * workers that may still use it.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/forwarding_fs.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

// Blocks until the command has replied, whether the reply comes on this thread (a refused
// argument) or from a worker. The lambda may hold `answer` by reference because get() does not
// return before set_value. The parsed arguments are a temporary that dies when invoke() returns,
// so a command has to decode and copy what it needs before it queues work.
Result<std::string> call(CommandTable& table, std::string_view command, const char* args_json) {
  std::promise<Result<std::string>> answer;
  auto done = answer.get_future();
  table.invoke(command, Json::parse(args_json), [&answer](Result<std::string> r) { answer.set_value(std::move(r)); });
  return done.get();
}

// Each table gets a fresh AppState with no document open. The event sink is empty, which the
// commands allow for by testing it before they send. CommandTable cannot be copied; returning the
// new object directly builds it in the caller's variable.
CommandTable make_table(CommandOptions options = {}) {
  return CommandTable(std::make_shared<AppState>(), nullptr, std::move(options));
}

TEST(CommandTable, ArgumentsAreDecodedInTableOrderBeforeAnyWork) {
  // A plain bool is enough: the hook would run before the reply, and call() waits for that reply
  // through a future, so a write on a worker would be visible here.
  bool worked = false;
  CommandOptions options;
  options.before_work = [&worked](std::string_view, AppState&) { worked = true; };
  auto table = make_table(std::move(options));
  struct Case {
    const char* command;
    const char* args;
    const char* message;
  };
  // A command stops at its first bad argument, so the message depends on the order of its take()
  // calls. In the first case `limit` is not an integer and `fieldIndices` is absent too, yet the
  // answer names `offset`, which get_rows takes first. A null `search` counts as a wrong type, not
  // as a missing key.
  const Case cases[] = {
      {"get_rows", R"({"limit": 250.5})",
       "invalid args `offset` for command `get_rows`: command get_rows missing required key offset"},
      {"get_rows", R"({"offset": 0, "limit": -1, "fieldIndices": []})",
       "invalid args `limit` for command `get_rows`: invalid value: integer `-1`, expected u64"},
      {"get_field_values", R"({"fieldIndex": 0, "search": null, "limit": 5})",
       "invalid args `search` for command `get_field_values`: invalid type: null, expected a string"},
      {"configure_query", R"({"request": {"valueFilters": [{"fieldIndex": 0, "mode": "include"}]}})",
       "invalid args `request` for command `configure_query`: missing field `values` at valueFilters[0]"},
      {"save_metadata_as", R"({"rawHeader": "x"})",
       "invalid args `destination` for command `save_metadata_as`: command save_metadata_as missing required key "
       "destination"},
      {"scan_qvd_folder", R"({"path": "/x"})",
       "invalid args `scanId` for command `scan_qvd_folder`: command scan_qvd_folder missing required key scanId"},
      {"open_qvd", R"({})", "invalid args `path` for command `open_qvd`: command open_qvd missing required key path"},
      {"open_external_url", R"({"url": 5})",
       "invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a string"},
      {"no_such_command", R"({})", "unknown command `no_such_command`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = call(table, c.command, c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_FALSE(worked);
}

// With an empty slot the close has nothing to reset and still succeeds; "null" is the JSON text of
// an answer without a value.
TEST(CommandTable, CloseWithNothingOpenAnswersNullEveryTime) {
  auto table = make_table();
  EXPECT_EQ(call(table, "close_qvd", "{}").value(), "null");
  EXPECT_EQ(call(table, "close_qvd", "{}").value(), "null");
}

TEST(CommandTable, AnExceptionEscapingTheWorkIsTheCommandsInterruptedMessage) {
  CommandOptions options;
  // The hook runs inside the same try block as the work, so this throw takes the path of a failing
  // command and the paths below are never opened. close_qvd runs unhooked on the urgent pool,
  // which is why it can still succeed at the end of this test.
  options.before_work = [](std::string_view, AppState&) { throw std::runtime_error("boom"); };
  auto table = make_table(std::move(options));
  struct Case {
    const char* command;
    const char* args;
    const char* message;
  };
  // The text before the colon is chosen by each command and the rest is the exception's what().
  // Both saves share one text because they go through the same save().
  const Case cases[] = {
      {"open_qvd", R"({"path": "/a.qvd"})", "Загрузка QVD была прервана: boom"},
      {"configure_query", R"({"request": {}})", "Фильтрация QVD была прервана: boom"},
      {"get_field_values", R"({"fieldIndex": 0, "search": "", "limit": 5})", "Чтение значений поля было прервано: boom"},
      {"get_rows", R"({"offset": 0, "limit": 5, "fieldIndices": []})", "Чтение строк QVD было прервано: boom"},
      {"save_metadata", R"({"rawHeader": ""})", "Сохранение QVD было прервано: boom"},
      {"save_metadata_as", R"({"destination": "/b.qvd", "rawHeader": ""})", "Сохранение QVD было прервано: boom"},
      {"scan_qvd_folder", R"({"path": "/", "scanId": "s"})", "Сканирование папки QVD было прервано: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(table, c.command, c.args).error(), c.message);
  }
  // Nothing held the document lock, so the document commands still work.
  EXPECT_EQ(call(table, "close_qvd", "{}").value(), "null");
}

TEST(CommandTable, AnAbnormalEndWhileHoldingTheDocumentLockBreaksItForGood) {
  CommandOptions options;
  options.before_work = [](std::string_view command, AppState& app) {
    if (command != "get_rows") return;
    // The lock has to be a named local: it is then still held when the throw unwinds the stack,
    // which is what marks the state as broken.
    auto slot = app.document_slot->lock();
    throw std::runtime_error("bad state");
  };
  auto table = make_table(std::move(options));
  EXPECT_EQ(call(table, "get_rows", R"({"offset": 0, "limit": 5, "fieldIndices": []})").error(),
            "Чтение строк QVD было прервано: bad state");
  // Asked twice to show that the first failed lock() does not clear the broken state. close_qvd
  // suits this since it takes the document lock itself and reports the lock's own error.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call(table, "close_qvd", "{}").error(), "Внутреннее состояние загрузчика повреждено");
  }
}

TEST(CommandTable, AWorkerThatNeverEndsDoesNotStarveTheNextCall) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  CommandOptions options;
  // Holds back the filter alone; any other command passes straight through to its work.
  options.before_work = [&](std::string_view command, AppState&) {
    if (command != "configure_query") return;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
  };
  auto table = make_table(std::move(options));
  std::promise<Result<std::string>> slow;
  table.invoke("configure_query", Json::parse(R"({"request": {}})"),
               [&slow](Result<std::string> r) { slow.set_value(std::move(r)); });
  // While the first call blocks its worker, a scan still gets one.
  EXPECT_FALSE(call(table, "scan_qvd_folder", R"({"path": "/no/such/dravo/folder", "scanId": "s"})").has_value());
  {
    // The flag changes under the mutex the waiter tests it with, so the wake-up cannot be missed.
    // The check above is an EXPECT on purpose of flow: returning from the test before this point
    // would leave the worker waiting, and the table's destructor waiting for the worker.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // No document was opened, so the released filter ends in an error. Waiting for it also keeps
  // `slow` alive until the reply that refers to it has run.
  EXPECT_FALSE(slow.get_future().get().has_value());
}

TEST(CommandTable, PathsWithANulInsideAreRefusedBeforeAnyWork) {
  bool worked = false;
  CommandOptions options;
  options.before_work = [&worked](std::string_view, AppState&) { worked = true; };
  auto table = make_table(std::move(options));
  const char* cases[][2] = {
      {"open_qvd", R"({"path": "/tmp/victim.txt\u0000.qvd"})"},
      {"save_metadata_as", R"({"destination": "/tmp/victim.txt\u0000.qvd", "rawHeader": "x"})"},
      {"scan_qvd_folder", R"({"path": "/tmp\u0000/x", "scanId": "s"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(call(table, c[0], c[1]).error(), "Путь содержит недопустимый символ NUL");
  }
  EXPECT_FALSE(worked);
}

TEST(CommandTable, TheRawHeaderCanBeLeftOutOfTheOpenAndAskedForLater) {
  testing::TempDir dir;
  testing::TableLayout t;
  t.records = 2;
  t.fields.push_back({"F", {testing::symbol_text("x"), testing::symbol_text("y")}, 1, 0, {}});
  // The callback gives the index of the symbol a record holds: record 0 gets x and record 1 gets
  // y.
  testing::write_table(dir.file("t.qvd"), t, [](uint64_t r, size_t) { return r; });
  auto table = make_table();
  EXPECT_EQ(call(table, "get_raw_header", "{}").error(), "Сначала откройте QVD-файл");

  // The object is left without its closing brace so that each call below can end it at once or add
  // `withRawHeader` first.
  const std::string path = R"({"path": ")" + dir.file("t.qvd").native() + '"';
  auto whole = call(table, "open_qvd", (path + "}").c_str());
  auto lean = call(table, "open_qvd", (path + R"(, "withRawHeader": false})").c_str());
  ASSERT_TRUE(whole.has_value() && lean.has_value());
  Json with = Json::parse(*whole);
  Json without = Json::parse(*lean);
  ASSERT_TRUE(with.contains("rawHeader"));
  EXPECT_FALSE(without.contains("rawHeader"));
  // With the header removed, the two summaries must agree in everything else.
  with.erase("rawHeader");
  EXPECT_EQ(with, without);
  // Asked as true, the answer is the one of old callers, byte for byte.
  EXPECT_EQ(call(table, "open_qvd", (path + R"(, "withRawHeader": true})").c_str()).value(), *whole);

  EXPECT_EQ(Json::parse(call(table, "get_raw_header", "{}").value()), Json::parse(*whole)["rawHeader"]);
  EXPECT_EQ(call(table, "open_qvd", (path + R"(, "withRawHeader": 1})").c_str()).error(),
            "invalid args `withRawHeader` for command `open_qvd`: invalid type: integer `1`, expected a boolean");
}

// Reads of at most 4 KiB that take 10 ms each: a pass over a small file
// that lasts seconds.
class SlowReads final : public testing::ForwardingFileSystem {
 public:
  // Atomic because a worker counts while the test thread polls. Each opened file keeps a reference
  // to it, so this object must outlive the files.
  std::atomic<int> reads{0};

  Result<std::unique_ptr<ReadFile>> open_read(const Path& p) override {
    auto f = inner().open_read(p);
    if (!f) return f;
    return std::make_unique<File>(std::move(*f), reads);
  }

 private:
  class File final : public ReadFile {
   public:
    File(std::unique_ptr<ReadFile> inner, std::atomic<int>& reads) : inner_(std::move(inner)), reads_(reads) {}
    // Short reads are allowed, so the caller has to ask again for the rest. At 4,096 bytes a time,
    // 2,000,000 bytes take 489 reads, or nearly five seconds.
    Result<size_t> read(std::span<std::byte> buf) override {
      ++reads_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return inner_->read(buf.first(std::min<size_t>(buf.size(), 4096)));
    }
    // Positioned reads are neither slowed nor counted; `reads` measures sequential reading alone.
    Result<size_t> read_at(uint64_t offset, std::span<std::byte> buf) override { return inner_->read_at(offset, buf); }
    Status seek(uint64_t offset) override { return inner_->seek(offset); }
    Result<FileInfo> stat() override { return inner_->stat(); }

   private:
    std::unique_ptr<ReadFile> inner_;
    std::atomic<int>& reads_;
  };
};

TEST(CommandTable, AResultOfMoreThanFiveMillionRowsPagesCountsAndSorts) {
  // 5,100,000 one-byte records: x in all but every thousandth, which holds y.
  constexpr uint64_t kRecords = 5'100'000;
  testing::TempDir dir;
  testing::TableLayout t;
  t.records = kRecords;
  t.fields.push_back({"F", {testing::symbol_text("x"), testing::symbol_text("y")}, 1, 0, {}});
  t.record_size = 1;
  // Records 999, 1999 and so on up to 5,099,999 hold y: 5,100 in all, which leaves 5,094,900 x.
  testing::write_table(dir.file("big.qvd"), t, [](uint64_t r, size_t) { return r % 1000 == 999 ? 1 : 0; });
  auto table = make_table();
  const std::string path = dir.file("big.qvd").native();
  ASSERT_TRUE(call(table, "open_qvd", (R"({"path": ")" + path + R"("})").c_str()).has_value());

  auto status = call(table, "configure_query",
                     R"({"request": {"valueFilters": [{"fieldIndex": 0, "mode": "include", "values": ["text:x"]}]}})");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(Json::parse(*status)["total"], 5'094'900);
  auto page = call(table, "get_rows", R"({"offset": 5094898, "limit": 5, "fieldIndices": [0]})");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(Json::parse(*page)["total"], 5'094'900);
  // Offset 5,094,898 of 5,094,900 rows leaves two, so the page is shorter than its limit of 5.
  EXPECT_EQ(Json::parse(*page)["rows"].size(), 2u);
  auto values = call(table, "get_field_values", R"({"fieldIndex": 0, "search": "", "limit": 5, "withCounts": true})");
  ASSERT_TRUE(values.has_value()) << values.error();
  EXPECT_NE(values->find("5094900"), std::string::npos) << *values;

  // Every record, sorted with the y first: the 5,100 y, then x in file order.
  status = call(table, "configure_query",
                R"({"request": {"valueFilters": [{"fieldIndex": 0, "mode": "exclude", "values": []}],
                                "sort": [{"fieldIndex": 0, "descending": true}]}})");
  ASSERT_TRUE(status.has_value()) << status.error();
  // Excluding an empty list of values drops nothing, so the total is that of the file.
  EXPECT_EQ(Json::parse(*status)["total"], kRecords);
  // The last y and the first x.
  page = call(table, "get_rows", R"({"offset": 5099, "limit": 2, "fieldIndices": [0]})");
  ASSERT_TRUE(page.has_value()) << page.error();
  const Json rows = Json::parse(*page)["rows"];
  // Rows count from 0, so the y fill 0 to 5,099 and the x begin at 5,100. The size must hold
  // before rows[0] and rows[1] are read.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].dump().find("\"y\""), std::string::npos) << rows.dump();
  EXPECT_NE(rows[1].dump().find("\"x\""), std::string::npos) << rows.dump();
}

TEST(CommandTable, CloseStopsARunningFilterAndAnswersAtOnce) {
  testing::TempDir dir;
  testing::TableLayout t;
  t.records = 2'000'000;  // 2 MB of one-byte records: 500 slow reads
  t.fields.push_back({"F", {testing::symbol_text("x"), testing::symbol_text("y")}, 1, 0, {}});
  t.record_size = 1;
  testing::write_table(dir.file("slow.qvd"), t, [](uint64_t r, size_t) { return r % 2; });

  SlowReads fs;
  CommandOptions options;
  options.file_system = &fs;
  auto table = make_table(std::move(options));
  const std::string path = dir.file("slow.qvd").native();
  ASSERT_TRUE(call(table, "open_qvd", (R"({"path": ")" + path + R"("})").c_str()).has_value());

  std::promise<Result<std::string>> filtered;
  table.invoke("configure_query", Json::parse(R"({"request": {"valueFilters": [{"fieldIndex": 0, "mode": "include", "values": ["text:y"]}]}})"),
               [&filtered](Result<std::string> r) { filtered.set_value(std::move(r)); });
  // Opening the file may have counted reads already, so progress is measured from here. Five more
  // reads show that the filter is in the middle of its pass when the close arrives.
  const int started = fs.reads.load();
  while (fs.reads.load() < started + 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const auto before = std::chrono::steady_clock::now();
  // The stop is requested on this thread; the answer follows once the urgent worker gets the
  // document lock.
  EXPECT_EQ(call(table, "close_qvd", "{}").value(), "null");
  const auto took = std::chrono::steady_clock::now() - before;
  // One pending read of 10 ms and the stop check after it; far below the
  // seconds the pass would take.
  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_EQ(filtered.get_future().get().error(), "Операция отменена");
  // Well under the 489 reads of a full pass, so the filter was cut short and did not merely finish
  // with an error.
  EXPECT_LT(fs.reads.load(), 400);
  EXPECT_EQ(call(table, "get_rows", R"({"offset": 0, "limit": 5, "fieldIndices": [0]})").error(),
            "Сначала откройте QVD-файл");
}

}  // namespace
}  // namespace dravo
