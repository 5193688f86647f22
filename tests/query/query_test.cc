// Loading, paging and value listing on small generated tables.

#include "query/query.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "query/filter.h"
#include "query_support.h"
#include "support/fault_fs.h"
#include "support/forwarding_fs.h"
#include "support/qvd_fixture.h"
#include "support/qvd_table_writer.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using testing::exclude;
using testing::FaultFileSystem;
using testing::FsOp;
using testing::include;
using testing::request;
using testing::TableField;
using testing::TableLayout;
using testing::TempDir;

constexpr uint64_t kRows = 40;
// These follow the order in which sample_layout pushes the fields; moving a field there alone
// would make sample_raw and the filters address the wrong column.
constexpr size_t kCity = 0, kQty = 1, kPrice = 2, kConst = 3, kId = 4, kDup = 5, kMany = 6;
// Also the lowest index that no field has, used in the tests as the nearest bad one.
constexpr uint64_t kFieldCount = 7;

// Row r holds: City {Москва, Berlin, the text "null", berlin}[r % 4]; Qty
// null when r % 7 < 2, else r % 7 - 1; Price {2.5, -0.0, dual 3 "Mar",
// dual 0.0 "zero"}[r / 4 % 4]; Const "only"; Id r; Dup {a, b, a}[r % 3];
// Many r (of 600 values).
TableLayout sample_layout() {
  using namespace testing;
  // The two numbers after a field's symbols are its width in bits and its Bias. A stored number
  // plus the Bias is the symbol's index, and a negative sum means null.
  TableLayout t;
  t.records = kRows;
  t.fields.push_back({"City", {symbol_text("Москва"), symbol_text("Berlin"), symbol_text("null"), symbol_text("berlin")}, 2, 0, {}});
  // Bias -2 turns raw 0 and 1 into -2 and -1, both null, and raw 2 into index 0, the value 1. Raw
  // 6 gives index 4, the value 5.
  t.fields.push_back({"Qty", {symbol_int(1), symbol_int(2), symbol_int(3), symbol_int(4), symbol_int(5)}, 3, -2, {}});
  t.fields.push_back({"Price",
                      {symbol_double(2.5), symbol_double(-0.0), symbol_dual_int(3, "Mar"), symbol_dual_double(0.0, "zero")},
                      2, 0, {}});
  // A width of 0 bits takes nothing from the record: the raw value is 0 in each row and the sole
  // symbol serves them all.
  t.fields.push_back({"Const", {symbol_text("only")}, 0, 0, {}});
  // Symbol r is the number r, so the Id column of a page tells which records its rows came from.
  // Six bits reach 63, enough for 39.
  TableField id{"Id", {}, 6, 0, {}};
  for (int i = 0; i < static_cast<int>(kRows); ++i) id.symbols.push_back(symbol_int(i));
  t.fields.push_back(id);
  // Symbols 0 and 2 have the same text and so the same key: a filter on text:a has to cover both,
  // and a value listing has to merge them.
  t.fields.push_back({"Dup", {symbol_text("a"), symbol_text("b"), symbol_text("a")}, 2, 0, {}});
  // The rows use the first 40 of these symbols, but a listing goes by the symbol table and can
  // reach all 600, more than the 500 it returns at most.
  TableField many{"Many", {}, 10, 0, {}};
  for (int i = 0; i < 600; ++i) many.symbols.push_back(symbol_int(1000 + i));
  t.fields.push_back(many);
  return t;
}

// Gives the number as stored, before the Bias is added: row 9 has 9 % 7 = 2 in Qty, which becomes
// symbol 0. Const falls to the default 0, the one number a field without bits can hold.
uint64_t sample_raw(uint64_t r, size_t field) {
  switch (field) {
    case kCity: return r % 4;
    case kQty: return r % 7;
    case kPrice: return r / 4 % 4;
    case kId: return r;
    case kDup: return r % 3;
    case kMany: return r;
    default: return 0;
  }
}

// Each test gets its own sample file, opened through a file system that counts calls and can be
// told to fail them. The helpers are bound to that file system and slot, so tests with another of
// either call the free functions.
class QueryTest : public ::testing::Test {
 protected:
  // Opening goes through fs_, so its calls are already counted when a test begins; tests therefore
  // compare with a count they take themselves.
  void SetUp() override {
    testing::write_table(path_, sample_layout(), sample_raw);
    testing::open_into(slot_, path_, fs_);
  }

  Result<QueryStatus> configure(const QueryRequest& r) { return configure_query(fs_, slot_, r); }
  Result<RowsPage> rows(uint64_t offset, uint64_t limit, const std::vector<uint64_t>& fields) {
    return get_rows(fs_, slot_, offset, limit, fields);
  }
  Result<FieldValuesPage> values(uint64_t field, std::string_view search, uint64_t limit) {
    return get_field_values(fs_, slot_, field, search, limit);
  }
  // The Id column of the whole result: the record numbers it holds.
  std::vector<uint64_t> result_records() {
    std::vector<uint64_t> out;
    // Steps by 1000, the largest page there is, and relies on pages past the end being empty
    // rather than refused. For 40 rows it asks at 0 and at 1000 and stops there.
    for (uint64_t offset = 0;; offset += 1000) {
      auto page = rows(offset, 1000, {kId});
      EXPECT_TRUE(page.has_value()) << page.error();
      // A failed page ends the loop as well, or a lasting fault would keep it running.
      if (!page || page->rows.empty()) return out;
      for (const std::string& id : testing::column(*page, kId)) out.push_back(std::stoull(id));
    }
  }
  size_t cached_fields() {
    // The guard has to live until the size has been read, as the slot is locked for just that
    // long.
    auto guard = slot_.lock();
    return (**guard)->symbol_cache.size();
  }

