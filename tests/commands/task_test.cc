// Long calls under a task id: their progress events, cancel_task, and what
// a cancelled call leaves behind. Reads are made slow through the faulting
// file layer, which moves a test clock on at every read: no sleeps, and no
// big files.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog_support.h"
#include "commands/command_table.h"
#include "support/fault_fs.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using nlohmann::json;
using testing::FaultFileSystem;
using testing::TempDir;

// Drives a CommandTable inside the test process and watches long calls through their task ids. A
// Tasks object writes one file, opens it, and slows its reads on a test clock; progress events are
// recorded as they arrive and can trigger a cancel from within the running call. The tests then
// compare page answers, cached fields and the number of tasks in flight with what they were
// before, since a cancelled call must change none of them. The last test does the same for a
// folder scan.
constexpr uint32_t kCities = 3000;
constexpr uint64_t kRows = 200'000;

// Starting at 10000 keeps all names at five digits: city(7) is "Город 10007" and the last one ends
// in 12999.
std::string city(uint32_t i) { return "Город " + std::to_string(10000 + i); }

// City: 3,000 texts (about 60 KB of values); N: 100 integers; 200,000
// records of 3 bytes.
testing::FixtureTable write_cities(const Path& path) {
  testing::TableLayout layout;
  layout.records = kRows;
  // 12 bits hold indices up to 4095, enough for 3,000 cities, and the 7 bits of N reach 127.
  // Together they make 19 bits, which fit the 3-byte record.
  testing::TableField cities{"City", {}, 12, 0, {}};
  for (uint32_t i = 0; i < kCities; ++i) cities.symbols.push_back(testing::symbol_text(city(i)));
  testing::TableField n{"N", {}, 7, 0, {}};
  for (int i = 0; i < 100; ++i) n.symbols.push_back(testing::symbol_int(i));
  layout.fields = {cities, n};
  return testing::write_table(path, layout, [](uint64_t row, size_t field) {
    // 7919 and 3000 share no factor, so any 3,000 rows in a run use each city exactly once, in
    // scattered order: row 1 gets 1919, row 2 gets 838.
    return field == 0 ? row * 7919 % kCities : row % 100;
  });
}

json city_filter(std::initializer_list<uint32_t> cities) {
  json values = json::array();
  // Filter values carry their type as a prefix: "text:" here, "int:" for the numbers of N.
  for (uint32_t c : cities) values.push_back("text:" + city(c));
  return {{"fieldIndex", 0}, {"mode", "include"}, {"values", values}};
}

// One open file behind a command table whose reads each take 20 ms of the
// test clock.
class Tasks {
 public:
  // The order of these members matters: path is made from dir, and write_cities needs path when
  // table_header is initialised.
  TempDir dir;
  Path path = dir.file("cities.qvd");
  testing::FixtureTable table_header = write_cities(path);
  FaultFileSystem fs;
  std::shared_ptr<AppState> app = std::make_shared<AppState>();
  // Moved on by whichever thread reads and read by the table's clock, hence atomic.
  std::atomic<int64_t> clock_ms{0};
  // Runs on the worker for every task event, after it is recorded.
  std::function<void(const json&)> on_event;
  // Filled in the body of the constructor, after the read size and the clock hook are set on fs.
  std::optional<CommandTable> table;

