/*
 * Builds symbol tables as byte strings, writes them to a temporary file and checks that what is
 * read back has the same values, or fails with the exact message expected. One table of good and
 * broken inputs drives the whole read, the walk over stored entries and, for the broken ones, the
 * read by position, so the three cannot drift apart in what they accept. A file system that can
 * shorten reads or fail a chosen call stands between the reader and the disk. Larger random
 * tables, with fixed seeds, cover entries that straddle buffers, and a few tests use the in-memory
 * list alone.
 */
#include "qvd/symbol_table.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "support/fault_fs.h"
#include "support/qvd_fixture.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using testing::FaultFileSystem;
using testing::FsOp;
using testing::symbol_double;
using testing::symbol_dual_double;
using testing::symbol_dual_int;
using testing::symbol_int;
using testing::symbol_text;

// The files hold a one-byte header "H" and its NUL, then the data area.
constexpr uint64_t kHeaderSize = 2;

// `length` is given apart from the data, so a case can claim fewer or more bytes than the file
// holds. `offset` counts from the start of the data area: offset 0 is byte 2 of the file, after
// the header.
QvdFieldHeader field(uint32_t symbols, uint64_t offset, uint64_t length, std::string name = "F") {
  QvdFieldHeader f;
  f.FieldName = std::move(name);
  f.NoOfSymbols = symbols;
  f.Offset = offset;
  f.Length = length;
  return f;
}

// Each call writes the same name in `dir`, so a loop over cases replaces the file of the case
// before. Open the file only after this call.
Path write_data(const testing::TempDir& dir, std::string_view data) {
  const Path path = dir.file("t.qvd");
  testing::write_file(path, "H", data);
  return path;
}

// A wrong size ends only this function, not the test that called it, so the caller goes on to its
// next check. The size has to be settled first, since the loop indexes `list` by the expected
// count.
void expect_values(const SymbolList& list, const std::vector<SymbolValue>& expected) {
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const SymbolValue v = list[i];
    EXPECT_EQ(v.kind, expected[i].kind);
    EXPECT_EQ(v.integer, expected[i].integer);
    // Bits are compared because == would reject a NaN that was read correctly and would take -0.0
    // for 0.0. The random tables make doubles from arbitrary bits, so NaNs can turn up there as
    // well.
    EXPECT_EQ(std::bit_cast<uint64_t>(v.number), std::bit_cast<uint64_t>(expected[i].number));
    EXPECT_EQ(v.text, expected[i].text);
  }
}

// The alternative held in `expected` decides the check: a vector means that the read must succeed,
// a string that it must fail with just that text. That is why the messages are wrapped in
// std::string, as a bare literal is not one of the two types.
struct TableCase {
  const char* what;
  std::string data;  // the data area
  QvdFieldHeader field;
  std::variant<std::vector<SymbolValue>, std::string> expected;  // values or the message
};

// A quiet NaN with extra low bits set. A reader that replaced it with the usual NaN would still
// return a NaN, but not these bits.
const double kOddNaN = std::bit_cast<double>(uint64_t{0x7ff8000000000123});

