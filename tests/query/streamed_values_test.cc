// Filters, value lists and profiles of fields whose tables lie beyond the
// budget of kept values walk the table once instead of reading it into a
// list: they answer exactly as with every table kept, before and after a
// sort has ranked the values, fail with the same message where a damaged
// value is reached, and a cancelled call leaves the document as it was.

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/query.h"
#include "query_support.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

// Writes one table to disk, opens it in two slots and makes the same calls on both, so the
// document with the ordinary budget is the reference for the one whose budget is zero. The cells
// come from two functions: one picks a raw number for a row and field, the other gives the stored
// bytes of a symbol. Results and errors alike are flattened to text, which makes one string
// comparison enough. Each test must call write() first, because that fills both slots; requests
// are then put in force on both before answers are compared.
constexpr uint64_t kRows = 4000;
// Field 0: every kind, in no order; 1: rising integers, and nulls, some
// values on no row; 2: rising texts; 3: numbers in no order, -0 among
// them; 4: duals.
// 5: integers in no order; 6: the same with one stored twice. Field 1's
// table passes the buffer of a walk: it is handed on in runs.
constexpr uint64_t kSymbols[] = {1500, 70000, 900, 700, 300, 700, 700};
// A new field needs an entry in kSymbols, a name in write() and, unless the default suits it, a
// case in entry().
constexpr size_t kFields = std::size(kSymbols);

// Unsigned wrap-around keeps this repeatable. Zero maps to zero, so row 0 of field 0 holds symbol
// 0, the integer -5000.
uint64_t mix(uint64_t x) {
  x = (x ^ (x >> 31)) * 0x7fb5d329728ea185u;
  return x ^ (x >> 27);
}

// A few values hold many rows, most hold one or two: ties everywhere.
uint64_t raw(uint64_t r, size_t f) {
  // Field 1 has one raw number more than symbols, because raw 0 is its null.
  const uint64_t n = kSymbols[f] + (f == 1 ? 1 : 0);
  const uint64_t m = mix(r * 5 + f);
  // Multiples of 7 are folded onto raw 0 to 4, which makes those the frequent ones. In field 4,
  // with 300 symbols, m = 1001 gives 1, while m = 1000 gives 100.
  return m % 7 == 0 ? m % 5 : m % n;
}

std::string entry(size_t f, uint64_t i) {
  const auto n = static_cast<int32_t>(i);
  switch (f) {
    case 0:
      switch (i % 5) {
        case 0: return testing::symbol_int(n * 7 - 5000);
        case 1: return testing::symbol_double(static_cast<double>(i) / 8);
        // Within this case the long tail falls on symbols 102, 587 and 1072 only, giving three
        // texts of over 9,000 bytes among short ones.
        case 2: return testing::symbol_text("Знач " + std::to_string(i) + (i % 97 == 5 ? std::string(9000, 'x') : ""));
        case 3: return testing::symbol_dual_int(n, "d" + std::to_string(i));
        default: return testing::symbol_dual_double(static_cast<double>(i) + 0.25, "ж" + std::to_string(i));
      }
    case 1: return testing::symbol_int(n * 3 - 100000);
    case 2: {
      // Starting at 10000 keeps five digits for all 900 values, so text order and table order
      // agree.
      std::string t = std::to_string(10000 + i);
      return testing::symbol_text("код " + t);
    }
    case 3:
      // This is the field's only zero: 389 shares no factor with 700, so the formula gives each of
      // its 700 steps once, and none of them lands on 0.
      if (i == 10) return testing::symbol_double(-0.0);
      return testing::symbol_double(static_cast<double>(i * 389 % 700) / 16 - 10.03);
    case 4: return testing::symbol_dual_int(static_cast<int32_t>(i * 37 % 300), "дуаль " + std::to_string(i));
    case 5: return testing::symbol_int(static_cast<int32_t>(i * 389 % 700) * 2 - 300);
    // Symbol 600 would be 300 but repeats the 10 of symbol 90, so one number has two places in the
    // table and 300 has none.
    default: return testing::symbol_int(static_cast<int32_t>(i == 600 ? 10 : i * 389 % 700));
  }
}

// An error becomes text too, so two calls that fail are compared by their messages.
std::string text_of(const Result<FieldValuesPage>& page) {
  if (!page) return "error: " + page.error();
  std::string out = page->has_more ? "more;" : "end;";
  for (const auto& v : page->values) out += v.key + "|" + v.label + "|" + std::to_string(v.count.value_or(0)) + ";";
  return out;
}

