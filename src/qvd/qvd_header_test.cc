/*
 * Exercises the path of a QVD header from XML text to a checked model, and from a file on disk to
 * a LoadedHeader. Small helpers write header text or build QvdHeader values directly, and tables
 * of named cases pair each input with an expected message or a check of the result. Messages are
 * compared whole, so a change of wording, or of the order in which checks run, shows up here. The
 * last tests cover the descriptive texts and inputs of several megabytes.
 */
#include "qvd/qvd_header.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

#include "support/fault_fs.h"
#include "support/qvd_fixture.h"
#include "support/temp_dir.h"

namespace dravo {

// Readable failures for model comparisons.
void PrintTo(const QvdHeader& h, std::ostream* os) {
  *os << "{TableName=" << h.TableName << " QvBuildNo=" << h.QvBuildNo.value_or("<absent>")
      << " NoOfRecords=" << h.NoOfRecords << " RecordByteSize=" << h.RecordByteSize
      << " Offset=" << h.Offset << " Length=" << h.Length << " fields:";
  // The bars between the format's texts keep an empty one visible: a field left at the fixture's
  // default format prints as [UNKNOWN|0|0||.|,].
  for (const QvdFieldHeader& f : h.fields) {
    const QvdNumberFormat& n = f.NumberFormat;
    *os << " {" << f.FieldName << " " << f.BitOffset << "+" << f.BitWidth << " bias " << f.Bias
        << " symbols " << f.NoOfSymbols << " at " << f.Offset << "+" << f.Length << " format ["
        << n.Type << "|" << n.nDec << "|" << n.UseThou << "|" << n.Fmt << "|" << n.Dec << "|"
        << n.Thou << "] tags";
    for (const std::string& t : f.Tags) *os << " " << t;
    *os << "}";
  }
  *os << "}";
}

namespace {

using testing::FaultFileSystem;
using testing::FixtureField;
using testing::FixtureTable;
using testing::TempDir;

// A header with `table` as the children of QvdTableHeader.
std::string qvd(std::string_view table) {
  return "<?xml version=\"1.0\"?>\r\n<QvdTableHeader>" + std::string(table) + "</QvdTableHeader>\r\n";
}

// A header with table name T and one field whose children are `field`.
std::string qvd_field(std::string_view field) {
  // The field's parent here is Fields, while other cases put a field directly under QvdTableHeader
  // or elsewhere. Both work, because the builder looks at the parent of a field's members and not
  // at that of the field.
  return qvd("<TableName>T</TableName><Fields><QvdFieldHeader>" + std::string(field) +
             "</QvdFieldHeader></Fields>");
}

// Sets only what places the field in the record and the data area. Bias, symbol count, format and
// tags keep the fixture's defaults unless the test changes them.
FixtureField field(std::string name, uint32_t bit_offset, uint32_t bit_width, uint64_t offset,
                   uint64_t length) {
  FixtureField f;
  f.name = std::move(name);
  f.bit_offset = bit_offset;
  f.bit_width = bit_width;
  f.offset = offset;
  f.length = length;
  return f;
}

// A round trip: the fixture writes a header and the parser must give back the same values. The &
// and < in the table name have to survive escaping on the way out and decoding on the way in.
TEST(ParseQvdHeader, ReadsEveryMemberOfAWrittenHeader) {
  FixtureTable t;
  t.name = "Sales & Co <2024>";
  t.build_no = "50699";
  // Each number of the table differs from the others, so two members stored in each other's place
  // would show. Parsing does not check the layout, so the numbers need not describe a real file.
  t.record_size = 3;
  t.records = 7;
  t.offset = 120;
  t.length = 21;
  FixtureField a = field("Id", 0, 9, 0, 1500);
  a.bias = -2;
  a.symbols = 300;
  a.number_format = {"INTEGER", "0", "1", "###0", ",", "\u00A0"};
  a.tags = {"$numeric", "$integer"};
  // A field without bits and with a single symbol, left at the default format and without tags, to
  // show how the defaults come through.
  FixtureField b = field("Имя", 9, 0, 1500, 20);
  b.symbols = 1;
  t.fields = {a, b};

  auto h = parse_qvd_header(testing::header_xml(t));
  ASSERT_TRUE(h.has_value()) << h.error();
  QvdHeader want{.TableName = "Sales & Co <2024>", .QvBuildNo = "50699", .NoOfRecords = 7,
                 .RecordByteSize = 3, .Offset = 120, .Length = 21, .fields = {}};
  // The values go by position, in the order the members of QvdFieldHeader are declared: name, bit
  // offset, bit width, bias, symbols, offset, length, format, tags. A member added or moved there
  // shifts them.
  want.fields.push_back({"Id", 0, 9, -2, 300, 0, 1500, {"INTEGER", "0", "1", "###0", ",", "\u00A0"},
                         {"$numeric", "$integer"}});
  want.fields.push_back({"Имя", 9, 0, 0, 1, 1500, 20, {"UNKNOWN", "0", "0", "", ".", ","}, {}});
  EXPECT_EQ(*h, want);
}

// An empty `error` means that the parse must succeed and `check` is then called, so such a case
// has to supply one: calling an empty std::function throws.
struct ParseCase {
  const char* name;
  std::string xml;
  std::string error;                           // expected failure, or empty
  std::function<void(const QvdHeader&)> check;  // run on success
};

TEST(ParseQvdHeader, AppliesTheElementRules) {
  // The common start of the number failures. The element's name, the text as written and the
  // reason follow it.
  const std::string bad = "Некорректное значение ";
  // The two spellings of an empty element differ: <BitWidth/> leaves an earlier 5 in place, while
  // <BitWidth></BitWidth> delivers an empty text, which is no number. The same holds for
  // QvBuildNo, where the first keeps the value and the second removes it.
  const ParseCase cases[] = {
      {"table name alone", qvd("<TableName>T</TableName>"), "",
       [](const QvdHeader& h) {
         // Compares the whole model, so a member that does not start at zero or empty would show
         // as well.
         EXPECT_EQ(h, (QvdHeader{.TableName = "T", .QvBuildNo = {}, .NoOfRecords = 0,
                                 .RecordByteSize = 0, .Offset = 0, .Length = 0, .fields = {}}));
       }},
      {"empty table name with a field", qvd("<TableName></TableName><QvdFieldHeader></QvdFieldHeader>"), "",
       [](const QvdHeader& h) {
         // A field makes up for the empty name; without one, the next case fails.
         EXPECT_EQ(h.TableName, "");
         EXPECT_EQ(h.fields.size(), 1u);
       }},
      {"empty table name without fields", qvd("<TableName></TableName>"),
       "В заголовке QVD не найдены таблица и поля", {}},
      {"nothing but a declaration", "<?xml version=\"1.0\"?>\r\n",
       "В заголовке QVD не найдены таблица и поля", {}},
      {"empty header text", "", "В заголовке QVD не найдены таблица и поля", {}},
      {"number with spaces around", qvd("<TableName>T</TableName><NoOfRecords> 42 </NoOfRecords>"), "",
       [](const QvdHeader& h) { EXPECT_EQ(h.NoOfRecords, 42u); }},
      {"number with a space inside", qvd("<NoOfRecords>4 2</NoOfRecords>"),
       bad + "NoOfRecords=4 2: invalid digit found in string", {}},
      {"message quotes the text before number trimming", qvd("<Offset>\u00A0x</Offset>"),
       bad + "Offset=\u00A0x: invalid digit found in string", {}},
      {"negative record size", qvd("<RecordByteSize>-1</RecordByteSize>"),
       bad + "RecordByteSize=-1: invalid digit found in string", {}},
      {"record size is 32-bit", qvd("<RecordByteSize>4294967296</RecordByteSize>"),
       bad + "RecordByteSize=4294967296: number too large to fit in target type", {}},
      {"negative bias", qvd_field("<Bias>-2</Bias>"), "",
       [](const QvdHeader& h) { EXPECT_EQ(h.fields.at(0).Bias, -2); }},
      {"bias sign alone", qvd_field("<Bias>+</Bias>"), bad + "Bias=+: invalid digit found in string", {}},
      {"bias below its range", qvd_field("<Bias>-2147483649</Bias>"),
       bad + "Bias=-2147483649: number too small to fit in target type", {}},
      {"empty-element number is ignored", qvd_field("<BitWidth>5</BitWidth><BitWidth/>"), "",
       [](const QvdHeader& h) { EXPECT_EQ(h.fields.at(0).BitWidth, 5u); }},
      {"empty number", qvd_field("<BitWidth></BitWidth>"),
       bad + "BitWidth=: cannot parse integer from empty string", {}},
      {"the first failure in the text wins", qvd("<NoOfRecords>x</NoOfRecords><a></b>"),
       bad + "NoOfRecords=x: invalid digit found in string", {}},
      {"known names under other parents", 
       qvd("<TableName>T</TableName><Lineage><TableName>L</TableName><Offset>x</Offset></Lineage>"
           "<QvdFieldHeader><Offset>5</Offset><TableName>F</TableName></QvdFieldHeader>"),
       "",
       [](const QvdHeader& h) {
         EXPECT_EQ(h.TableName, "T");
         // The Offset inside Lineage holds x, which would fail as a number, so the success of the
         // parse already shows that it was not read. The 5 belongs to the field and must not reach
         // the table's own Offset.
         EXPECT_EQ(h.Offset, 0u);
         EXPECT_EQ(h.fields.at(0).Offset, 5u);
       }},
      {"unknown numbers are not parsed", qvd("<TableName>T</TableName><SourceFileSize>-1</SourceFileSize>"), "",
       [](const QvdHeader& h) { EXPECT_EQ(h.TableName, "T"); }},
      {"later values replace earlier ones",
       qvd("<TableName>A</TableName><QvBuildNo>1</QvBuildNo><TableName>B</TableName><QvBuildNo>2</QvBuildNo>"),
       "",
       [](const QvdHeader& h) {
         EXPECT_EQ(h.TableName, "B");
         EXPECT_EQ(h.QvBuildNo, "2");
       }},
      {"build number kept by an empty-element tag",
       qvd("<TableName>T</TableName><QvBuildNo>50699</QvBuildNo><QvBuildNo/>"), "",
       [](const QvdHeader& h) { EXPECT_EQ(h.QvBuildNo, "50699"); }},
      {"build number removed by an empty element",
       qvd("<TableName>T</TableName><QvBuildNo>50699</QvBuildNo><QvBuildNo></QvBuildNo>"), "",
       [](const QvdHeader& h) { EXPECT_EQ(h.QvBuildNo, std::nullopt); }},
      {"tags: empty strings skipped, outside a field ignored",
       qvd("<TableName>T</TableName><Tags><String>t</String></Tags><QvdFieldHeader>"
           "<Tags><String>a</String><String></String><String/><String>b</String></Tags>"
           "<Tags><String>c</String><Other>d</Other></Tags></QvdFieldHeader>"),
       "",
       [](const QvdHeader& h) {
         // Both Tags elements of the field add to one list, while the tag before the field and the
         // Other element leave no trace.
         EXPECT_EQ(h.fields.at(0).Tags, (std::vector<std::string>{"a", "b", "c"}));
       }},
      {"number format inside a field only",
       qvd("<TableName>T</TableName><NumberFormat><Type>X</Type></NumberFormat><QvdFieldHeader>"
           "<NumberFormat><Type>REAL</Type><nDec>2</nDec><Fmt>#,##0.00</Fmt><Dec>,</Dec>"
           "<Thou>\u00A0</Thou><UseThou>1</UseThou><Other>z</Other></NumberFormat></QvdFieldHeader>"),
       "",
       [](const QvdHeader& h) {
         // The elements stand in a different order from the members, with UseThou last, so this
         // also shows that they are matched by name.
         EXPECT_EQ(h.fields.at(0).NumberFormat,
                   (QvdNumberFormat{"REAL", "2", "1", "#,##0.00", ",", "\u00A0"}));
       }},
      {"a new field drops the open one; the end of a nested field closes it",
       qvd("<QvdFieldHeader><FieldName>a</FieldName><QvdFieldHeader><FieldName>b</FieldName>"
           "</QvdFieldHeader><FieldName>c</FieldName></QvdFieldHeader>"
           "<X><QvdFieldHeader><FieldName>d</FieldName></QvdFieldHeader></X><QvdFieldHeader/>"
           "<QvdFieldHeader><FieldName>e</FieldName><Tags><QvdFieldHeader><FieldName>f</FieldName>"
           "</QvdFieldHeader></Tags></QvdFieldHeader>"),
       "",
       [](const QvdHeader& h) {
         // Opening b drops a; the end of b stores it and leaves no field open, so c and the outer
         // closing tag are ignored. d counts although its parent is X, and the empty-element field
         // adds nothing. e is dropped when f opens inside its Tags, and f is stored at its own
         // end.
         ASSERT_EQ(h.fields.size(), 3u);
         EXPECT_EQ(h.fields[0].FieldName, "b");
         EXPECT_EQ(h.fields[1].FieldName, "d");
         EXPECT_EQ(h.fields[2].FieldName, "f");
       }},
      {"field members only directly under the field",
       qvd("<QvdFieldHeader><FieldName> x </FieldName><Sub><FieldName>y</FieldName><BitWidth>q</BitWidth>"
           "</Sub></QvdFieldHeader>"),
       "",
       [](const QvdHeader& h) { EXPECT_EQ(h.fields.at(0).FieldName, "x"); }},
      {"XML failure", qvd("<TableName>T</Table>"),
       "Некорректный XML-заголовок QVD: закрывающий тег не соответствует открытому (строка 2, столбец 31)", {}},
      {"a header cut short drops the field left open",
       "<QvdTableHeader><TableName>T</TableName><NoOfRecords>3</NoOfRecords><Fields>"
       "<QvdFieldHeader><FieldName>a</FieldName><BitWidth>2</BitWidth></QvdFieldHeader>"
       "<QvdFieldHeader><FieldName>b</FieldName><BitWi",
       "",
       [](const QvdHeader& h) {
         // The text stops in the middle of a tag, and that alone is no failure: what was complete
         // before it is kept. Only b is missing, because its closing tag never came.
         EXPECT_EQ(h.TableName, "T");
         EXPECT_EQ(h.NoOfRecords, 3u);
         ASSERT_EQ(h.fields.size(), 1u);
         EXPECT_EQ(h.fields[0].FieldName, "a");
         EXPECT_EQ(h.fields[0].BitWidth, 2u);
       }},
  };
  for (const ParseCase& c : cases) {
    // Adds the case's name to the failures below, which would otherwise point at the same few
    // lines for every case.
    SCOPED_TRACE(c.name);
    auto h = parse_qvd_header(c.xml);
    if (c.error.empty()) {
      // ASSERT leaves the whole test, so the cases after a failing one are not run. The text after
      // << is evaluated only on failure, so error() is not asked of a success.
      ASSERT_TRUE(h.has_value()) << h.error();
      c.check(*h);
    } else {
      ASSERT_FALSE(h.has_value());
      EXPECT_EQ(h.error(), c.error);
    }
  }
}

struct Bits {
  const char* name;
  uint32_t offset;
  uint32_t width;
};

// Leaves the row block and the symbol tables at offset 0 and length 0. Zero records times any
// record size is 0, so such a header passes the length check and a case can go straight to the
// bits.
QvdHeader table(uint32_t record_size, std::vector<Bits> bits = {}) {
  QvdHeader h;
  h.TableName = "T";
  h.RecordByteSize = record_size;
  for (const Bits& b : bits) {
    QvdFieldHeader f;
    f.FieldName = b.name;
    f.BitOffset = b.offset;
    f.BitWidth = b.width;
    h.fields.push_back(f);
  }
  return h;
}

// Takes the header by value and returns the changed copy, so that a case can be written as one
// expression inside the table.
template <class F>
QvdHeader with(QvdHeader h, F change) {
  change(h);
  return h;
}

struct LayoutCase {
  const char* name;
  QvdHeader header;
  uint64_t header_size;
  uint64_t file_size;
  std::string error;  // empty: valid
};

TEST(ValidateQvdLayout, ChecksInOrder) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Makes a change for with(). Length is worked out from the record size already in the header, so
  // the case passes the length check and reaches the offset: rows(5, 90) on 2-byte records gives
  // 10 bytes ending at 100. The inner lambda captures by copy because it outlives the call.
  auto rows = [](uint64_t records, uint64_t offset) {
    return [=](QvdHeader& h) {
      h.NoOfRecords = records;
      h.Length = records * h.RecordByteSize;
      h.Offset = offset;
    };
  };
  // Moves the symbol table of the first field. at() throws if the header has no field, so it goes
  // with a table that has one.
  auto symbols = [](uint64_t offset, uint64_t length) {
    return [=](QvdHeader& h) {
      h.fields.at(0).Offset = offset;
      h.fields.at(0).Length = length;
    };
  };
  // Limits are tried on both sides: with a 100-byte header and a 200-byte file, symbols(40, 60)
  // ends at 100 and fits, while symbols(41, 60) ends one byte beyond. Cases that break two rules
  // fix the order of the checks: a wrong Length is reported before a file shorter than its header,
  // and the 9 bits of C before the overlap of A and B.
  const LayoutCase cases[] = {
      {"empty table in a file of just its header", table(0), 10, 10, ""},
      {"file shorter than its header", table(0), 10, 9, "XML-заголовок выходит за границы QVD"},
      {"row block size overflows", with(table(3), [](QvdHeader& h) { h.NoOfRecords = 6148914691236517206u; }),
       10, 10, "Размер блока строк QVD переполнен"},
      {"row block length differs", with(table(2), [](QvdHeader& h) { h.NoOfRecords = 5; h.Length = 11; }),
       10, 100, "Некорректная длина блока строк: 11 вместо 10"},
      {"length checked before the file size", with(table(2), [](QvdHeader& h) { h.Length = 1; }), 10, 5,
       "Некорректная длина блока строк: 1 вместо 0"},
      {"row block ends at the end of the file", with(table(2), rows(5, 90)), 100, 200, ""},
      {"row block one byte beyond", with(table(2), rows(5, 90)), 100, 199, "Блок строк выходит за границы QVD"},
      {"row block end overflows", with(table(2), rows(5, kMax - 5)), 100, kMax,
       "Смещение блока строк QVD переполнено"},
      {"symbol table ends at the end of the file", with(table(1, {{"F", 0, 8}}), symbols(40, 60)), 100, 200, ""},
      {"symbol table beyond", with(table(1, {{"F", 0, 8}}), symbols(41, 60)), 100, 200,
       "Таблица значений поля F выходит за границы QVD"},
      {"symbol table end overflows", with(table(1, {{"F", 0, 8}}), symbols(kMax, 1)), 100, 200,
       "Смещение значений поля F переполнено"},
      {"64 bits fill an 8-byte record", table(8, {{"F", 0, 64}}), 10, 10, ""},
      {"65 bits", table(9, {{"F", 0, 65}}), 10, 10, "Поле F использует неподдерживаемую ширину 65 бит"},
      {"bits beyond the record", table(1, {{"F", 4, 5}}), 10, 10, "Поле F выходит за границы 1-байтовой записи"},
      {"bit end computed without overflow", table(1, {{"F", 4294967295u, 64}}), 10, 10,
       "Поле F выходит за границы 1-байтовой записи"},
      {"zero width anywhere", table(1, {{"A", 0, 8}, {"Z", 4294967295u, 0}, {"Y", 3, 0}}), 10, 10, ""},
      {"touching areas", table(2, {{"A", 0, 8}, {"B", 8, 8}}), 10, 10, ""},
      {"overlap named in bit order", table(2, {{"B", 8, 8}, {"A", 0, 9}}), 10, 10,
       "Битовые области полей A и B пересекаются"},
      {"same area named in field order", table(1, {{"P", 4, 2}, {"Q", 4, 2}}), 10, 10,
       "Битовые области полей P и Q пересекаются"},
      {"every field is checked before overlaps", table(1, {{"A", 0, 8}, {"B", 0, 8}, {"C", 0, 9}}), 10, 10,
       "Поле C выходит за границы 1-байтовой записи"},
  };
  for (const LayoutCase& c : cases) {
    // The name tells which case failed, since the headers themselves are not part of the message.
    SCOPED_TRACE(c.name);
    Status s = validate_qvd_layout(c.header, c.header_size, c.file_size);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error(), c.error);
    }
  }
}