// Three tests loop over these cases, so a new one has to hold for the whole read and for the walk
// over stored entries, and a failing one for the read by position too.
std::vector<TableCase> table_cases() {
  using V = SymbolValue;
  using Values = std::vector<SymbolValue>;
  // The entries take 5, 9, 5, 7 and 20 bytes, 46 in all. The dual int is spelled out by hand: four
  // FF bytes are -1. Its literal is split before "A" because a hex escape would swallow that
  // letter as another digit, and the NUL is added as a std::string because a literal converted to
  // one stops at its first NUL.
  const std::string all = symbol_int(-5) + symbol_double(1.5) + symbol_text("abc") +
                          "\x05\xFF\xFF\xFF\xFF" "A" + std::string(1, '\0') +
                          symbol_dual_double(-2.25, "минус");
  // All five bytes of this entry are in the file, but its case gives Length 3. The failure
  // therefore has to come from respecting Length, not from the file running out.
  const std::string cut_int = symbol_int(0x04030201);
  // Lengths here are worked out by hand. An int and "ab" make 5 + 2 = 7 bytes, of which 2 are left
  // over. "abc" as a text takes 5, so Length 4 hides just its NUL. In the last case the header
  // size 2 plus UINT64_MAX - 1 wraps round to 0, which must be reported before any seek to that
  // place.
  return {
      {"every kind, between foreign bytes", "xyz" + all + "\x04tail",
       field(5, 3, all.size()),
       Values{V::make_int(-5), V::make_double(1.5), V::make_text("abc"),
              V::make_dual_int(-1, "A"), V::make_dual_double(-2.25, "минус")}},
      {"empty text", symbol_text(""), field(1, 0, 2), Values{V::make_text("")}},
      {"NaN kept bit for bit", symbol_double(kOddNaN), field(1, 0, 9),
       Values{V::make_double(kOddNaN)}},
      {"no symbols", "", field(0, 0, 0), Values{}},
      {"no symbols but bytes", "12345", field(0, 0, 5),
       std::string("После значений поля F осталось 5 лишних байт")},
      {"bytes after the last symbol", symbol_int(1) + "ab", field(1, 0, 7),
       std::string("После значений поля F осталось 2 лишних байт")},
      {"type 0x03", "\x03", field(1, 0, 1), std::string("Неизвестный тип значения 0x03 в поле F")},
      {"type 0xab", "\xAB", field(1, 0, 1), std::string("Неизвестный тип значения 0xab в поле F")},
      {"type 0x00", std::string(1, '\0'), field(1, 0, 1),
       std::string("Неизвестный тип значения 0x00 в поле F")},
      {"NUL just beyond Length", symbol_text("abc"), field(1, 0, 4),
       std::string("Строка поля F не завершена нулевым байтом")},
      {"text at the end of the file", "\x04" "abc", field(1, 0, 100),
       std::string("Строка поля F не завершена нулевым байтом")},
      {"dual text missing", std::string("\x05\x01\x00\x00\x00", 5), field(1, 0, 5),
       std::string("Строка поля F не завершена нулевым байтом")},
      {"Int cut by Length", cut_int, field(1, 0, 3),
       std::string("Неожиданный конец значений поля F: failed to fill whole buffer")},
      {"Double cut by the end of the file", symbol_double(2.0).substr(0, 6), field(1, 0, 9),
       std::string("Неожиданный конец значений поля F: failed to fill whole buffer")},
      {"fewer symbols than NoOfSymbols", symbol_int(1), field(2, 0, 5),
       std::string("Неожиданный конец значений поля F: failed to fill whole buffer")},
      // Four billion symbols cannot fit five bytes: no room is reserved for them.
      {"NoOfSymbols far beyond what Length holds", symbol_int(1), field(4'000'000'000u, 0, 5),
       std::string("Неожиданный конец значений поля F: failed to fill whole buffer")},
      {"invalid UTF-8", "\x04\xFF" + std::string(1, '\0'), field(1, 0, 3),
       std::string("Строка поля F не является UTF-8")},
      {"dual text cut inside a character", symbol_dual_int(1, "\xD0"), field(1, 0, 7),
       std::string("Строка поля F не является UTF-8")},
      {"offset overflows", symbol_int(1), field(1, UINT64_MAX - 1, 5, "Поле"),
       std::string("Смещение значений поля Поле переполнено")},
  };
}

TEST(SymbolTable, ReadsValuesOrFailsWithTheMessage) {
  testing::TempDir dir;
  for (const TableCase& c : table_cases()) {
    const Path path = write_data(dir, c.data);
    // Once as the file system delivers, once with every read cut to one
    // byte, which must change nothing.
    for (size_t limit : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (limit ? ", one byte a read" : ""));
      FaultFileSystem fs;
      fs.limit_reads(limit);
      auto list = read_symbol_table(fs, path, kHeaderSize, c.field);
      if (const auto* message = std::get_if<std::string>(&c.expected)) {
        ASSERT_FALSE(list.has_value());
        EXPECT_EQ(list.error(), *message);
      } else {
        ASSERT_TRUE(list.has_value()) << list.error();
        expect_values(*list, std::get<std::vector<SymbolValue>>(c.expected));
      }
      // Holds after a failure as well as after a success: the overload that takes a path opens the
      // file itself, so each way out of it has to close it.
      EXPECT_EQ(fs.open_files(), 0);
    }
  }
}

