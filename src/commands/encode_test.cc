/*
 * Compares the complete JSON text of sample records with literals, so a changed member name, order
 * or rule for absent data makes a test fail. Records are filled only in part where defaults are
 * meant to show. Several samples are written again after setting or clearing an optional member,
 * which shows both forms side by side.
 */
#include "commands/encode.h"

#include <gtest/gtest.h>

namespace dravo {
namespace {

// Members not set here, such as the field's index and offset, must come out as 0 or "" and not
// vanish. Only the two absent texts, createUtcTime and buildNo, become null.
TEST(Encode, SummaryWritesEveryMemberInOrderWithNullsForAbsentTexts) {
  QvdSummary s;
  s.path = "/d/a.qvd";
  s.file_name = "a.qvd";
  s.table_name = "T";
  // The text holds a single backslash; the writer has to escape it, so the raw literal below shows
  // two.
  s.creator_doc = "C:\\app.qvw";
  s.file_size = 100;
  s.header_size = 40;
  s.record_byte_size = 2;
  s.row_count = 3;
  s.row_block_offset = 10;
  s.row_block_length = 6;
  s.field_count = 1;
  FieldSummary f;
  f.name = "F";
  f.bit_width = 8;
  f.bias = -2;
  f.symbol_count = 4;
  f.number_format.type = "UNKNOWN";
  f.tags = {"$numeric", "$integer"};
  s.fields.push_back(f);
  s.raw_header = "<x/>";
  EXPECT_EQ(to_json(s),
            R"({"path":"/d/a.qvd","fileName":"a.qvd","tableName":"T","creatorDoc":"C:\\app.qvw",)"
            R"("createUtcTime":null,"buildNo":null,"fileSize":100,"headerSize":40,"recordByteSize":2,)"
            R"("rowCount":3,"rowBlockOffset":10,"rowBlockLength":6,"fieldCount":1,"fields":[)"
            R"({"index":0,"name":"F","bitOffset":0,"bitWidth":8,"bias":-2,"symbolCount":4,"offset":0,"length":0,)"
            R"("numberFormat":{"type":"UNKNOWN","nDec":"","useThou":"","fmt":"","dec":"","thou":""},)"
            R"("tags":["$numeric","$integer"]}],"rawHeader":"<x/>"})");
}

TEST(Encode, LeftOutMembersAreNotWritten) {
  RowsPage page{.offset = 0, .limit = 250, .total = 2, .field_indices = std::vector<uint64_t>{0, 4}, .rows = {}};
  // The initializers go kind, display, number, stored text. The four cells cover no extras, both
  // extras, and a number alone.
  page.rows.push_back({CellValue{CellKind::kNull, "", std::nullopt, std::nullopt},
                       CellValue{CellKind::kNumber, "1899-12-31 12:00", 1.5, "1.5"}});
  page.rows.push_back({CellValue{CellKind::kText, "inf", std::nullopt, std::nullopt},
                       CellValue{CellKind::kDual, "A", 1.0, std::nullopt}});
  // The dual cell's 1.0 is written as 1: a whole number carries no fraction part in the output.
  EXPECT_EQ(to_json(page),
            R"({"offset":0,"limit":250,"total":2,"fieldIndices":[0,4],"rows":[[{"kind":"null","display":""},)"
            R"({"kind":"number","display":"1899-12-31 12:00","numeric":1.5,"stored":"1.5"}],[{"kind":"text","display":"inf"},)"
            R"({"kind":"dual","display":"A","numeric":1}]]})");
  // Packed, each cell is an array: kind code, display, then its number
  // and stored text as far as it has them.
  page.rows.push_back({CellValue{CellKind::kInteger, "7", 7.0, std::nullopt},
                       CellValue{CellKind::kNumber, "NaN", std::nullopt, "NaN"}});
  // The same page in packed form, now with a third row. Its last cell has stored text but no
  // number and so needs the null, while [1,"7",7] simply ends after its number.
  EXPECT_EQ(to_json(PackedRowsPage{page}),
            R"({"offset":0,"limit":250,"total":2,"fieldIndices":[0,4],"rows":[[[0,""],[2,"1899-12-31 12:00",1.5,"1.5"]],)"
            R"([[3,"inf"],[4,"A",1]],[[1,"7",7],[2,"NaN",null,"NaN"]]]})");
  // With the index list reset, the member goes away in both forms, while the empty rows stay as
  // []. With no cells left, the two forms give the same text.
  page.field_indices.reset();
  page.rows.clear();
  EXPECT_EQ(to_json(page), R"({"offset":0,"limit":250,"total":2,"rows":[]})");
  EXPECT_EQ(to_json(PackedRowsPage{page}), R"({"offset":0,"limit":250,"total":2,"rows":[]})");

  QueryStatus full{.total = 5, .source_total = 5, .filtered = false, .load_mode = "full", .lead_field_index = {}};
  EXPECT_EQ(to_json(full), R"({"total":5,"sourceTotal":5,"filtered":false,"loadMode":"full"})");
  // Only the presence of the lead field differs between the two checks, so the member has to
  // appear at the end and nothing else may change.
  full.lead_field_index = 3;
  EXPECT_EQ(to_json(full), R"({"total":5,"sourceTotal":5,"filtered":false,"loadMode":"full","leadFieldIndex":3})");
}

TEST(Encode, CatalogRecords) {
  CatalogResult r;
  r.root_path = "/r";
  r.root_name = "r";
  // The root itself is listed as a folder, and its empty relative path is written as "" and not
  // left out.
  r.folders.push_back({"/r", "", "r"});
  CatalogEntry e;
  e.path = "/r/a.qvd";
  e.file_name = "a.qvd";
  e.relative_path = "a.qvd";
  e.folder = "r";
  // A build number is text even when it is all digits, so it is expected in quotes, next to two
  // absent texts written as null.
  e.build_no = "50699";
  e.field_names = {"x"};
  r.qvds.push_back(e);
  r.issues.push_back({"/r/b.qvd", "m"});
  EXPECT_EQ(to_json(r),
            R"({"rootPath":"/r","rootName":"r","folders":[{"path":"/r","relativePath":"","name":"r"}],)"
            R"("qvds":[{"path":"/r/a.qvd","fileName":"a.qvd","relativePath":"a.qvd","folder":"r","tableName":"",)"
            R"("creatorDoc":null,"createUtcTime":null,"buildNo":"50699","fileSize":0,"headerSize":0,"rowCount":0,)"
            R"("fieldCount":0,"fieldNames":["x"]}],"issues":[{"path":"/r/b.qvd","message":"m"}]})");

  // The four counters have different values, so two members swapped in the writer would show up.
  ScanProgress p{"id", "/r", "reading", 1, 2, 3, 4, "/r/x"};
  EXPECT_EQ(to_json(p), R"({"scanId":"id","rootPath":"/r","stage":"reading","discoveredQvds":1,)"
                        R"("processedQvds":2,"foldersScanned":3,"issueCount":4,"currentDirectory":"/r/x"})");

  // The option starts without a count and gets one afterwards; the key count must be missing first
  // and then follow the label.
  FieldValuesPage values{{{"text:a", "a", std::nullopt}}, true};
  EXPECT_EQ(to_json(values), R"({"values":[{"key":"text:a","label":"a"}],"hasMore":true})");
  values.values[0].count = 7;
  EXPECT_EQ(to_json(values), R"({"values":[{"key":"text:a","label":"a","count":7}],"hasMore":true})");

  // The values stand for field index, rows, nulls and distinct values in that order. The numeric
  // part is absent and the text length present, so the output goes from topValues straight to
  // textLength.
  FieldProfile profile{2, 10, 1, 2, {{"int:5", "5", 6}}, std::nullopt, TextLengthProfile{1, 3, 1.5}};
  EXPECT_EQ(to_json(profile), R"({"fieldIndex":2,"rows":10,"nullCount":1,"distinctCount":2,)"
                              R"("topValues":[{"key":"int:5","label":"5","count":6}],"textLength":{"min":1,"max":3,"mean":1.5}})");
  // Now the other way round: clearing the text length and setting the numeric part shows that
  // neither depends on the other.
  profile.text_length.reset();
  profile.numeric = NumericProfile{9, -1, 4, 2.5, 0, 2, 3, {{-1, 4, 9, std::nullopt}}, std::nullopt};
  EXPECT_EQ(to_json(profile), R"({"fieldIndex":2,"rows":10,"nullCount":1,"distinctCount":2,)"
                              R"("topValues":[{"key":"int:5","label":"5","count":6}],"numeric":{"count":9,"min":-1,"max":4,)"
                              R"("mean":2.5,"p25":0,"p50":2,"p75":3,"histogram":[{"from":-1,"to":4,"count":9}]}})");
  // A date field's figures carry their texts after the numbers.
  profile.numeric->labels = NumericLabels{"a", "b", "c", "d", "e", "f"};
  // The bin has its own labels, separate from those of the whole profile, and they are written
  // inside the bin. The six letters differ so that a label under the wrong name is noticed.
  profile.numeric->histogram[0].labels = RangeLabels{"a", "b"};
  EXPECT_EQ(to_json(profile), R"({"fieldIndex":2,"rows":10,"nullCount":1,"distinctCount":2,)"
                              R"("topValues":[{"key":"int:5","label":"5","count":6}],"numeric":{"count":9,"min":-1,"max":4,)"
                              R"("mean":2.5,"p25":0,"p50":2,"p75":3,)"
                              R"("histogram":[{"from":-1,"to":4,"count":9,"labels":{"from":"a","to":"b"}}],)"
                              R"("labels":{"min":"a","max":"b","mean":"c","p25":"d","p50":"e","p75":"f"}}})");
}

}  // namespace
}  // namespace dravo