std::string text_of(const Result<FieldProfile>& p) {
  if (!p) return "error: " + p.error();
  std::string out = std::to_string(p->rows) + "," + std::to_string(p->null_count) + "," + std::to_string(p->distinct_count);
  for (const auto& v : p->top_values) out += ";" + v.key + "|" + v.label + "|" + std::to_string(v.count);
  if (p->text_length) {
    out += ";len " + std::to_string(p->text_length->min) + "," + std::to_string(p->text_length->max) + "," +
           std::to_string(p->text_length->mean);
  }
  if (const auto& n = p->numeric) {
    // %a writes a double exactly, so a difference in the last bit, or between -0 and 0, shows. The
    // line fits the buffer: at most 20 digits of count and six figures of up to 24 characters.
    char figures[256];
    std::snprintf(figures, sizeof figures, ";num %llu %a %a %a %a %a %a", static_cast<unsigned long long>(n->count),
                  n->min, n->max, n->mean, n->p25, n->p50, n->p75);
    out += figures;
    for (const auto& b : n->histogram) {
      std::snprintf(figures, sizeof figures, ";%a..%a:%llu", b.from, b.to, static_cast<unsigned long long>(b.count));
      out += figures;
    }
  }
  return out;
}

std::string text_of(const Result<RowsPage>& page) {
  if (!page) return "error: " + page.error();
  std::string out = std::to_string(page->total);
  for (size_t f = 0; f < kFields; ++f) {
    for (const std::string& cell : testing::column(*page, f)) out += ";" + cell;
  }
  return out;
}

// A reporter that asks the work to stop once it begins to read values.
class StopAtValues : public ProgressReporter {
 public:
  explicit StopAtValues(std::shared_ptr<StopFlag> flag) : flag_(std::move(flag)) {}
  void begin(ProgressPhase phase, uint64_t) override {
    // The flag is set from inside the running call, so the stop comes at the same point on each
    // run, with no second thread or timing involved.
    if (phase == ProgressPhase::kSymbols) flag_->request();
  }
  void advance(uint64_t) override {}
  void end() override {}

 private:
  std::shared_ptr<StopFlag> flag_;
};

class StreamedValues : public ::testing::Test {
 protected:
  // `damaged`: the value of field 1 from which its table cannot be read.
  void write(std::optional<uint64_t> damaged = std::nullopt) {
    testing::TableLayout t;
    t.records = kRows;
    const char* names[] = {"Mixed", "Id", "Code", "Amount", "Dual", "Key", "Twice"};
    for (size_t f = 0; f < kFields; ++f) {
      // Raw numbers of field 1 reach 70000, which needs 17 bits; 12 bits are ample for the rest,
      // whose largest is 1499. The bias of -1 turns raw 0 into null and raw 1 into symbol 0.
      testing::TableField field{names[f], {}, f == 1 ? 17u : 12u, f == 1 ? -1 : 0, {}};
      for (uint64_t i = 0; i < kSymbols[f]; ++i) {
        // An empty `damaged` equals no index, so a plain write() damages nothing. The hex escape
        // ends before the letter x, which makes the bad entry two bytes long.
        field.symbols.push_back(f == 1 && damaged == i ? std::string("\x09x", 2) : entry(f, i));
      }
      t.fields.push_back(field);
    }
    testing::write_table(dir_.file("streamed.qvd"), t, raw);
    testing::open_into(kept_, dir_.file("streamed.qvd"));
    testing::open_into(streamed_, dir_.file("streamed.qvd"));
    // Only this document's budget is lowered, and before any call has had the chance to keep
    // values.
    auto guard = streamed_.lock();
    (**guard)->symbol_budget = 0;
    (**guard)->symbol_stride = 16;
  }

  // The same call on both documents answers the same; the streamed one
  // keeps no list.
  template <class Call>
  void expect_same(const Call& call) {
    EXPECT_EQ(text_of(call(streamed_)), text_of(call(kept_)));
    auto guard = streamed_.lock();
    // Equal answers alone would not show that the table was walked, since a list quietly kept
    // would give them too. The check also runs after calls that fail.
    EXPECT_EQ(kept_symbol_bytes(***guard), 0u);
  }

  void configure_both(const QueryRequest& request) {
    for (DocumentSlot* slot : {&kept_, &streamed_}) {
      auto status = configure_query(os_file_system(), *slot, request);
      ASSERT_TRUE(status.has_value()) << status.error();
    }
  }