// Walking the entries as they are stored checks them as reading them does:
// the same messages, and the bytes of a good table back to back, whatever
// the buffer and however short the file system's reads.
TEST(SymbolTable, EntriesWalkedAsStoredAreCheckedAsTheyAreRead) {
  testing::TempDir dir;
  for (const TableCase& c : table_cases()) {
    const Path path = write_data(dir, c.data);
    // The longest entry of the good cases is the dual double, 1 + 8 + 10 + 1 = 20 bytes. A buffer
    // of 16 must grow to hold it, while the default one takes the whole table at once.
    for (size_t buffer : {size_t{16}, kSymbolEntryBuffer}) {
      for (size_t limit : {0, 1}) {
        SCOPED_TRACE(std::string(c.what) + ", buffer " + std::to_string(buffer) + (limit ? ", one byte a read" : ""));
        FaultFileSystem fs;
        fs.limit_reads(limit);
        auto file = fs.open_read(path);
        ASSERT_TRUE(file.has_value());
        std::string bytes;
        uint64_t entries = 0;
        auto visit = [&](const SymbolEntryRun& run) -> Status {
          // `first` has to equal the number of entries already seen, so a run that was skipped,
          // repeated or out of order shows here. The next line calls back() on `ends`, which needs
          // a run of at least one entry.
          EXPECT_EQ(run.first, entries);
          EXPECT_EQ(run.ends.back(), run.bytes.size());
          // The run's bytes are gone once the visit returns, so they are copied to be compared
          // after the walk.
          bytes.append(reinterpret_cast<const char*>(run.bytes.data()), run.bytes.size());
          entries += run.ends.size();
          return {};
        };
        Status walked = scan_symbol_entries(**file, kHeaderSize, c.field, {}, visit, buffer);
        if (const auto* message = std::get_if<std::string>(&c.expected)) {
          ASSERT_FALSE(walked.has_value());
          EXPECT_EQ(walked.error(), *message);
        } else {
          ASSERT_TRUE(walked.has_value()) << walked.error();
          EXPECT_EQ(entries, std::get<std::vector<SymbolValue>>(c.expected).size());
          EXPECT_EQ(bytes, c.data.substr(static_cast<size_t>(c.field.Offset), static_cast<size_t>(c.field.Length)));
        }
      }
    }
  }
}

// A stop asked for while a table is walked ends the walk at its next read.
TEST(SymbolTable, AWalkThroughEntriesStopsWhenAsked) {
  testing::TempDir dir;
  std::string data;
  // 1000 entries of 5 bytes make 5000 bytes. With the buffer of 100 used below a run holds at most
  // 20 entries, so one visit is far from the end of the table.
  for (int i = 0; i < 1000; ++i) data += symbol_int(i);
  const Path path = write_data(dir, data);
  FaultFileSystem fs;
  auto file = fs.open_read(path);
  ASSERT_TRUE(file.has_value());
  auto flag = std::make_shared<StopFlag>();
  int visits = 0;
  auto visit = [&](const SymbolEntryRun&) -> Status {
    ++visits;
    // The visit asks for the stop but returns success. The error that ends the walk can thus come
    // only from the stop check, not from the visit's own status.
    flag->request();
    return {};
  };
  Status walked = scan_symbol_entries(**file, kHeaderSize, field(1000, 0, data.size()), StopCheck(flag), visit, 100);
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error(), kCancelledMessage);
  EXPECT_EQ(visits, 1);
}

TEST(SymbolTable, FileFailuresCarryTheSystemsDescription) {
  testing::TempDir dir;
  // A text longer than the read buffer, so that it needs a second read.
  const std::string long_text(kSymbolReadBuffer + 100, 'x');
  const Path path = write_data(dir, symbol_text(long_text));
  // The type byte and the closing NUL make the two extra bytes: 8292 + 2 = 8294, of which the
  // first read can take 8192.
  const QvdFieldHeader f = field(1, 0, long_text.size() + 2);

  FaultFileSystem plain;
  auto missing = read_symbol_table(plain, dir.file("missing.qvd"), kHeaderSize, f);
  EXPECT_EQ(missing.error(), "Не удалось открыть QVD для чтения значений: " + os_error_text(ENOENT));

  // `after` is how many calls of that kind go through before one fails. With 0 the first read
  // fails, before the type byte is known; with 1 the second fails, when the text has begun. That
  // is why the same fault gives two messages.
  struct FaultCase {
    FsOp op;
    int after;
    const char* expected;
    // Through scan_symbol_entries, which reads at offsets, rather than read_symbol_table.
    bool walk = false;
  };
  const FaultCase cases[] = {
      {FsOp::kOpenRead, 0, "Не удалось открыть QVD для чтения значений: boom"},
      {FsOp::kSeek, 0, "Не удалось перейти к значениям поля F: boom"},
      {FsOp::kRead, 0, "Неожиданный конец значений поля F: boom"},
      {FsOp::kRead, 1, "Не удалось прочитать строку поля F: boom"},
      {FsOp::kReadAt, 0, "Неожиданный конец значений поля F: boom", true},
      {FsOp::kReadAt, 1, "Не удалось прочитать строку поля F: boom", true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.expected);
    FaultFileSystem fs;
    fs.fail(c.op, "boom", c.after);
    Status read;
    if (c.walk) {
      auto file = fs.open_read(path);
      ASSERT_TRUE(file.has_value());
      // The buffer is set to the read buffer's 8192 bytes so that the entry of 8294 does not fit.
      // With the default of 256 KB one read could bring it all, and the fault set for the second
      // read would have nothing to hit.
      read = scan_symbol_entries(**file, kHeaderSize, f, {}, [](const SymbolEntryRun&) { return Status{}; },
                                 kSymbolReadBuffer);
    } else if (auto list = read_symbol_table(fs, path, kHeaderSize, f); !list) {
      read = std::unexpected(list.error());
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.expected);
    if (!c.walk) {
      // Asked only of the overload that opens the file by itself; in the walk the test opened the
      // file and owns it.
      EXPECT_EQ(fs.open_files(), 0);
    }
  }

  // The same file without a fault reads back whole, which shows that the failures above came from
  // the injected faults and not from the data.
  FaultFileSystem fs;
  auto list = read_symbol_table(fs, path, kHeaderSize, f);
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ((*list)[0].text, long_text);

}