// Goes through a real file in a temporary directory, with a file system that counts open files, to
// show that the stages are joined correctly and that the file is released.
TEST(LoadQvdHeader, ReadsParsesAndValidates) {
  TempDir dir;
  FixtureTable t;
  t.record_size = 1;
  t.records = 4;
  t.length = 4;
  // The data area is symbolROWS: 6 bytes of symbols at 0, then 4 records of one byte at 6. With
  // the byte that separates it from the header text, the file holds text.size() + 1 + 10 bytes.
  t.offset = 6;
  t.fields = {field("F", 0, 8, 0, 6)};
  t.creator_doc = "Sales.qvw";
  const std::string text = testing::header_xml(t);
  const Path path = dir.file("t.qvd");
  testing::write_file(path, text, "symbolROWS");

  FaultFileSystem fs;
  auto loaded = load_qvd_header(fs, path, text.size() + 1 + 10);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->block.header_text, text);
  EXPECT_EQ(loaded->block.header_size, text.size() + 1);
  EXPECT_EQ(loaded->header.fields.at(0).FieldName, "F");
  // The texts come from the same reading, as read_table_texts gives them.
  EXPECT_EQ(loaded->texts.CreatorDoc, "Sales.qvw");
  EXPECT_EQ(loaded->texts.CreateUtcTime, std::nullopt);
  // A successful load must not leave the file open; the end of the test repeats the check after
  // the failing loads.
  EXPECT_EQ(fs.open_files(), 0);

  // Each stage's message ends the load.
  EXPECT_EQ(load_qvd_header(fs, dir.file("none.qvd"), 0).error(),
            "Не удалось открыть QVD для чтения заголовка: No such file or directory (os error 2)");
  // The size passed in is what counts, not the length on disk. One byte less leaves a data area of
  // 9, and the rows end at 10.
  EXPECT_EQ(load_qvd_header(fs, path, text.size() + 10).error(), "Блок строк выходит за границы QVD");
  // Replaces the file with a header whose number is wrong. Parsing fails before the layout is
  // looked at, so the size of 1000 has no effect.
  testing::write_file(path, qvd("<NoOfRecords>x</NoOfRecords>"));
  EXPECT_EQ(load_qvd_header(fs, path, 1000).error(),
            "Некорректное значение NoOfRecords=x: invalid digit found in string");
  EXPECT_EQ(fs.open_files(), 0);
}