  // Declared first because path_ is built from it; being destroyed last, the directory outlives
  // the slot that holds its file open.
  TempDir dir_;
  Path path_ = dir_.file("sample.qvd");
  DocumentSlot slot_;
  FaultFileSystem fs_;
};

TEST_F(QueryTest, LoadModesFiltersAndTheirStatus) {
  // The filtered flag is separate from load_mode: a row limit of 10 without filters is still a
  // full load, yet counts as filtered because it leaves out rows. The lead is empty when there are
  // no filters.
  struct Case {
    const char* name;
    QueryRequest request;
    std::function<bool(uint64_t)> passes;  // which rows the result holds, before the row limit
    bool filtered;
    const char* load_mode;
    std::optional<uint64_t> lead;
  };
  auto all = [](uint64_t) { return true; };
  // Keys carry a value's kind and are compared exactly: text:1 does not find the integer 1, and
  // int:4294967297, which is 2^32 + 1, would pass for 1 if cut to 32 bits. Where the filter given
  // last leads, City keeps one symbol of four while Qty loses one of five. Rows 0 to 36 in steps
  // of 4 pass except 16, as 16 % 7 is 2; rows with a null Qty, such as 0 and 8, survive the
  // exclude.
  const Case cases[] = {
      {"everything", request({}), all, false, "full", {}},
      {"row limit above the row count", request({}, 100), all, false, "full", {}},
      {"row limit below the row count", request({}, 10), all, true, "full", {}},
      {"a filter that keeps every row",
       request({include(kCity, {"text:Москва", "text:Berlin", "text:null", "text:berlin"})}), all, true,
       "single-field", kCity},
      {"null of a nullable field", request({include(kQty, {"null"})}), [](uint64_t r) { return r % 7 < 2; }, true,
       "single-field", kQty},
      {"the text null is not the null value", request({include(kCity, {"text:null"})}),
       [](uint64_t r) { return r % 4 == 2; }, true, "single-field", kCity},
      {"null of a field that cannot be null", request({include(kCity, {"null"})}),
       [](uint64_t) { return false; }, true, "single-field", kCity},
      {"keys compare with case", request({include(kCity, {"text:berlin", "text:BERLIN"})}),
       [](uint64_t r) { return r % 4 == 3; }, true, "single-field", kCity},
      {"a value of no symbol", request({include(kQty, {"int:9", "text:1", "float:3ff0000000000000"})}),
       [](uint64_t) { return false; }, true, "single-field", kQty},
      {"keys that only look like a value's", request({include(kQty, {"int:01", "int:+1", "int:1 ", "int:4294967297"})}),
       [](uint64_t) { return false; }, true, "single-field", kQty},
      {"a number's key with a digit too many",
       request({include(kPrice, {"float:04004000000000000", "float:4004000000000000 "})}), [](uint64_t) { return false; },
       true, "single-field", kPrice},
      {"exclude nothing", request({exclude(kCity, {})}), all, true, "single-field", kCity},
      {"exclude null", request({exclude(kQty, {"null"})}), [](uint64_t r) { return r % 7 >= 2; }, true,
       "single-field", kQty},
      {"every symbol with a matching key", request({include(kDup, {"text:a"})}),
       [](uint64_t r) { return r % 3 != 1; }, true, "single-field", kDup},
      {"numbers and duals by key",
       request({include(kPrice, {"float:8000000000000000", "dual-int:3:Mar", "dual-float:0000000000000000:zero"})}),
       [](uint64_t r) { return r / 4 % 4 != 0; }, true, "single-field", kPrice},
      {"two filters on one field", request({include(kCity, {"text:Berlin", "text:berlin"}), exclude(kCity, {"text:berlin"})}),
       [](uint64_t r) { return r % 4 == 1; }, true, "combined", kCity},
      {"the most selective filter leads though given last",
       request({exclude(kQty, {"int:1"}), include(kCity, {"text:Москва"})}),
       [](uint64_t r) { return r % 7 != 2 && r % 4 == 0; }, true, "combined", kCity},
      {"equal selectivity keeps the request's order (price first)",
       request({include(kPrice, {"float:4004000000000000"}), include(kCity, {"text:Москва"})}),
       [](uint64_t r) { return r / 4 % 4 == 0 && r % 4 == 0; }, true, "combined", kPrice},
      {"equal selectivity keeps the request's order (city first)",
       request({include(kCity, {"text:Москва"}), include(kPrice, {"float:4004000000000000"})}),
       [](uint64_t r) { return r / 4 % 4 == 0 && r % 4 == 0; }, true, "combined", kCity},
      {"a row limit stops the filter", request({exclude(kQty, {"null"})}, 5),
       [](uint64_t r) { return r % 7 >= 2; }, true, "single-field", kQty},
      {"a row limit of one", request({include(kDup, {"text:b"})}, 1), [](uint64_t r) { return r % 3 == 1; }, true,
       "single-field", kDup},
  };
  // One document serves all the cases, so each also shows that nothing of the former result
  // remains.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> expected;
    for (uint64_t r = 0; r < kRows; ++r) {
      // The limit counts matches and not rows looked at: 5 non-null Qty rows are records 2 to 6.
      if (c.passes(r) && expected.size() < c.request.row_limit.value_or(kRows)) expected.push_back(r);
    }
    auto status = configure(c.request);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(status->total, expected.size());
    EXPECT_EQ(status->source_total, kRows);
    EXPECT_EQ(status->filtered, c.filtered);
    EXPECT_EQ(status->load_mode, c.load_mode);
    EXPECT_EQ(status->lead_field_index, c.lead);
    // The right count could still belong to the wrong rows, so the record numbers are compared
    // too.
    EXPECT_EQ(result_records(), expected);
  }
  EXPECT_EQ(fs_.open_files(), 1) << "only the document's own handle";
}