TEST(SymbolTable, ManyMixedValuesAcrossBufferBoundaries) {
  std::mt19937_64 rng(20240611);
  std::vector<std::string> texts;  // owns the texts the expected values view
  std::vector<SymbolValue> expected;
  std::string data;
  const int count = 5000;
  // The expected values hold views into these strings, and a short string may keep its letters
  // inside the string object. If the vector grew and moved its strings, those views would dangle,
  // so room for all of them is taken first.
  texts.reserve(count);
  for (int i = 0; i < count; ++i) {
    // Mostly short texts, now and then one longer than the read buffer.
    const size_t length = rng() % 100 == 0 ? kSymbolReadBuffer + rng() % 3000 : rng() % 24;
    std::string& text = texts.emplace_back();
    for (size_t k = 0; k < length; ++k) {
      // The letter takes two bytes in UTF-8, so `length` counts letters and the text is often
      // longer in bytes. Such a letter can also be split between two reads.
      if (rng() % 8 == 0) {
        text += "ж";
      } else {
        text += static_cast<char>('a' + rng() % 26);
      }
    }
    const auto number = static_cast<int32_t>(rng());
    const double real = std::bit_cast<double>(rng());
    switch (rng() % 5) {
      case 0: data += symbol_int(number); expected.push_back(SymbolValue::make_int(number)); break;
      case 1: data += symbol_double(real); expected.push_back(SymbolValue::make_double(real)); break;
      case 2: data += symbol_text(text); expected.push_back(SymbolValue::make_text(text)); break;
      case 3:
        data += symbol_dual_int(number, text);
        expected.push_back(SymbolValue::make_dual_int(number, text));
        break;
      default:
        data += symbol_dual_double(real, text);
        expected.push_back(SymbolValue::make_dual_double(real, text));
    }
  }
  testing::TempDir dir;
  const Path path = write_data(dir, data);
  for (size_t limit : {0, 997}) {
    SCOPED_TRACE(limit);
    FaultFileSystem fs;
    fs.limit_reads(limit);
    auto list = read_symbol_table(fs, path, kHeaderSize, field(count, 0, data.size()));
    ASSERT_TRUE(list.has_value()) << list.error();
    expect_values(*list, expected);
    // Nothing is read twice, and reads are whole buffers where they can be.
    const size_t per_read = limit == 0 ? kSymbolReadBuffer : limit;
    // One call more than the whole reads is for the remainder and one is spare. With reads of 997
    // the bound also rules out topping up a buffer of 8192 until it is full: that takes nine reads
    // where it allows about 8.2.
    EXPECT_LE(static_cast<size_t>(fs.calls(FsOp::kRead)), data.size() / per_read + 2);
  }
}