TEST(ReadTableTexts, TakesTableLevelTextsAndNeverFails) {
  FixtureTable t;
  t.creator_doc = "C:\\Apps\\Sales.qvw";
  t.create_utc_time = "2024-01-02 03:04:05";
  HeaderTexts texts = read_table_texts(testing::header_xml(t));
  EXPECT_EQ(texts.CreatorDoc, "C:\\Apps\\Sales.qvw");
  EXPECT_EQ(texts.CreateUtcTime, "2024-01-02 03:04:05");

  // Covers the rules for repeated texts in one header: b replaces a, the empty CreateUtcTime
  // removes t, and the CreatorDoc inside Lineage is not the table's.
  texts = read_table_texts(qvd("<CreatorDoc>a</CreatorDoc><CreatorDoc>b</CreatorDoc><CreateUtcTime>t</CreateUtcTime>"
                               "<CreateUtcTime></CreateUtcTime><Lineage><CreatorDoc>c</CreatorDoc></Lineage>"));
  EXPECT_EQ(texts.CreatorDoc, "b");
  EXPECT_EQ(texts.CreateUtcTime, std::nullopt);

  // A failure after the texts were seen still leaves both absent.
  texts = read_table_texts("<QvdTableHeader><CreatorDoc>a</CreatorDoc><CreateUtcTime>t</CreateUtcTime>&bad;");
  EXPECT_EQ(texts.CreatorDoc, std::nullopt);
  EXPECT_EQ(texts.CreateUtcTime, std::nullopt);
}