TEST_F(QueryTest, ConfigureRefusesBadRequestsBeforeReadingAnySymbols) {
  const int reads = fs_.calls(FsOp::kRead);
  DocumentSlot empty;
  // A zero row limit is refused before the slot is looked at; with a valid request the same empty
  // slot asks for a file to be opened first.
  EXPECT_EQ(configure_query(fs_, empty, request({}, 0)).error(), "Количество строк должно быть больше нуля");
  EXPECT_EQ(configure_query(fs_, empty, request({})).error(), "Сначала откройте QVD-файл");

  struct Case {
    std::vector<ValueFilter> filters;
    const char* message;
  };
  // Filters are checked in the order given, and within one the index before the mode. So {99,
  // "bad"} is reported for its index, while a bad mode ahead of index 99 is the one named. Modes
  // must match exactly, including case and spaces.
  const Case cases[] = {
      {{include(kFieldCount, {})}, "Поле фильтра с индексом 7 не существует"},
      {{{kCity, "Include", {}}}, "Неизвестный режим фильтра: Include"},
      {{{kCity, " exclude", {}}}, "Неизвестный режим фильтра:  exclude"},
      {{include(kCity, {}), {99, "bad", {}}, {kCity, "bad", {}}}, "Поле фильтра с индексом 99 не существует"},
      {{include(kCity, {}), {kCity, "bad", {}}, include(99, {})}, "Неизвестный режим фильтра: bad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(configure(request(c.filters)).error(), c.message);
    // The row limit is looked at before the filters, so a zero hides their faults.
    EXPECT_EQ(configure(request(c.filters, 0)).error(), "Количество строк должно быть больше нуля");
  }
  // Some of the requests begin with a good City filter, so loading symbols filter by filter would
  // have left City cached here.
  EXPECT_EQ(cached_fields(), 0u);
  EXPECT_EQ(fs_.calls(FsOp::kRead), reads);
}

TEST_F(QueryTest, AFailedConfigureLeavesThePreviousResultPageable) {
  // This caches Dup's symbols, which decides where the failures below strike, and leaves records
  // 1, 4 and 7 as the result.
  ASSERT_TRUE(configure(request({include(kDup, {"text:b"})}, 3)).has_value());
  // The third argument is how many calls pass before the fault sets in, so the present count makes
  // the very next seek fail, and those after it.
  fs_.fail(FsOp::kSeek, "boom", fs_.calls(FsOp::kSeek));
  // City's symbols are not cached yet, so the first seek is to its symbol table. Dup's are, so in
  // the request after this one the first seek is to the records.
  EXPECT_EQ(configure(request({include(kCity, {"text:Berlin"})})).error(),
            "Не удалось перейти к значениям поля City: boom");
  EXPECT_EQ(configure(request({include(kDup, {"text:a"})})).error(), "Не удалось перейти к строкам QVD: boom");
  // A threshold far above the calls made here turns the fault off.
  fs_.fail(FsOp::kSeek, "", 1'000'000);
  EXPECT_EQ(result_records(), (std::vector<uint64_t>{1, 4, 7}));
}

// A file system whose files read as `reads` although they stat as themselves.
class SwappedReads final : public testing::ForwardingFileSystem {
 public:
  explicit SwappedReads(Path reads) : reads_(std::move(reads)) {}
  Result<std::unique_ptr<ReadFile>> open_read(const Path& p) override {
    // The bytes come from reads_ whatever path is asked for; p is kept for stat alone.
    auto file = inner().open_read(reads_);
    if (!file) return file;
    return std::make_unique<Swapped>(std::move(*file), p);
  }

 private:
  class Swapped final : public ReadFile {
   public:
    Swapped(std::unique_ptr<ReadFile> inner, Path stats) : inner_(std::move(inner)), stats_(std::move(stats)) {}
    Result<size_t> read(std::span<std::byte> buf) override { return inner_->read(buf); }
    Result<size_t> read_at(uint64_t offset, std::span<std::byte> buf) override { return inner_->read_at(offset, buf); }
    Status seek(uint64_t offset) override { return inner_->seek(offset); }
    // Asks about the path and not the open handle, so the shortened file appears with the size and
    // times of the whole one and passes the check for a changed document.
    Result<FileInfo> stat() override { return os_file_system().stat(stats_); }

   private:
    std::unique_ptr<ReadFile> inner_;
    Path stats_;
  };

  Path reads_;
};

TEST_F(QueryTest, FilterPassFailuresNameTheirCauseAndTheRecord) {
  // Symbols first, so that only the pass itself meets the faults.
  for (uint64_t f = 0; f < kFieldCount; ++f) ASSERT_TRUE(values(f, "", 1).has_value());
  // An exclude of nothing keeps each row but still makes a pass over the records, which a request
  // without filters leaves unread until they are paged.
  const auto every_row = request({exclude(kCity, {})});

  // Reads of 7 bytes over 4-byte records: the third read fails after 14
  // bytes, 3 whole records, so record 4 is the one that cannot be read.
  fs_.limit_reads(7);
  fs_.fail(FsOp::kRead, "boom", fs_.calls(FsOp::kRead) + 2);
  EXPECT_EQ(configure(every_row).error(), "Не удалось прочитать строку 4: boom");
  // The threshold is set anew because the first request used up calls; with the old one the very
  // first read would fail. Three records take 12 bytes, which the two good reads cover.
  fs_.fail(FsOp::kRead, "boom", fs_.calls(FsOp::kRead) + 2);
  EXPECT_EQ(configure(request({exclude(kCity, {})}, 3)).value().total, 3u) << "the limit is met first";
  fs_.limit_reads(0);
  fs_.fail(FsOp::kRead, "", 1'000'000);

  fs_.fail(FsOp::kSeek, "boom");
  EXPECT_EQ(configure(every_row).error(), "Не удалось перейти к строкам QVD: boom");
  fs_.fail(FsOp::kSeek, "", 1'000'000);
  EXPECT_EQ(fs_.open_files(), 1) << "only the document's own handle";

  // The file cut inside record 31 of 40.
  std::string bytes;
  {
    std::ifstream in(path_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Together 25 bits, rounded up to 4 bytes.
  const uint64_t record_size = 4;  // the fields' 2+3+2+0+6+2+10 bits
  {
    // The inner scope closes the stream, and so writes out its buffer, before the file is opened
    // for reading.
    std::ofstream out(dir_.file("cut.qvd"), std::ios::binary | std::ios::trunc);
    // The records end the file, so dropping ten and giving back one byte leaves 30 whole records
    // and a quarter of the 31st.
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() - (kRows - 30) * record_size + 1));
  }
  SwappedReads cut(dir_.file("cut.qvd"));
  // The header still promises 40 records, so the shortage shows up when the records are read and
  // not on opening.
  testing::open_into(slot_, path_, cut);
  EXPECT_EQ(configure_query(cut, slot_, every_row).error(), "Не удалось прочитать строку 31: failed to fill whole buffer");
  EXPECT_EQ(configure_query(cut, slot_, request({exclude(kCity, {})}, 30)).value().total, 30u);
  // The call names fs_, but the slot keeps the handle it was opened with, so its bytes still come
  // from the cut file.
  ASSERT_TRUE(configure(request({})).has_value());
  // Offset 29 is record 30, the last whole one. Record 31 fails the entire page; the one good row
  // is not returned.
  EXPECT_EQ(get_rows(cut, slot_, 29, 5, {}).error(), "Не удалось прочитать строку 31: failed to fill whole buffer");
}

TEST(QueryLimits, MoreThanFiveMillionMatchesNeedNoRowLimit) {
  // Past five million matches the result keeps a bit a record: every row
  // still pages, and a row limit keeps the first matches.
  constexpr uint64_t kMatches = 5'000'000;
  TempDir dir;
  TableLayout t;
  // Two records will not match, which leaves exactly five million that do.
  t.records = kMatches + 2;
  t.fields.push_back({"F", {testing::symbol_text("x"), testing::symbol_text("y")}, 1, 0, {}});
  t.record_size = 1;
  // Records 7 and 8 hold y, an early gap that shifts the matches after it by two.
  testing::write_table(dir.file("big.qvd"), t, [](uint64_t r, size_t) { return r == 7 || r == 8 ? 1 : 0; });
  DocumentSlot slot;
  testing::open_into(slot, dir.file("big.qvd"));
  FileSystem& fs = os_file_system();
  EXPECT_EQ(configure_query(fs, slot, request({include(0, {"text:x"})})).value().total, kMatches);
  auto last = get_rows(fs, slot, kMatches - 1, 5, {0});
  ASSERT_TRUE(last.has_value()) << last.error();
  EXPECT_EQ(last->total, kMatches);
  EXPECT_EQ(testing::column(*last, 0), std::vector<std::string>{"x"});
  // Positions 5 to 8 are records 5, 6, 9 and 10, so the page has to step over the gap.
  auto around = get_rows(fs, slot, 5, 4, {0});
  ASSERT_TRUE(around.has_value()) << around.error();
  EXPECT_EQ(testing::column(*around, 0), (std::vector<std::string>{"x", "x", "x", "x"}));

  EXPECT_EQ(configure_query(fs, slot, request({exclude(0, {})})).value().total, kMatches + 2);
  EXPECT_EQ(configure_query(fs, slot, request({exclude(0, {})}, kMatches + 1)).value().total, kMatches + 1);
  // All records match now, so a position is a record number again and 7 and 8 bring their y.
  auto page = get_rows(fs, slot, 5, 5, {0});
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(testing::column(*page, 0), (std::vector<std::string>{"x", "x", "y", "y", "x"}));
  // Position 5,000,000 is the last of the 5,000,001 that the limit kept, although the table has
  // one record more.
  page = get_rows(fs, slot, kMatches, 5, {0});
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->total, kMatches + 1);
  EXPECT_EQ(testing::column(*page, 0), std::vector<std::string>{"x"});
}