// 0x80 is a continuation byte with no lead byte before it, so the text is invalid wherever the
// byte stands. Lengths up to 18 pass 8 and 16, so a check that works in blocks of those sizes
// meets the byte both in a block and in the rest after it.
TEST(SymbolTable, AByteThatIsNotUtf8IsFoundWhereverItStands) {
  testing::TempDir dir;
  // Texts of 1 to 18 bytes with a stray byte at each position, between
  // values that fill the read buffer's first bytes and follow the text.
  for (size_t length = 1; length <= 18; ++length) {
    for (size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(std::to_string(length) + " bytes, stray byte at " + std::to_string(at));
      std::string text(length, 'a');
      text[at] = '\x80';
      const std::string data = symbol_int(1) + symbol_text(text) + symbol_text("ЯЯЯЯЯЯЯЯ");
      const Path path = write_data(dir, data);
      FaultFileSystem fs;
      auto list = read_symbol_table(fs, path, kHeaderSize, field(3, 0, data.size()));
      ASSERT_FALSE(list.has_value());
      EXPECT_EQ(list.error(), "Строка поля F не является UTF-8");
    }
  }
}

// Texts beyond ASCII are checked together where they lie side by side; a
// damaged one among them must still fail exactly the read that reaches it.
TEST(SymbolTable, ATextThatIsNotUtf8AmongOthersFailsOnlyTheReadThatReachesIt) {
  // `bad` divides the reads: those of up to `bad` values must succeed, longer ones must fail.
  // SIZE_MAX as `number_at` means no number, since the loop's index does not get that far.
  struct Case {
    const char* what;
    size_t bad;         // the first damaged value
    size_t number_at;   // a number among the texts, or none
    std::string broken; // the damaged text
    std::string after;  // the text after it
  };
  const Case cases[] = {
      // Each is wrong alone, though the two read together as one letter.
      {"a lead byte at a text's end, its continuation at the next one's start", 25, SIZE_MAX, "Я\xD0",
       "\x90Я"},
      {"a stray byte after a number", 30, 10, "Ж\xFFЖ", "ЖЖ"},
      {"the first text of a run", 0, SIZE_MAX, "\xC0\xAFЯ", "ЯЯ"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    std::string data;
    // Made at full size at once, so the strings stay where they are while the expected values view
    // them. The one at `number_at` stays empty and unused.
    std::vector<std::string> texts(40);  // the expected values view them
    std::vector<SymbolValue> expected;
    for (size_t i = 0; i < 40; ++i) {
      if (i == c.number_at) {
        data += symbol_int(7);
        expected.push_back(SymbolValue::make_int(7));
        continue;
      }
      texts[i] = i == c.bad ? c.broken : i == c.bad + 1 ? c.after : "Значение " + std::to_string(i);
      data += symbol_text(texts[i]);
      expected.push_back(SymbolValue::make_text(texts[i]));
    }
    const Path path = write_data(dir, data);
    const QvdFieldHeader f = field(40, 0, data.size());
    for (size_t limit : {0, 37}) {
      // For `bad` = 25 this reads 25 values, which stops just short of the damage, then 26, which
      // ends on it, then all 40. For `bad` = 0 the first count is 0, and reading nothing must
      // succeed with an empty list.
      for (size_t count : {c.bad, c.bad + 1, size_t{40}}) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(count) + " values, reads of " +
                     std::to_string(limit));
        FaultFileSystem fs;
        fs.limit_reads(limit);
        auto file = fs.open_read(path);
        ASSERT_TRUE(file.has_value());
        SymbolList list;
        uint64_t consumed = 0;
        auto read = extend_symbol_table(**file, kHeaderSize, f, count, list, consumed);
        if (count <= c.bad) {
          ASSERT_TRUE(read.has_value()) << read.error();
          expect_values(list, std::vector(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(count)));
        } else {
          ASSERT_FALSE(read.has_value());
          EXPECT_EQ(read.error(), "Строка поля F не является UTF-8");
        }
        // A read by position of the last of them walks past the others.
        if (count == 0) continue;
        auto again = fs.open_read(path);
        ASSERT_TRUE(again.has_value());
        SymbolPositions positions;
        SymbolList at;
        // Zero values were skipped above because count - 1 would wrap round there.
        const auto last = static_cast<uint32_t>(count - 1);
        auto walked = read_symbols_at(**again, kHeaderSize, f, positions, std::span(&last, 1), at);
        if (count <= c.bad) {
          ASSERT_TRUE(walked.has_value()) << walked.error();
          expect_values(at, {expected[count - 1]});
        } else {
          ASSERT_FALSE(walked.has_value());
          EXPECT_EQ(walked.error(), "Строка поля F не является UTF-8");
          // A known start beyond the damaged text would let a later read begin there and succeed,
          // stepping over an entry that must fail it.
          EXPECT_LE(positions.walked, c.bad) << "no start past the bad text is known";
        }
      }
    }
  }
}