  Tasks() {
    // With 16 KB a read, the 600,000 bytes of records take at least 37 reads and the values of
    // City several, so each phase has points in its middle where it can report and be stopped.
    fs.limit_reads(16 << 10);
    fs.on_read([this] { clock_ms += 20; });
    CommandOptions options;
    options.file_system = &fs;
    // Time depends only on the number of reads made, so the pace of events does not change with
    // the speed of the machine.
    options.clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_ms.load())); };
    table.emplace(app, [this](std::string_view event, const std::string& payload) {
      if (event != "task-progress") return;
      json e = json::parse(payload);
      {
        // The lock is released before on_event runs, so that a callback may call events() without
        // locking the same mutex twice.
        std::lock_guard lock(mutex_);
        events_.push_back(e);
      }
      if (on_event) on_event(e);
    }, std::move(options));
    EXPECT_TRUE(call("open_qvd", {{"path", path.string()}}).has_value());
  }

  Result<std::string> call(const std::string& command, const json& args) {
    // Shared with the callback, so the promise outlives set_value even when get() has already
    // returned here.
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    auto got = answer->get_future();
    table->invoke(command, args, [answer](Result<std::string> r) { answer->set_value(std::move(r)); });
    return got.get();
  }

  // Does not wait for the answer. It is "null" whether or not a task of that id is running, which
  // lets tests cancel at any moment.
  void cancel(const std::string& id) {
    table->invoke("cancel_task", {{"taskId", id}}, [](Result<std::string> r) { EXPECT_EQ(r.value(), "null"); });
  }

  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Numbers of the fields whose values are loaded, sorted so that two snapshots can be compared.
  // It takes the document lock and needs an open document, which the constructor provides.
  std::vector<uint64_t> cached_fields() {
    auto slot = app->document_slot->lock();
    std::vector<uint64_t> keys;
    for (const auto& [k, v] : (**slot)->symbol_cache) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    return keys;
  }

 private:
  std::mutex mutex_;
  std::vector<json> events_;
};

const json kPage = {{"offset", 0}, {"limit", 40}, {"fieldIndices", {0, 1}}};

// The phases of `events` in turn, each of task `id`, of the total given
// for it, rising and ended at that total before the next begins.
std::vector<std::string> phases_in_turn(const std::vector<json>& events, const std::string& id,
                                        const std::map<std::string, uint64_t>& totals) {
  std::vector<std::string> phases;
  uint64_t last = 0;
  for (const json& e : events) {
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["taskId"], id);
    const std::string phase = e["phase"];
    EXPECT_EQ(e["total"], totals.at(phase));
    if (phases.empty() || phases.back() != phase) {
      if (!phases.empty()) {
        EXPECT_EQ(last, totals.at(phases.back()));  // the phase ended at its total
      }
      phases.push_back(phase);
      last = 0;
    }
    EXPECT_GE(e["done"].get<uint64_t>(), last);
    last = e["done"];
  }
  if (!phases.empty()) {
    EXPECT_EQ(last, totals.at(phases.back()));
  }
  return phases;
}

TEST(Tasks, ProgressRisesToTheTotalOfEachPhaseInTurn) {
  Tasks t;
  // Without a task id, no events.
  ASSERT_TRUE(t.call("get_field_values", {{"fieldIndex", 1}, {"search", ""}, {"limit", 5}}).has_value());
  EXPECT_TRUE(t.events().empty());

  auto status = t.call("configure_query", {{"request", {{"valueFilters", {city_filter({1, 2})}}}}, {"taskId", "q1"}});
  ASSERT_TRUE(status.has_value()) << status.error();
  const std::map<std::string, uint64_t> totals = {{"symbols", t.table_header.fields[0].length},
                                                  {"records", kRows * t.table_header.record_size}};
  EXPECT_EQ(phases_in_turn(t.events(), "q1", totals), (std::vector<std::string>{"symbols", "records"}));
  EXPECT_EQ(t.table->tasks_in_flight(), 0u);
}

// An export whose fields' values are not read yet reads them first, as a
// phase of its own, before it writes a row.
TEST(Tasks, AnExportReadsItsValuesAsAPhaseBeforeWriting) {
  Tasks t;
  ASSERT_TRUE(t.call("configure_query", {{"request", json::object()}}).has_value());
  const std::string out = t.dir.file("out.csv").string();
  auto summary = t.call("export_result", {{"path", out}, {"format", "csv"}, {"fieldIndices", {0}}, {"taskId", "e1"}});
  ASSERT_TRUE(summary.has_value()) << summary.error();
  const std::map<std::string, uint64_t> totals = {{"symbols", t.table_header.fields[0].length}, {"writing", kRows}};
  EXPECT_EQ(phases_in_turn(t.events(), "e1", totals), (std::vector<std::string>{"symbols", "writing"}));
  EXPECT_EQ(t.cached_fields(), std::vector<uint64_t>{0});
  EXPECT_EQ(t.table->tasks_in_flight(), 0u);
}