TEST(QueryLimits, RecordsWithoutBytesAreSettledByOneTest) {
  // A trillion rows of one value: a pass over them must not take forever.
  TempDir dir;
  TableLayout t;
  t.records = 1'000'000'000'000;
  // Without bits the records are all alike, so the answer for one holds for the trillion.
  t.fields.push_back({"F", {testing::symbol_text("x")}, 0, 0, {}});
  // Raw 0 plus 1 is index 1, but the one symbol has index 0, so looking up this field's value
  // fails.
  t.fields.push_back({"Bad", {testing::symbol_text("y")}, 0, 1, {}});  // Bias 1 of one symbol
  testing::write_table(dir.file("empty.qvd"), t, [](uint64_t, size_t) { return 0; });
  DocumentSlot slot;
  testing::open_into(slot, dir.file("empty.qvd"));
  FileSystem& fs = os_file_system();
  // The filter is on F, so the value missing from Bad does not spoil the load.
  EXPECT_EQ(configure_query(fs, slot, request({include(0, {"text:x"})})).value().total, t.records);
  auto first = get_rows(fs, slot, t.records - 2, 10, {0});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(testing::column(*first, 0), (std::vector<std::string>{"x", "x"}));
  // The filter that has just loaded is refused once a sort is added, since a trillion rows exceed
  // the 2^32 - 1 named in the message.
  QueryRequest sorted = request({include(0, {"text:x"})});
  sorted.sort.push_back({0, false});
  EXPECT_EQ(configure_query(fs, slot, sorted).error(),
            "Сортировка доступна для результатов не больше 4 294 967 295 строк. Задайте лимит строк или фильтр");
  EXPECT_EQ(configure_query(fs, slot, request({include(0, {"text:y"})})).value().total, 0u);
  // Here the very first record is broken, so the limit of 3 cannot be met before the fault.
  EXPECT_EQ(configure_query(fs, slot, request({include(1, {"text:y"})}, 3)).error(),
            "Поле Bad ссылается на отсутствующее значение 1");
  EXPECT_EQ(configure_query(fs, slot, request({exclude(0, {})}, 3)).value().total, 3u);
  auto page = get_rows(fs, slot, 0, 10, {0});
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(testing::column(*page, 0), (std::vector<std::string>{"x", "x", "x"}));
  // An unfiltered load does not look at values and the page asks for F alone, so Bad stays out of
  // it.
  ASSERT_TRUE(configure_query(fs, slot, request({})).has_value());
  page = get_rows(fs, slot, t.records - 1, 10, {0});
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->total, t.records);
  EXPECT_EQ(testing::column(*page, 0), std::vector<std::string>{"x"});
}