// No time is measured here. A cost growing with the square of the input would show as a test that
// takes very long to end.
TEST(ParseQvdHeader, LargeInputsStayCheap) {
  // 100,000 fields, each with one bit of its own (and an ignored empty BitWidth).
  constexpr uint32_t kFields = 100'000;
  // 12500 bytes are exactly 100,000 bits, one for each field, so the record is full and a single
  // misplaced bit would overlap or fall outside.
  std::string x = "<QvdTableHeader><TableName>T</TableName><RecordByteSize>12500</RecordByteSize><Fields>";
  for (uint32_t i = 0; i < kFields; ++i) {
    // Bit offsets run backwards: field 0 takes bit 99,999 and the last field bit 0. The areas
    // therefore reach the sort in reverse order, and the names in field order no longer match the
    // order of bits.
    x += "<QvdFieldHeader><FieldName>f" + std::to_string(i) + "</FieldName><BitOffset>" +
         std::to_string(kFields - 1 - i) + "</BitOffset><BitWidth>1</BitWidth><BitWidth/></QvdFieldHeader>";
  }
  x += "</Fields></QvdTableHeader>";
  auto h = parse_qvd_header(x);
  ASSERT_TRUE(h.has_value()) << h.error();
  ASSERT_EQ(h->fields.size(), kFields);
  // Both sizes are the same, so the data area is empty. That is enough, because the header states
  // no records and no symbol tables.
  EXPECT_TRUE(validate_qvd_layout(*h, x.size() + 1, x.size() + 1).has_value());

  // Single tokens of megabytes: a comment and an attribute.
  const std::string filler(8 * 1024 * 1024, 'x');
  // Each filler is 8 MiB, one inside a comment and one inside an attribute of an element that the
  // model ignores. Success is the whole expectation.
  auto tokens = parse_qvd_header(qvd("<TableName>T</TableName><!--" + filler + "--><Lineage a=\"" + filler +
                                     "\"/>"));
  ASSERT_TRUE(tokens.has_value()) << tokens.error();

  // A number of ten million digits stops at its twenty-first.
  const std::string digits(10'000'000, '9');
  auto big = parse_qvd_header(qvd("<NoOfRecords>" + digits + "</NoOfRecords>"));
  ASSERT_FALSE(big.has_value());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, and the
  // message quotes all ten million digits.
  EXPECT_TRUE(big.error() == "Некорректное значение NoOfRecords=" + digits +
                                 ": number too large to fit in target type");
}

}  // namespace
}  // namespace dravo