TEST(SymbolList, KeepsOverheadPerValueSmall) {
  SymbolList list;
  ASSERT_TRUE(list.reserve(10000).has_value());
  for (int i = 0; i < 10000; ++i) list.push_text(std::to_string(i));
  list.release_spare_text();
  // The texts hold 10 + 180 + 2700 + 36000 = 38890 bytes, so the limit is 38890 + 4861 + 4096 +
  // 160000 = 207847, or about 21 bytes a value. Spare text room is released first, as it would
  // count too.
  EXPECT_LE(list.bytes_used(), list.text_bytes() + list.text_bytes() / 8 + 4096 + 16 * list.size());
  EXPECT_EQ(list[9999], SymbolValue::make_text("9999"));
  list.truncate(5);
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(list.text_bytes(), 5u);
  EXPECT_EQ(list[4], SymbolValue::make_text("4"));
}

// A list of one kind says so; another kind, even one dropped again, makes
// it say no rather than risk a wrong yes.
TEST(SymbolList, TellsWhenEveryValueIsOfOneKind) {
  SymbolList list;
  // An empty list answers no, though no value in it is of another kind. Callers can rely on a yes,
  // while a no may just mean that it is not known.
  EXPECT_FALSE(list.all_of_kind(SymbolKind::Int));
  list.push_int(1);
  list.push_int(2);
  EXPECT_TRUE(list.all_of_kind(SymbolKind::Int));
  EXPECT_FALSE(list.all_of_kind(SymbolKind::Double));
  list.push_dual_int(3, "3");
  EXPECT_FALSE(list.all_of_kind(SymbolKind::Int));
  list.truncate(2);
  EXPECT_FALSE(list.all_of_kind(SymbolKind::Int));
}

TEST(SymbolTable, ReadOnInStepsGivesTheWholeReadAndFindsLeftoverBytesOnlyAtTheEnd) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += i % 3 == 0 ? symbol_int(i) : symbol_text("значение " + std::to_string(i));
  data += "ab";  // two bytes the header counts but no value takes
  testing::TempDir dir;
  const Path path = write_data(dir, data);
  auto file = os_file_system().open_read(path);
  ASSERT_TRUE(file.has_value());
  const QvdFieldHeader f = field(300, 0, data.size());
  SymbolList list;
  uint64_t consumed = 0;
  // The second 1 and the 20 after 50 ask for no more than the list already holds, so they must
  // change nothing: after 50 the size stays max(50, 20) = 50. Only 300 reads the table to its end
  // and so meets the two spare bytes.
  for (uint64_t count : {1, 1, 50, 20, 299, 300}) {
    SCOPED_TRACE(count);
    const size_t before = list.size();
    auto read = extend_symbol_table(**file, kHeaderSize, f, count, list, consumed);
    if (count < 300) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(list.size(), std::max<size_t>(before, count));
    } else {
      EXPECT_EQ(read.error(), "После значений поля F осталось 2 лишних байт");
      EXPECT_EQ(list.size(), before) << "a failed read leaves the list as it was";
    }
  }
  // 299 values take every byte but the last value's and the leftover two.
  EXPECT_EQ(consumed, data.size() - 2 - symbol_text("значение 299").size());
  // Length is two bytes shorter here, so the whole read succeeds and can serve as the model. The
  // list read in steps has 299 values, because its last step failed and added none.
  auto whole = read_symbol_table(os_file_system(), path, kHeaderSize, field(300, 0, data.size() - 2));
  ASSERT_TRUE(whole.has_value()) << whole.error();
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], (*whole)[i]) << i;
}

TEST(SymbolList, ReservationFailureIsReportedNotThrown) {
  SymbolList list;
  // Two ways to fail are told apart. This count is too large even for the arithmetic of sizes,
  // while 2^56 further down gets as far as the allocator, which cannot supply it.
  auto too_many = list.reserve(std::numeric_limits<size_t>::max() / 2);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(), kCapacityOverflowReason);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer aborts on an impossible allocation instead of failing it";
#else
  auto too_large = list.reserve(size_t{1} << 56);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(), kAllocatorFailureReason);
#endif
}

}  // namespace
}  // namespace dravo