TEST(QueryLimits, AHeaderWithoutRowsMayClaimAnyRecordSize) {
  // No byte of the file backs such records, so nothing may be sized by them.
  TempDir dir;
  TableLayout t;
  t.records = 0;
  t.record_size = 4'000'000'000;
  t.fields.push_back({"F", {testing::symbol_text("x")}, 8, 0, {}});
  testing::write_table(dir.file("none.qvd"), t, [](uint64_t, size_t) { return 0; });
  DocumentSlot slot;
  testing::open_into(slot, dir.file("none.qvd"));
  FileSystem& fs = os_file_system();
  EXPECT_EQ(configure_query(fs, slot, request({include(0, {"text:x"})})).value().total, 0u);
  ASSERT_TRUE(configure_query(fs, slot, request({})).has_value());
  auto page = get_rows(fs, slot, 0, 10, {0});
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_TRUE(page->rows.empty());
  struct rusage usage {};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
  // The peak covers the process since its start, including tests run before this one. Linux counts
  // it in KiB, so 1 << 20 is 1 GiB.
  EXPECT_LT(usage.ru_maxrss, 1L << 20) << "KiB at the peak: a record buffer of 4 GB was made";
}

TEST_F(QueryTest, PagesAreClampedNeverRefused) {
  // Before a load there is no result to clamp to, so this call is refused.
  EXPECT_EQ(rows(0, 10, {}).error(), "Сначала выберите способ загрузки данных");
  ASSERT_TRUE(configure(request({})).has_value());
  struct Case {
    uint64_t offset, limit;
    uint64_t want_offset, want_limit;
    std::vector<std::string> ids;
  };
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Limits are brought into 1 to 1000 and offsets down to the total of 40. Offset 39 plus the
  // largest 64-bit limit would wrap to 38, so the page's end must not come from adding the two as
  // given.
  const Case cases[] = {
      {0, 0, 0, 1, {"0"}},
      {38, 5, 38, 5, {"38", "39"}},
      {40, 5, 40, 5, {}},
      {100, 5, 40, 5, {}},
      {39, kMax, 39, 1000, {"39"}},
      {kMax, kMax, 40, 1000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    auto page = rows(c.offset, c.limit, {kId});
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->offset, c.want_offset);
    EXPECT_EQ(page->limit, c.want_limit);
    EXPECT_EQ(page->total, kRows);
    EXPECT_EQ(testing::column(*page, kId), c.ids);
  }
  auto all = rows(0, 5000, {kId});
  EXPECT_EQ(all.value().limit, 1000u);
  EXPECT_EQ(all.value().rows.size(), kRows);
  // The selection is checked even for an empty page.
  EXPECT_EQ(rows(40, 5, {kId, kFieldCount}).error(), "Поле с индексом 7 не существует");
}

