/*
 * Runs each check on an edited header through cases that state the exact text or message expected.
 * The header verification cases all start from one small two-field table: a case edits a copy, the
 * copy is rendered as header XML, and the result is checked against the snapshot of the unedited
 * table. The source check runs on a real temporary file whose last-write time is then moved.
 */
#include "save/header_edit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/qvd_fixture.h"
#include "support/temp_dir.h"

namespace dravo {
namespace {

using testing::FixtureField;
using testing::FixtureTable;
using testing::TempDir;

// Repeats the message of verify_saved_header word for word, so the two must be changed together.
constexpr const char* kStructureMessage =
    "Изменены структурные метаданные QVD. Сохранение отменено, чтобы не повредить данные";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Shows which parts of the text are kept. Byte-order marks go only while they stand at the very
// start, so one after a space stays. Blanks before the root stay as well, while blanks after the
// closing tag are replaced by a single CR LF.
TEST(PrepareHeaderText, NormalisesOrRefusesTheEditedText) {
  const std::string root = "<QvdTableHeader><TableName>T</TableName></QvdTableHeader>";
  // The closing tag is one byte longer than the opening one, which is why the padding is the limit
  // less two opening tags and one: 16 + 16,777,183 + 17 = 16,777,216 bytes.
  const std::string limit_text = "<QvdTableHeader>" +
                                 std::string(kEditedHeaderLimit - 2 * std::string_view("<QvdTableHeader>").size() - 1, ' ') +
                                 "</QvdTableHeader>";
  ASSERT_EQ(limit_text.size(), kEditedHeaderLimit);
  struct Case {
    const char* what;
    std::string edited;
    std::string expected;  // the normalised text, or the message
    bool accepted;
  };
  const Case cases[] = {
      {"unchanged ending", root + "\r\n", root + "\r\n", true},
      {"no line end", root, root + "\r\n", true},
      {"declaration and leading blanks stay", " \r\n<?xml version=\"1.0\"?>\n" + root,
       " \r\n<?xml version=\"1.0\"?>\n" + root + "\r\n", true},
      {"two byte-order marks", std::string(kBom) + std::string(kBom) + root, root + "\r\n", true},
      {"a mark after the start stays", " " + std::string(kBom) + root, " " + std::string(kBom) + root + "\r\n", true},
      {"blank lines and Unicode spaces after the tag", root + "\r\n\r\n \t\xC2\xA0\xE3\x80\x80\n", root + "\r\n", true},
      {"an earlier closing tag in a comment",
       "<QvdTableHeader><!-- </QvdTableHeader> --></QvdTableHeader>",
       "<QvdTableHeader><!-- </QvdTableHeader> --></QvdTableHeader>\r\n", true},
      {"exactly the limit", limit_text, limit_text + "\r\n", true},
      {"one byte over the limit", limit_text + " ", "XML-заголовок превышает безопасный предел 16 МБ", false},
      {"a NUL byte", "<QvdTableHeader>" + std::string(1, '\0') + "</QvdTableHeader>",
       "XML-заголовок не может содержать нулевой байт", false},
      {"no closing tag", "<QvdTableHeader><TableName>T</TableName>",
       "В XML отсутствует закрывающий тег QvdTableHeader", false},
      {"closing tag in other case", "<QvdTableHeader></qvdtableheader>",
       "В XML отсутствует закрывающий тег QvdTableHeader", false},
      {"a comment after the tag", root + "\r\n<!-- note -->",
       "После QvdTableHeader обнаружено постороннее содержимое", false},
      {"the last closing tag inside a trailing comment", root + "<!-- </QvdTableHeader> -->",
       "После QvdTableHeader обнаружено постороннее содержимое", false},
      {"invalid UTF-8 after the tag", root + "\xFF", "После QvdTableHeader обнаружено постороннее содержимое",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = prepare_header_text(c.edited);
    if (c.accepted) {
      ASSERT_TRUE(r.has_value()) << r.error();
      // Compared as a plain condition, so a mismatch in the 16 MiB case does not print both texts.
      EXPECT_TRUE(*r == c.expected);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.expected);
    }
  }
}

TEST(QuoteFieldName, EscapesQuotesBackslashesAndNonPrintableCharacters) {
  // The case with an embedded NUL passes its length, 9, because a string built from the bare
  // literal would end at the NUL. The expected values are mostly raw strings, so their backslashes
  // read just as the message shows them.
  const std::pair<std::string, std::string> cases[] = {
      {"Amount", R"("Amount")"},
      {"Сумма €, 😀", R"("Сумма €, 😀")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {std::string("a\tb\rc\nd\0e", 9), R"("a\tb\rc\nd\0e")"},
      {"x\x7F\x1B", R"("x\u{7f}\u{1b}")"},
      {"zero\u200Bwidth no\u00A0break", R"("zero\u{200b}width no\u{a0}break")"},
      {"line\u2028private\U000F0000", R"("line\u{2028}private\u{f0000}")"},
      {"e\u0301", "\"e\u0301\""},  // a combining mark prints with its base
  };
  for (const auto& [name, quoted] : cases) EXPECT_EQ(quote_field_name(name), quoted);
}

// Two fields of four bits in one-byte records, symbol tables of 10 bytes each.
FixtureTable two_fields() {
  FixtureTable t;
  t.name = "Sales";
  t.record_size = 1;
  t.records = 4;
  // The two symbol tables take bytes 0 to 9 and 10 to 19 of the data, so the rows start at 20.
  t.offset = 20;
  // Four records of one byte each. With the 20 bytes before them they make up the 24 data bytes
  // that `verify` counts.
  t.length = 4;
  FixtureField amount;
  amount.name = "Amount";
  amount.bit_width = 4;
  amount.symbols = 3;
  amount.length = 10;
  // Copied so that the bit width of 4 and the table length of 10 carry over; the lines below set
  // what differs.
  FixtureField region = amount;
  region.name = "Region";
  // Amount takes bits 0 to 3 of the record, so this field takes bits 4 to 7.
  region.bit_offset = 4;
  region.bias = -2;
  region.symbols = 2;
  region.offset = 10;
  t.fields = {amount, region};
  return t;
}

// Copies only the numbers that the header comparison reads. Path and file identity stay unset, as
// verify_saved_header does not use them.
SaveSnapshot snapshot_of(const FixtureTable& t) {
  SaveSnapshot s;
  s.NoOfRecords = t.records;
  s.Offset = t.offset;
  s.Length = t.length;
  s.RecordByteSize = t.record_size;
  for (const FixtureField& f : t.fields) {
    // Filled by position, in the same order as same_structure builds its values.
    s.fields.push_back({f.offset, f.length, f.bit_offset, f.bit_width, f.bias, f.symbols});
  }
  return s;
}

// The normalised text of `t` checked as written with its 24 data bytes.
Result<QvdHeader> verify(const FixtureTable& t, int64_t size_change = 0) {
  const std::string text = testing::header_xml(t);
  // The file as written: the header text, its closing NUL and the data bytes.
  const uint64_t size = text.size() + 1 + 24;
  // The snapshot comes from the unedited table, not from `t`, so any number an edit changed shows
  // up as a difference. A negative `size_change` becomes a large unsigned value, and the sum wraps
  // round to the smaller size: -1 gives size - 1.
  return verify_saved_header(snapshot_of(two_fields()), text, size + static_cast<uint64_t>(size_change));
}

TEST(VerifySavedHeader, AcceptsEditsOfNamesAndDescriptionsOnly) {
  struct Case {
    const char* what;
    std::function<void(FixtureTable&)> edit;
    const char* message;  // nullptr: accepted
  };
  // The cases that expect the structure message must still pass the layout check, which runs
  // first. That is why some edits change two numbers together: 3 records go with a row block of 3
  // bytes, 2-byte records with a count of 2, and a symbol table moved to 11 is cut to 9 bytes so
  // that it still ends at 20. Where only the length becomes 5, the layout check answers instead,
  // as 4 records of one byte need 4.
  const Case cases[] = {
      {"unchanged", [](FixtureTable&) {}, nullptr},
      {"names, formats, tags and texts edited",
       [](FixtureTable& t) {
         t.name = "Продажи 2024";
         t.fields[0].name = "Сумма";
         t.fields[1].name = "amount";  // differs from the old name only by case
         t.fields[0].number_format = {"FIX", "2", "1", "# ##0,00", ",", " "};
         t.fields[1].tags = {"$text", "$key"};
         t.creator_doc = "C:\\Apps\\New.qvw";
         t.build_no.reset();
       },
       nullptr},
      {"BitWidth", [](FixtureTable& t) { t.fields[1].bit_width = 3; }, kStructureMessage},
      {"Bias", [](FixtureTable& t) { t.fields[1].bias = 0; }, kStructureMessage},
      {"NoOfSymbols", [](FixtureTable& t) { t.fields[0].symbols = 4; }, kStructureMessage},
      {"BitOffset", [](FixtureTable& t) { t.fields[0].bit_offset = 1; t.fields[0].bit_width = 3; }, kStructureMessage},
      {"symbol table Offset and Length",
       [](FixtureTable& t) { t.fields[1].offset = 11; t.fields[1].length = 9; }, kStructureMessage},
      {"fields swapped", [](FixtureTable& t) { std::swap(t.fields[0], t.fields[1]); }, kStructureMessage},
      {"a field removed", [](FixtureTable& t) { t.fields.pop_back(); }, kStructureMessage},
      {"NoOfRecords", [](FixtureTable& t) { t.records = 3; t.length = 3; }, kStructureMessage},
      {"row block Offset", [](FixtureTable& t) { t.offset = 19; }, kStructureMessage},
      {"RecordByteSize", [](FixtureTable& t) { t.record_size = 2; t.records = 2; }, kStructureMessage},
      {"layout no longer fits", [](FixtureTable& t) { t.length = 5; }, "Некорректная длина блока строк: 5 вместо 4"},
      {"blank table name", [](FixtureTable& t) { t.name = " \t\u3000"; }, "Имя таблицы не может быть пустым"},
      {"blank field name", [](FixtureTable& t) { t.fields[1].name = "\u00A0 "; }, "Имя поля не может быть пустым"},
      {"names equal once trimmed", [](FixtureTable& t) { t.fields[1].name = "\u3000Amount\u00A0"; },
       "Имя поля \"Amount\" встречается несколько раз"},
      {"a name with a quote repeated",
       [](FixtureTable& t) { t.fields[0].name = "Say \"x\""; t.fields[1].name = "\u2003Say \"x\""; },
       R"(Имя поля "Say \"x\"" встречается несколько раз)"},
      {"structure is checked before names",
       [](FixtureTable& t) { t.name = " "; t.fields[0].symbols = 9; }, kStructureMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so one edit never reaches the next.
    FixtureTable t = two_fields();
    c.edit(t);
    auto r = verify(t);
    if (c.message == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error();
      // The returned header carries the name as edited, so it is compared with the table after the
      // edit.
      EXPECT_EQ(r->TableName, t.name);
      ASSERT_EQ(r->fields.size(), 2u);
      EXPECT_EQ(r->fields[0].FieldName, t.fields[0].name);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

TEST(VerifySavedHeader, ChecksTheLayoutAgainstTheWrittenSizeAndReportsParserMessages) {
  // The rows end at data byte 24, so a file one byte shorter no longer holds them.
  auto shorter = verify(two_fields(), -1);
  ASSERT_FALSE(shorter.has_value());
  EXPECT_EQ(shorter.error(), "Блок строк выходит за границы QVD");

  // The mismatched end tag fails in the parser, before the written size of 1000 is looked at.
  auto broken = verify_saved_header(snapshot_of(two_fields()), "<QvdTableHeader><TableName>T</Table></QvdTableHeader>\r\n",
                                    1000);
  ASSERT_FALSE(broken.has_value());
  // The outer message and the parser's own are joined by a colon. Only the beginning is compared,
  // which leaves the parser's detailed reason open.
  EXPECT_TRUE(broken.error().starts_with("Новый XML-заголовок не прошёл проверку QVD: Некорректный XML-заголовок QVD: "))
      << broken.error();
}

TEST(CheckSourceUnchanged, ComparesSizeAndLastWriteTime) {
  TempDir dir;
  const Path path = dir.file("Sales.qvd");
  // The check only asks for the file's size and time and never reads it, so the content need not
  // be a usable QVD.
  testing::write_file(path, "<x/>", "data");
  auto info = os_file_system().stat(path);
  ASSERT_TRUE(info.has_value());
  SaveSnapshot s;
  s.path = path;
  // Taken from the file as it stands, so the untouched file must pass.
  s.identity = {info->size, info->modified};
  EXPECT_TRUE(check_source_unchanged(os_file_system(), s).has_value());

  // Here the snapshot is altered rather than the file. Each copy differs in one respect, so each
  // condition is tested alone.
  SaveSnapshot other_size = s;
  other_size.identity.file_size += 1;
  SaveSnapshot no_time = s;
  no_time.identity.modified.reset();
  SaveSnapshot missing = s;
  missing.path = dir.file("gone.qvd");
  for (const SaveSnapshot& changed : {other_size, no_time}) {
    EXPECT_EQ(check_source_unchanged(os_file_system(), changed).error(), kSourceChangedMessage);
  }
  // A file that cannot be examined gets its own message with the system's reason, not the one for
  // a changed file.
  EXPECT_EQ(check_source_unchanged(os_file_system(), missing).error(),
            "Не удалось проверить исходный QVD: No such file or directory (os error 2)");

  // Touched by another program: same size, another last-write time.
  const timespec times[2] = {{0, UTIME_OMIT}, {info->modified->seconds - 5, 123}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // The snapshot is the original one and the size still matches, so the time alone causes the
  // refusal.
  EXPECT_EQ(check_source_unchanged(os_file_system(), s).error(), kSourceChangedMessage);
}

}  // namespace
}  // namespace dravo