namespace dravo {
namespace {

// The starts a whole walk of `expected`'s entries gives, every `stride`-th.
std::vector<uint64_t> starts_of(const std::vector<SymbolValue>& values, uint32_t stride) {
  SymbolPositions positions;
  // The stride has to be set before anything is walked, since it decides which starts are kept.
  // With stride 3 and entries of 5, 9 and 5 bytes the starts become 0 and 19: the third walk
  // reaches 1 * 3 and keeps the end of that entry as the next start.
  positions.stride = stride;
  note_positions(positions, testing::list_of(values));
  return positions.starts;
}

// Reads by position give exactly what the whole read gives at the same
// places, whatever the stride of the index, the file system's read sizes,
// and the read-ahead pieces the bytes come from; reads in any sequence
// grow the same index a whole walk makes.
TEST(SymbolTable, ReadsByPositionGiveWhatTheWholeReadGives) {
  std::mt19937_64 rng(20250105);
  std::vector<std::string> texts;
  std::vector<SymbolValue> expected;
  std::string data;
  // More values than a walk takes before it reads in larger pieces.
  const uint32_t count = 6000;
  texts.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t length = rng() % 150 == 0 ? kSymbolReadBuffer + rng() % 2000 : rng() % 20;
    std::string& text = texts.emplace_back();
    for (size_t k = 0; k < length; ++k) text += rng() % 9 == 0 ? "ж" : std::string(1, static_cast<char>('a' + rng() % 26));
    const auto number = static_cast<int32_t>(rng());
    const double real = std::bit_cast<double>(rng());
    // Every other stretch of 200 values is a run of numbers of one kind.
    const uint64_t kind = (i / 200) % 4 == 1 ? 0 : (i / 200) % 4 == 3 ? 1 : rng() % 5;
    // Values 200 to 399 of each 800 are ints and 600 to 799 doubles, the rest is mixed. Long runs
    // of equal entries thus alternate with stretches where sizes change from value to value.
    switch (kind) {
      case 0: data += symbol_int(number); expected.push_back(SymbolValue::make_int(number)); break;
      case 1: data += symbol_double(real); expected.push_back(SymbolValue::make_double(real)); break;
      case 2: data += symbol_text(text); expected.push_back(SymbolValue::make_text(text)); break;
      case 3: data += symbol_dual_int(number, text); expected.push_back(SymbolValue::make_dual_int(number, text)); break;
      default:
        data += symbol_dual_double(real, text);
        expected.push_back(SymbolValue::make_dual_double(real, text));
    }
  }
  testing::TempDir dir;
  // The three bytes in front put the table at byte 5 of the file, so a read that forgot either the
  // header size or Offset would start in the wrong place.
  const Path path = write_data(dir, "pad" + data);
  const QvdFieldHeader f = field(count, 3, data.size());