TEST_F(QueryTest, RowsCarryCellsOfTheAskedFieldsOnly) {
  ASSERT_TRUE(configure(request({})).has_value());
  // Sixteen rows are one full round of Price, four rows to a value. The list names Price twice and
  // out of order, which the page has to merge and sort.
  auto page = rows(0, 16, {kPrice, kQty, kPrice, kConst, kCity});
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->rows.size(), 16u);
  // Each asked field once, in field order, and no cell of any other.
  std::vector<uint64_t> asked = {kPrice, kQty, kConst, kCity};
  std::sort(asked.begin(), asked.end());
  ASSERT_EQ(page->field_indices, asked);
  for (const auto& row : page->rows) {
    // A compact row is as long as the list of asked fields, so a cell's place need not be its
    // field index and cell_of finds it.
    ASSERT_EQ(row.size(), asked.size());
    EXPECT_EQ(testing::cell_of(*page, row, kConst).display, "only");
  }
  // The return type is spelled out to give a reference into the page; a deduced one would copy the
  // cell.
  const auto at = [&](size_t row, size_t field) -> const PageCell& {
    return testing::cell_of(*page, page->rows[row], field);
  };
  EXPECT_EQ(at(0, kQty).kind, CellKind::kNull);  // raw 0 with Bias -2
  EXPECT_EQ(at(0, kQty).display, "");
  EXPECT_EQ(at(2, kQty).kind, CellKind::kInteger);
  EXPECT_EQ(at(2, kQty).display, "1");
  // Raw 6 plus the Bias of -2 is symbol 4, the value 5.
  EXPECT_EQ(at(6, kQty).numeric, 5.0);
  // The text null keeps its kind and display, unlike the true null in Qty's row 0, whose display
  // is empty.
  EXPECT_EQ(at(2, kCity).kind, CellKind::kText);
  EXPECT_EQ(at(2, kCity).display, "null");
  EXPECT_EQ(at(0, kCity).display, "Москва");
  EXPECT_EQ(at(0, kPrice).kind, CellKind::kNumber);
  EXPECT_EQ(at(0, kPrice).display, "2.5");
  EXPECT_EQ(at(4, kPrice).display, "-0");
  // -0.0 == 0.0 holds, so comparing the numbers would not reveal a lost sign.
  EXPECT_TRUE(std::signbit(at(4, kPrice).numeric.value()));
  // A dual displays its text and carries its number apart: Mar with 3, zero with 0.
  EXPECT_EQ(at(8, kPrice).kind, CellKind::kDual);
  EXPECT_EQ(at(8, kPrice).display, "Mar");
  EXPECT_EQ(at(8, kPrice).numeric, 3.0);
  EXPECT_EQ(at(12, kPrice).display, "zero");
  EXPECT_EQ(at(12, kPrice).numeric, 0.0);
}

// Rows as wide as the table: the asked fields' cells as in a compact page,
// every other cell null through and through.
TEST_F(QueryTest, FullRowsHoldNullsForTheFieldsNotAsked) {
  ASSERT_TRUE(configure(request({})).has_value());
  auto compact = rows(0, 16, {kQty, kCity});
  auto full = get_rows(fs_, slot_, 0, 16, {kCity, kQty}, {}, /*asked_fields_only=*/false);
  ASSERT_TRUE(compact.has_value()) << compact.error();
  ASSERT_TRUE(full.has_value()) << full.error();
  ASSERT_EQ(full->rows.size(), 16u);
  for (size_t r = 0; r < full->rows.size(); ++r) {
    ASSERT_EQ(full->rows[r].size(), kFieldCount);
    for (size_t f = 0; f < kFieldCount; ++f) {
      SCOPED_TRACE(std::to_string(r) + ", field " + std::to_string(f));
      // In a full row the place is the field index; the compact row still needs cell_of.
      const PageCell& cell = full->rows[r][f];
      if (f == kQty || f == kCity) {
        const PageCell& asked = testing::cell_of(*compact, compact->rows[r], f);
        EXPECT_EQ(cell.kind, asked.kind);
        EXPECT_EQ(cell.display, asked.display);
        EXPECT_EQ(cell.numeric, asked.numeric);
        EXPECT_EQ(cell.stored, asked.stored);
      } else {
        // Const does hold a value in this row, yet its cell reads as null because it was not asked
        // for.
        EXPECT_EQ(cell.kind, CellKind::kNull);
        EXPECT_TRUE(cell.display.empty());
        EXPECT_FALSE(cell.numeric.has_value());
        EXPECT_FALSE(cell.stored.has_value());
      }
    }
  }
}