// A QVD export reads every row for the values it keeps, then walks the
// tables to copy those values (City, out of table order, once to measure
// and once to copy), and only then writes the rows.
TEST(Tasks, AQvdExportReadsItsRowsAndTablesAsPhasesBeforeWriting) {
  Tasks t;
  ASSERT_TRUE(t.call("configure_query", {{"request", json::object()}}).has_value());
  const std::string out = t.dir.file("out.qvd").string();
  auto summary = t.call("export_result", {{"path", out}, {"format", "qvd"}, {"fieldIndices", {1, 0}}, {"taskId", "e1"}});
  ASSERT_TRUE(summary.has_value()) << summary.error();
  const auto& fields = t.table_header.fields;
  const std::map<std::string, uint64_t> totals = {{"records", kRows * t.table_header.record_size},
                                                  {"symbols", fields[1].length + 2 * fields[0].length},
                                                  {"writing", kRows}};
  EXPECT_EQ(phases_in_turn(t.events(), "e1", totals), (std::vector<std::string>{"records", "symbols", "writing"}));
  // The walks tell how far they are while they read, not only at their end.
  EXPECT_TRUE(std::ranges::any_of(t.events(), [&](const json& e) {
    return e["phase"] == "symbols" && e["done"].get<uint64_t>() < totals.at("symbols");
  }));
  EXPECT_TRUE(t.cached_fields().empty());
}

TEST(Tasks, ARowLimitMetEarlyStillEndsTheRecordsPhaseAtItsTotal) {
  Tasks t;
  // Any 3,000 rows in a run hold each of the five cities once, so the third match comes within the
  // first 3,000 of 200,000 rows. The count then has to jump to the total, or a progress bar would
  // stop near its start.
  auto status = t.call("configure_query",
                       {{"request", {{"rowLimit", 3}, {"valueFilters", {city_filter({1, 2, 3, 4, 5})}}}}, {"taskId", "q"}});
  ASSERT_TRUE(status.has_value()) << status.error();
  const std::vector<json> events = t.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "records");
  EXPECT_EQ(events.back()["done"], events.back()["total"]);
}