  // Every value list and profile of every field.
  void expect_same_answers() {
    FileSystem& fs = os_file_system();
    for (uint64_t f = 0; f < kFields; ++f) {
      SCOPED_TRACE("field " + std::to_string(f));
      // The third search differs in case from the texts of field 0, and the last is in no label.
      // With three limits, with and without counts, and the profile, that makes 31 comparisons a
      // field.
      for (const char* search : {"", "1", "ЗНАЧ 2", "пусто", "нет такого"}) {
        for (uint64_t limit : {1, 7, 500}) {
          SCOPED_TRACE(std::string("search '") + search + "', limit " + std::to_string(limit));
          expect_same([&](DocumentSlot& s) { return get_field_values(fs, s, f, search, limit, {}, false, true); });
          expect_same([&](DocumentSlot& s) { return get_field_values(fs, s, f, search, limit, {}, true, true); });
        }
      }
      expect_same([&](DocumentSlot& s) { return profile_field(fs, s, f, {}, true); });
    }
  }

  // Declared before the slots and so destroyed after them: the directory outlives both documents
  // opened from it.
  testing::TempDir dir_;
  DocumentSlot kept_;
  DocumentSlot streamed_;
};

TEST_F(StreamedValues, AnswerAsWithEveryTableKept) {
  write();
  expect_same_answers();  // before any load: counted over the whole file
  configure_both(testing::request({}));
  expect_same_answers();
  {
    SCOPED_TRACE("sorted: the values ranked");
    QueryRequest sorted;
    // Three keys are the most a request accepts; the other four fields are not sorted on here.
    sorted.sort = {{0, false}, {3, true}, {4, false}};
    configure_both(sorted);
    expect_same_answers();
  }
  {
    SCOPED_TRACE("filtered");
    // The first filter drops raw 0 and 1 of field 1. Codes 10001 to 10004 are raw 1 to 4 of field
    // 2, which raw() favours, and 10005 is an ordinary one.
    configure_both(testing::request({testing::exclude(1, {"int:-100000", "null"}), testing::include(2, {"text:код 10001",
                                     "text:код 10002", "text:код 10003", "text:код 10004", "text:код 10005"})}));
    expect_same_answers();
  }
}

// A list that pages began while it fitted is walked once it does not,
// rather than read to its end.
TEST_F(StreamedValues, ListsBegunByPagesAreWalkedBeyondTheBudget) {
  write();
  // at() throws if field 1 has no entry, so this is called only once a page has been read.
  auto kept_values = [&] {
    auto guard = streamed_.lock();
    const FieldSymbols& symbols = (***guard).symbol_cache.at(1);
    return std::pair(symbols.values.size(), symbols.complete);
  };
  {
    auto guard = streamed_.lock();
    (**guard)->symbol_budget = kSymbolBudget;
  }
  configure_both(testing::request({}));
  ASSERT_TRUE(get_rows(os_file_system(), streamed_, 0, 50, {1}).has_value());
  const auto begun = kept_values();
  // Without a list already begun, the comparisons below would say nothing about this case.
  ASSERT_GT(begun.first, 0u);
  {
    auto guard = streamed_.lock();
    (**guard)->symbol_budget = 0;
  }
  FileSystem& fs = os_file_system();
  for (const bool with_counts : {false, true}) {
    // expect_same does not fit here: it demands that no values are kept, while the begun list has
    // to stay, neither grown nor dropped.
    EXPECT_EQ(text_of(get_field_values(fs, streamed_, 1, "9", 20, {}, with_counts)),
              text_of(get_field_values(fs, kept_, 1, "9", 20, {}, with_counts)));
  }
  EXPECT_EQ(text_of(profile_field(fs, streamed_, 1, {})), text_of(profile_field(fs, kept_, 1, {})));
  EXPECT_EQ(kept_values(), begun);
}