// Pages with no rows to show: at the end of the result, past it, and of
// an empty result, of fields that take no bits of a record as well.
TEST_F(QueryTest, PagesWithoutRowsAreEmpty) {
  TableLayout t;
  t.records = 5;
  t.fields.push_back({"A", {testing::symbol_text("a")}, 0, 0, {}});
  t.fields.push_back({"B", {testing::symbol_int(7)}, 0, 0, {}});
  t.fields.push_back({"C", {testing::symbol_text("x"), testing::symbol_text("y")}, 1, 0, {}});
  testing::write_table(path_, t, [](uint64_t r, size_t f) { return f == 2 ? r % 2 : 0; });
  // The file was overwritten, so the slot has to be opened again; until then its document
  // describes the old table.
  testing::open_into(slot_, path_, fs_);
  // The first request keeps all 5 rows, the second none, as z is no symbol of C.
  for (const QueryRequest& r : {request({}), request({include(2, {"text:z"})})}) {
    ASSERT_TRUE(configure(r).has_value());
    const uint64_t total = rows(0, 1, {}).value().total;
    // The largest offset, 2^62, would wrap to 0 if multiplied by 4, so clamping has to come before
    // such arithmetic.
    for (const uint64_t offset : {total, total + 1, uint64_t{1} << 62}) {
      for (const std::vector<uint64_t>& fields : {std::vector<uint64_t>{0, 1}, std::vector<uint64_t>{0, 1, 2}}) {
        auto page = rows(offset, 250, fields);
        ASSERT_TRUE(page.has_value()) << page.error();
        EXPECT_TRUE(page->rows.empty());
        EXPECT_EQ(page->offset, total);
      }
    }
  }
  ASSERT_TRUE(configure(request({})).has_value());
  // Rows 3 and 4 remain, and B fills a cell in both though it has no bits to read.
  EXPECT_EQ(testing::column(rows(3, 5, {0, 1, 2}).value(), 1), (std::vector<std::string>{"7", "7"}));
}

TEST_F(QueryTest, PagesOfMatchesSeekOnlyWhereRecordsAreSkipped) {
  ASSERT_TRUE(configure(request({include(kId, {"int:5", "int:9", "int:10"})})).has_value());
  // Counted after the load, which keeps the seeks of the filter pass out.
  int seeks = fs_.calls(FsOp::kSeek);
  auto page = rows(1, 2, {kId});
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(testing::column(*page, kId), (std::vector<std::string>{"9", "10"}));
  // Adjacent records are one read, or none where the bytes came with the header.
  EXPECT_LE(fs_.calls(FsOp::kSeek) - seeks, 1);
  seeks = fs_.calls(FsOp::kSeek);
  // Even with no field asked for, the records are walked: 5, 9 and 10 form two runs, hence two
  // seeks.
  page = rows(0, 3, {});
  EXPECT_EQ(page.value().rows.size(), 3u);
  EXPECT_EQ(fs_.calls(FsOp::kSeek) - seeks, 2) << "to record 5, then past 6 to 8";
}

TEST_F(QueryTest, RowFailuresNameTheirCause) {
  ASSERT_TRUE(configure(request({})).has_value());
  // The records are read from the file, not from what came with the header.
  (**slot_.lock())->read_ahead.clear();
  struct Case {
    FsOp op;
    const char* message;
  };
  // The page starts at offset 2 and messages count rows from one, so both name row 3.
  const Case cases[] = {
      {FsOp::kSeek, "Не удалось перейти к строке 3: boom"},
      {FsOp::kRead, "Не удалось прочитать строку 3: boom"},
  };
  for (const Case& c : cases) {
    fs_.fail(c.op, "boom", fs_.calls(c.op));
    // No field asked for, yet the records are read.
    EXPECT_EQ(rows(2, 3, {}).error(), c.message);
    // Left on, the seek fault would strike before the read in the next case.
    fs_.fail(c.op, "", 1'000'000);
    EXPECT_EQ(fs_.open_files(), 1) << "only the document's own handle";
  }
}

TEST_F(QueryTest, EveryCommandChecksTheFileFirst) {
  // UTIME_OMIT leaves the access time alone and the second entry sets the modification time. Size
  // and content stay as they were, so the time alone gives the change away.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  EXPECT_EQ(configure(request({})).error(), kDocumentChangedMessage);
  // Nothing has been loaded, yet the changed file is what gets reported: that check precedes the
  // one for a result.
  EXPECT_EQ(rows(0, 1, {}).error(), kDocumentChangedMessage);
  EXPECT_EQ(values(kCity, "", 5).error(), kDocumentChangedMessage);
  // An open handle outlives the removal of its file, so the check has to go by the path to notice.
  std::filesystem::remove(path_);
  EXPECT_TRUE(rows(0, 1, {}).error().starts_with("Не удалось проверить открытый QVD: No such file"));
  DocumentSlot empty;
  EXPECT_EQ(get_rows(fs_, empty, 0, 1, {}).error(), "Сначала откройте QVD-файл");
  EXPECT_EQ(get_field_values(fs_, empty, 0, "", 1).error(), "Сначала откройте QVD-файл");
}

TEST_F(QueryTest, BrokenRecordsFailTheLoadUnlessTheLimitComesFirst) {
  TableLayout t;
  t.records = 6;
  t.fields.push_back({"F", {testing::symbol_text("x"), testing::symbol_text("y")}, 3, 0, {}});
  // The raw values are 0, 1, 0, 7, 0, 1. Three bits can store the 7, but with two symbols it
  // refers to none.
  testing::write_table(path_, t, [](uint64_t r, size_t) { return r == 3 ? 7 : r % 2; });
  testing::open_into(slot_, path_, fs_);
  const std::string broken = "Поле F ссылается на отсутствующее значение 7";
  EXPECT_EQ(configure(request({include(0, {"text:y"})})).error(), broken);
  // Record 1 meets the limit before the pass gets to record 3.
  EXPECT_EQ(configure(request({include(0, {"text:y"})}, 1)).value().total, 1u);
  EXPECT_EQ(testing::column(rows(0, 10, {0}).value(), 0), std::vector<std::string>{"y"});
  // An unfiltered load leaves the values unchecked, so the broken one comes to light in the page
  // that contains it, while rows 0 to 2 still page.
  ASSERT_TRUE(configure(request({})).has_value());
  EXPECT_EQ(rows(0, 10, {0}).error(), broken);
  EXPECT_EQ(testing::column(rows(0, 3, {0}).value(), 0), (std::vector<std::string>{"x", "y", "x"}));
}