// Every call that can run long, cancelled in each of its phases, leaves the
// earlier result, the page answers and the loaded values as they were.
TEST(Tasks, ACancelInEachPhaseLeavesTheEarlierResultByteForByte) {
  struct Case {
    const char* name;
    const char* command;
    json args;
    const char* phase;  // the first event of this phase cancels
  };
  const Case cases[] = {
      {"filter, reading values", "configure_query", {{"request", {{"valueFilters", {city_filter({7})}}}}}, "symbols"},
      {"filter, passing rows", "configure_query", {{"request", {{"valueFilters", {city_filter({7})}}}}}, "records"},
      {"value list", "get_field_values", {{"fieldIndex", 0}, {"search", "1"}, {"limit", 10}}, "symbols"},
      {"page", "get_rows", {{"offset", 0}, {"limit", 40}, {"fieldIndices", {0, 1}}}, "symbols"},
      {"sort, ranking rows", "configure_query", {{"request", {{"sort", {{{"fieldIndex", 0}}}}}}}, "records"},
      {"value list with counts", "get_field_values", {{"fieldIndex", 0}, {"search", ""}, {"limit", 10}, {"withCounts", true}}, "records"},
      {"profile, reading values", "profile_field", {{"fieldIndex", 0}}, "symbols"},
      {"profile, counting rows", "profile_field", {{"fieldIndex", 0}}, "records"},
      // Its path is put inside the case's own folder below.
      {"export, reading values", "export_result", {{"format", "xlsx"}, {"fieldIndices", {1, 0}}}, "symbols"},
      {"export to QVD, reading rows", "export_result", {{"format", "qvd"}, {"fieldIndices", {1, 0}}}, "records"},
      {"export to QVD, copying values", "export_result", {{"format", "qvd"}, {"fieldIndices", {1, 0}}}, "symbols"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tasks t;
    // The earlier result: a filter on N, its first page of N only.
    const json n_filter = {{"fieldIndex", 1}, {"mode", "include"}, {"values", {"int:3", "int:4"}}};
    ASSERT_TRUE(t.call("configure_query", {{"request", {{"valueFilters", {n_filter}}}}}).has_value());
    const json n_page = {{"offset", 5}, {"limit", 40}, {"fieldIndices", {1}}};
    const auto before = t.call("get_rows", n_page);
    ASSERT_TRUE(before.has_value());
    const auto cached = t.cached_fields();

    t.on_event = [&t, phase = std::string(c.phase)](const json& e) {
      if (e["phase"] == phase) t.cancel(e["taskId"]);
    };
    json args = c.args;
    args["taskId"] = "c";
    if (c.command == std::string_view("export_result")) {
      args["path"] = t.dir.file("out." + args["format"].get<std::string>()).string();
    }
    const auto cancelled = t.call(c.command, args);
    t.on_event = nullptr;
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), kCancelledMessage);

    EXPECT_EQ(t.call("get_rows", n_page), before);
    EXPECT_EQ(t.cached_fields(), cached);
    EXPECT_EQ(t.table->tasks_in_flight(), 0u);
    // Nothing written beside the file, not even in part.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(t.dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"cities.qvd"});
  }
}

TEST(Tasks, ACancelBeforeOrAfterItsCallIsHarmless) {
  Tasks t;
  // An unknown id is a success; only a missing taskId, as below, is an error.
  EXPECT_EQ(t.call("cancel_task", {{"taskId", "never-ran"}}).value(), "null");
  EXPECT_EQ(t.call("cancel_task", {}).error(),
            "invalid args `taskId` for command `cancel_task`: command cancel_task missing required key taskId");
  const json request = {{"request", {{"valueFilters", {city_filter({5})}}}}, {"taskId", "t"}};
  const auto first = t.call("configure_query", request);
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto page = t.call("get_rows", kPage);
  ASSERT_TRUE(page.has_value());
  // After the end: nothing to stop, and the id may be used again.
  EXPECT_EQ(t.call("cancel_task", {{"taskId", "t"}}).value(), "null");
  EXPECT_EQ(t.call("cancel_task", {{"taskId", "t"}}).value(), "null");
  EXPECT_EQ(t.call("get_rows", kPage), page);
  // The two late cancels must not be remembered under the id, or this second use of it would be
  // cancelled at its start.
  EXPECT_EQ(t.call("configure_query", request), first);
  EXPECT_EQ(t.table->tasks_in_flight(), 0u);
}

TEST(Tasks, AStopAskedBeforeTheWorkBeganStillCancelsALoad) {
  Tasks t;
  ASSERT_TRUE(t.call("configure_query", {{"request", json::object()}}).has_value());
  const auto before = t.call("get_rows", kPage);
  // The worker is held until the cancel has been sent.
  std::promise<void> sent;
  auto gate = sent.get_future().share();
  CommandOptions options;
  options.file_system = &t.fs;
  // Runs ahead of the command's own work. A shared future is used because the hook, and with it
  // the gate, has to be copyable.
  options.before_work = [gate](std::string_view, AppState&) { gate.wait(); };
  // A second table over the same document and file layer, without an event sink; the first one
  // still answers for the document's state.
  CommandTable held(t.app, nullptr, std::move(options));
  std::promise<Result<std::string>> answer;
  // Had this query gone through, the page compared at the end would hold 5 rows instead of 40.
  held.invoke("configure_query", {{"request", {{"rowLimit", 5}}}, {"taskId", "early"}},
              [&answer](Result<std::string> r) { answer.set_value(std::move(r)); });
  // The gate opens straight after this line, so the stop must be in place by the time invoke
  // returns.
  held.invoke("cancel_task", {{"taskId", "early"}}, [](Result<std::string>) {});
  sent.set_value();
  EXPECT_EQ(answer.get_future().get().error(), kCancelledMessage);
  EXPECT_EQ(t.call("get_rows", kPage), before);
}