TEST_F(StreamedValues, FiltersAnswerAsWithEveryTableKept) {
  write();
  // The keys follow from entry(): in field 1, -99997 is symbol 1, -1000 is symbol 33000 and 5 is
  // symbol 33335. Field 0 is asked for one value of each kind, "text:нет" is in no table, and 10
  // in field 6 stands for two symbols.
  const std::vector<std::vector<ValueFilter>> cases = {
      {testing::include(1, {"int:-99997", "int:-1000", "null", "int:5"})},
      {testing::exclude(2, {"text:код 10003", "text:нет"})},
      {testing::include(0, {"float:0.75", "text:Знач 2", "dual-int:3", "dual-float:4.25", "int:-5000"})},
      {testing::include(3, {"float:-0"}), testing::exclude(4, {"dual-int:1"})},
      {testing::include(6, {"int:10", "int:389"})},
  };
  for (const auto& filters : cases) {
    for (const bool sorted : {false, true}) {
      QueryRequest request = testing::request(filters);
      if (sorted) request.sort = {{filters.front().field_index, true}};
      SCOPED_TRACE("field " + std::to_string(filters.front().field_index) + (sorted ? ", sorted" : ""));
      // The return type is spelled out because the two returns differ in type; a refused request
      // is passed on as its message.
      expect_same([&](DocumentSlot& s) -> Result<RowsPage> {
        if (auto status = configure_query(os_file_system(), s, request); !status) return fail(status.error());
        return get_rows(os_file_system(), s, 0, 300, {0, 1, 2, 3, 4, 5, 6});
      });
    }
  }
}

TEST_F(StreamedValues, DamagedValueFailsAsWithEveryTableKept) {
  write(60000);
  FileSystem& fs = os_file_system();
  // No label matches, so the search cannot end early on a full page and goes on to the damaged
  // value 60000.
  expect_same([&](DocumentSlot& s) { return get_field_values(fs, s, 1, "нет такого", 10, {}, false); });
  expect_same([&](DocumentSlot& s) { return get_field_values(fs, s, 1, "", 10, {}, true); });
  expect_same([&](DocumentSlot& s) { return get_field_values(fs, s, 1, "1", 10, {}, true); });
  expect_same([&](DocumentSlot& s) { return profile_field(fs, s, 1, {}); });
  expect_same([&](DocumentSlot& s) -> Result<RowsPage> {
    // The value 2 is symbol 33334, which lies before the damaged one.
    auto status = configure_query(fs, s, testing::request({testing::include(1, {"int:2"})}));
    if (!status) return fail(status.error());
    return get_rows(fs, s, 0, 10, {1});
  });
  // Before the damaged value the first page is whole.
  auto page = get_field_values(fs, streamed_, 1, "", 10, {}, false);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->values.size(), 10u);
}

TEST_F(StreamedValues, CancelledCallLeavesTheDocumentAsItWas) {
  write();
  FileSystem& fs = os_file_system();
  // A fingerprint of what a call could leave behind: stored counts, rows of the result, how far
  // each table was walked and whether it is ranked.
  auto state = [&] {
    auto guard = streamed_.lock();
    const OpenDocument& doc = ***guard;
    std::string s = std::to_string(doc.value_counts.size()) + "|" + std::to_string(doc.query_result.rows());
    for (const auto& [index, symbols] : doc.symbol_cache) {
      s += "|" + std::to_string(index) + ":" + std::to_string(symbols.positions.walked) + ":" +
           std::to_string(symbols.ranks.has_value());
    }
    return s;
  };
  // A filter is in force first, so a half-applied request from the last call would show in the row
  // count.
  configure_both(testing::request({testing::include(2, {"text:код 10001"})}));
  const std::string before = state();
  using Call = std::function<std::string(const StopCheck&)>;
  const std::vector<Call> calls = {
      [&](const StopCheck& stop) { return text_of(get_field_values(fs, streamed_, 1, "", 10, stop, false)); },
      [&](const StopCheck& stop) { return text_of(get_field_values(fs, streamed_, 1, "", 10, stop, true)); },
      [&](const StopCheck& stop) { return text_of(get_field_values(fs, streamed_, 1, "2", 10, stop, true)); },
      [&](const StopCheck& stop) { return text_of(profile_field(fs, streamed_, 3, stop)); },
      [&](const StopCheck& stop) {
        auto status = configure_query(fs, streamed_, testing::request({testing::include(1, {"int:2"})}), stop);
        return status ? std::string("configured") : "error: " + status.error();
      },
  };
  for (size_t c = 0; c < calls.size(); ++c) {
    SCOPED_TRACE("call " + std::to_string(c));
    // Each call gets its own flag, since the reporter sets it and never clears it.
    auto flag = std::make_shared<StopFlag>();
    StopAtValues reporter(flag);
    // The reporter is passed by address and must outlive the call. A call that never began reading
    // values would not be stopped, and would fail here by returning an answer.
    EXPECT_EQ(calls[c](StopCheck(flag).with_progress(&reporter)), "error: " + std::string(kCancelledMessage));
    EXPECT_EQ(state(), before);
  }
}

}  // namespace
}  // namespace dravo