struct Listed {
  std::vector<std::pair<std::string, std::string>> values;  // key, label
  bool has_more;
  friend bool operator==(const Listed&, const Listed&) = default;
};

// GoogleTest finds this through the namespace of Listed and uses it to print both sides when an
// expectation fails.
void PrintTo(const Listed& l, std::ostream* os) {
  for (const auto& [k, v] : l.values) *os << "{" << k << " | " << v << "} ";
  *os << (l.has_more ? "has more" : "complete");
}

TEST_F(QueryTest, ValueListingsSearchLabelsInAnyCase) {
  struct Case {
    uint64_t field;
    const char* search;
    uint64_t limit;
    // The flag tells whether another distinct match was left out. City is complete at limit 4, and
    // so is Dup at limit 2, since its third symbol repeats text:a.
    Listed want;
  };
  const std::pair<std::string, std::string> moscow{"text:Москва", "Москва"}, berlin{"text:Berlin", "Berlin"},
      null_text{"text:null", "null"}, berlin_lower{"text:berlin", "berlin"}, null{"null", "(пусто / NULL)"};
  // A search is trimmed, with no-break and ideographic spaces counted as blanks, and compared with
  // labels in any case, Cyrillic included. Keys are not searched: text: finds nothing, and 3
  // misses the dual labelled Mar. Null comes first and uses up a place of the limit, but appears
  // just for Qty, whose Bias allows it. A limit of 0 acts as 1.
  const Case cases[] = {
      {kCity, "", 10, {{moscow, berlin, null_text, berlin_lower}, false}},
      {kCity, "", 4, {{moscow, berlin, null_text, berlin_lower}, false}},
      {kCity, "", 3, {{moscow, berlin, null_text}, true}},
      {kCity, "", 0, {{moscow}, true}},
      {kCity, " \u00a0МОСК\u3000 ", 10, {{moscow}, false}},
      {kCity, "BERLIN", 10, {{berlin, berlin_lower}, false}},
      {kCity, "NULL", 10, {{null_text}, false}},
      {kCity, "text:", 10, {{}, false}},
      {kQty, "", 3, {{null, {"int:1", "1"}, {"int:2", "2"}}, true}},
      {kQty, "  ", 1, {{null}, true}},
      {kQty, "ПУСТО", 10, {{null}, false}},
      {kQty, "null", 10, {{null}, false}},
      {kQty, "5", 10, {{{"int:5", "5"}}, false}},
      {kPrice,
       "",
       10,
       {{{"float:4004000000000000", "2.5"},
         {"float:8000000000000000", "-0"},
         {"dual-int:3:Mar", "Mar"},
         {"dual-float:0000000000000000:zero", "zero"}},
        false}},
      {kPrice, "3", 10, {{}, false}},
      {kDup, "", 10, {{{"text:a", "a"}, {"text:b", "b"}}, false}},
      {kDup, "", 2, {{{"text:a", "a"}, {"text:b", "b"}}, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.field) + " '" + c.search + "' " + std::to_string(c.limit));
    auto page = values(c.field, c.search, c.limit);
    ASSERT_TRUE(page.has_value()) << page.error();
    Listed got{{}, page->has_more};
    for (const auto& v : page->values) got.values.emplace_back(v.key, v.label);
    EXPECT_EQ(got, c.want);
  }
  auto many = values(kMany, "", 10000);
  // A listing ends at 500 values whatever limit is asked for, so counting from 1000 the last is
  // 1499.
  EXPECT_EQ(many.value().values.size(), 500u);
  EXPECT_TRUE(many.value().has_more);
  EXPECT_EQ(many.value().values.back().label, "1499");
  // Ten of the matches lie past 1499, so the search has to cover symbols that the capped listing
  // did not reach.
  many = values(kMany, "159", 10000);
  EXPECT_EQ(many.value().values.size(), 11u);  // 1159 and 1590 to 1599
  EXPECT_FALSE(many.value().has_more);
  EXPECT_EQ(values(kFieldCount, "", 5).error(), "Поле с индексом 7 не существует");
  EXPECT_EQ(fs_.open_files(), 1) << "only the document's own handle";
}

TEST_F(QueryTest, SymbolTablesAreReadOncePerDocument) {
  // The listing, the filter and the page all use City before the counts are taken, so whatever has
  // to be loaded once is loaded by then.
  ASSERT_TRUE(values(kCity, "", 5).has_value());
  ASSERT_TRUE(configure(request({include(kCity, {"text:Berlin"})})).has_value());
  ASSERT_TRUE(rows(0, 5, {kCity}).has_value());
  const int seeks = fs_.calls(FsOp::kSeek);
  const int opens = fs_.calls(FsOp::kOpenRead);
  ASSERT_TRUE(values(kCity, "b", 5).has_value());
  ASSERT_TRUE(configure(request({include(kCity, {"text:berlin"})})).has_value());
  EXPECT_EQ(fs_.calls(FsOp::kSeek) - seeks, 1) << "only the filter pass reads the file";
  EXPECT_EQ(fs_.calls(FsOp::kOpenRead), opens) << "the document's handle serves every read";
}

}  // namespace
}  // namespace dravo