// Cancels from several threads at any moment, before, during and after the
// calls they name; the table is empty once the calls have ended.
TEST(Tasks, CancelsFromAnyThreadAtAnyMomentLeaveNoEntryBehind) {
  Tasks t;
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    // i % 4 picks the caller and i / 4 its call, so the 64 steps cover all 64 ids: 37 gives
    // "k1-9". Most of these hit a call that has not begun or is already over.
    for (int i = 0; !done; i = (i + 1) % 64) t.cancel("k" + std::to_string(i % 4) + "-" + std::to_string(i / 4));
  });
  std::vector<std::thread> callers;
  for (int k = 0; k < 4; ++k) {
    callers.emplace_back([&, k] {
      for (int j = 0; j < 16; ++j) {
        const std::string id = "k" + std::to_string(k) + "-" + std::to_string(j);
        // Even callers list the values of field 0 or 1, odd ones set a query, so both kinds of
        // call meet cancels on the one document.
        auto r = k % 2 == 0 ? t.call("get_field_values", {{"fieldIndex", k / 2}, {"search", ""}, {"limit", 3}, {"taskId", id}})
                            : t.call("configure_query", {{"request", {{"rowLimit", 9}}}, {"taskId", id}});
        // Whether a call or its cancel wins is open; a call that fails may only do so with the
        // cancel message.
        if (!r) {
          EXPECT_EQ(r.error(), kCancelledMessage);
        }
        t.cancel(id);
      }
    });
  }
  for (auto& c : callers) c.join();
  done = true;
  canceller.join();
  // Cancels are commands too, so the canceller is joined first; otherwise new ones could still
  // start after the table went idle.
  t.table->wait_idle();
  EXPECT_EQ(t.table->tasks_in_flight(), 0u);
}

TEST(Tasks, AStoppedScanRejectsWithoutItsDoneEvent) {
  TempDir dir;
  for (int i = 0; i < 6; ++i) testing::write_small_qvd(dir.file("f" + std::to_string(i) + ".qvd"));
  FaultFileSystem fs;
  std::mutex m;
  std::vector<std::string> stages;
  CommandOptions options;
  options.file_system = &fs;
  std::optional<CommandTable> table;
  // Events may come from other threads than this one, so the list is written under the lock.
  table.emplace(std::make_shared<AppState>(), [&](std::string_view event, const std::string& payload) {
    if (event != "catalog-scan-progress") return;
    std::lock_guard lock(m);
    stages.push_back(json::parse(payload)["stage"]);
  }, std::move(options));
  // The first header read stops the scan.
  fs.on_read([&] { table->invoke("cancel_task", {{"taskId", "scan-1"}}, [](Result<std::string>) {}); });
  std::promise<Result<std::string>> answer;
  // The scan has no taskId argument: its scanId serves as the task id, so cancel_task reaches it
  // by "scan-1".
  table->invoke("scan_qvd_folder", {{"path", dir.path().string()}, {"scanId", "scan-1"}},
                [&answer](Result<std::string> r) { answer.set_value(std::move(r)); });
  EXPECT_EQ(answer.get_future().get().error(), kCancelledMessage);
  // Wait before looking at the stages, so that an event or cancel still under way has finished.
  table->wait_idle();
  std::lock_guard lock(m);
  // Some events must have arrived; without this check a sink that was never called would pass the
  // next line.
  EXPECT_FALSE(stages.empty());
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "done"), 0);
  EXPECT_EQ(table->tasks_in_flight(), 0u);
}

}  // namespace
}  // namespace dravo