  std::vector<uint32_t> every(count), sevenths, scattered, last{count - 1};
  for (uint32_t i = 0; i < count; ++i) every[i] = i;
  for (uint32_t i = 5; i < count; i += 7) sevenths.push_back(i);
  for (uint32_t i = 0; i < count; i += 1 + static_cast<uint32_t>(rng() % 400)) scattered.push_back(i);
  // Reads one after another on the same index: far first, then nearer.
  const std::vector<std::vector<uint32_t>> sequences[] = {
      {every},
      {last, sevenths, scattered},
      {scattered, {count - 1}, {0, 1, 2}, every},
  };
  for (uint32_t stride : {1u, 3u, 64u, kSymbolPositionStride}) {
    for (size_t limit : {0, 997}) {
      for (bool ahead : {false, true}) {
        for (const auto& sequence : sequences) {
          SCOPED_TRACE("stride " + std::to_string(stride) + ", reads of " + std::to_string(limit) +
                       (ahead ? ", pieces read ahead" : "") + ", " + std::to_string(sequence.size()) + " reads");
          FaultFileSystem fs;
          fs.limit_reads(limit);
          auto file = fs.open_read(path);
          ASSERT_TRUE(file.has_value());
          // Two pieces of the table in hand, each beginning and ending mid-entry.
          ByteRuns runs;
          for (auto [at, size] : {std::pair<size_t, size_t>{kHeaderSize + 3 + 1001, 20000},
                                  {kHeaderSize + 3 + 40000, 9001}}) {
            ByteRun run{at, std::make_unique<std::byte[]>(size), 0, size};
            // Pieces are placed by their offset in the file, not in the table, so the file's bytes
            // are rebuilt from byte 0 before copying from `at`. The first piece covers bytes 1006
            // to 21005.
            std::memcpy(run.block.get(), ("H" + std::string(1, '\0') + "pad" + data).data() + at, size);
            runs.add(std::move(run));
          }
          // One index serves the whole sequence, so a later read starts from what earlier ones
          // left in it. `out` is new for each read.
          SymbolPositions positions;
          positions.stride = stride;
          for (const std::vector<uint32_t>& wanted : sequence) {
            SymbolList out;
            auto read = read_symbols_at(**file, kHeaderSize, f, positions, wanted, out, {}, ahead ? &runs : nullptr);
            ASSERT_TRUE(read.has_value()) << read.error();
            std::vector<SymbolValue> want;
            for (uint32_t i : wanted) want.push_back(expected[i]);
            expect_values(out, want);
          }
          SymbolList none;
          // Each sequence has already read the last value, so the index is complete by now. Asking
          // for no values with `to_end` set must succeed and leave it so.
          ASSERT_TRUE(read_symbols_at(**file, kHeaderSize, f, positions, {}, none, {}, nullptr, true).has_value());
          EXPECT_EQ(positions.walked, count);
          EXPECT_EQ(positions.walked_bytes, data.size());
          EXPECT_EQ(positions.starts, starts_of(expected, stride));
        }
      }
    }
  }
}

// A damaged value fails the read that reaches it, with the message a whole
// read gives, and leaves the index as it was; reads before it go on
// working. A walk to the end fails as the whole read does.
TEST(SymbolTable, ReadsByPositionFailWhereTheDamageIsReached) {
  testing::TempDir dir;
  for (const TableCase& c : table_cases()) {
    const auto* message = std::get_if<std::string>(&c.expected);
    // The case of four billion symbols is left out because `all` would need 16 GB for its indexes.
    if (message == nullptr || c.field.NoOfSymbols > 100) continue;
    SCOPED_TRACE(c.what);
    const Path path = write_data(dir, c.data);
    FaultFileSystem fs;
    auto file = fs.open_read(path);
    ASSERT_TRUE(file.has_value());
    SymbolPositions positions;
    SymbolList out;
    std::vector<uint32_t> all(c.field.NoOfSymbols);
    for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    // `to_end` matters for the case without symbols: `all` is empty there, and only the walk to
    // the end finds the five bytes left over.
    auto read = read_symbols_at(**file, kHeaderSize, c.field, positions, all, out, {}, nullptr, true);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), *message);
    EXPECT_EQ(out.size(), 0u);
    // Nothing is kept even where good values come before the damage, as with an int followed by
    // two spare bytes: a failed call takes back all that it walked.
    EXPECT_EQ(positions.walked, 0u);
  }

  std::string data;
  // Entry 60 is a lone byte of an unknown type, so its size cannot be known and no value after it
  // can be reached.
  for (int i = 0; i < 100; ++i) data += i == 60 ? std::string("\x07") : symbol_text("v" + std::to_string(i));
  const Path path = write_data(dir, data);
  const QvdFieldHeader f = field(100, 0, data.size());
  FaultFileSystem fs;
  auto file = fs.open_read(path);
  ASSERT_TRUE(file.has_value());
  SymbolPositions positions;
  positions.stride = 8;
  // The steps share one index. Reading 10 and 59 walks values 0 to 59, so `walked` is 60. Asking
  // for 61 starts there and meets the damage at 60 first, with the same message as asking for 60.
  // Values 3 and 58 then start from the known starts 0 and 56 and still succeed.
  struct Step {
    std::vector<uint32_t> wanted;
    const char* message;  // null when the read succeeds
    uint64_t walked;      // how far the index reaches after it
  };
  const Step steps[] = {
      {{10, 59}, nullptr, 60},
      {{61}, "Неизвестный тип значения 0x07 в поле F", 60},
      {{60}, "Неизвестный тип значения 0x07 в поле F", 60},
      {{3, 58}, nullptr, 60},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.wanted.back());
    SymbolList out;
    // A value already in `out` shows that reads append after it and that a failure cuts the list
    // back to what it was, not to empty. The first value read is therefore at index 1.
    out.push_text("before");
    auto read = read_symbols_at(**file, kHeaderSize, f, positions, step.wanted, out);
    if (step.message != nullptr) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), step.message);
      EXPECT_EQ(out.size(), 1u);
    } else {
      ASSERT_TRUE(read.has_value()) << read.error();
      ASSERT_EQ(out.size(), 1 + step.wanted.size());
      EXPECT_EQ(out.text(1), "v" + std::to_string(step.wanted[0]));
    }
    EXPECT_EQ(positions.walked, step.walked);
    // With 60 values walked at stride 8 the starts are those of 0, 8 and so on to 56: 60 / 8 + 1 =
    // 8 of them. A failed step must leave this number alone too.
    EXPECT_EQ(positions.starts.size(), step.walked / 8 + 1);
  }
}

}  // namespace
}  // namespace dravo
