#include "query/page_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace dravo {
namespace {

// The texts of every cell, row after row.
std::vector<std::string> texts(const PageRows& rows) {
  std::vector<std::string> out;
  for (PageRows::Row row : rows) {
    for (const PageCell& cell : row) {
      out.emplace_back(std::string(cell.display) + "|" + std::string(cell.stored.value_or("-")));
    }
  }
  return out;
}

// Enough long texts to fill several blocks, so that views into every
// block are checked after the page moves, is copied or is given away.
PageRows filled() {
  PageRows rows;
  rows.reset(2, 3000);
  std::span<PageCell> cells = rows.cells();
  for (size_t i = 0; i < cells.size(); ++i) {
    const std::string text = "value " + std::to_string(i) + std::string(i % 97, 'x');
    auto stored = i % 3 == 0 ? std::optional<std::string>("s" + std::to_string(i)) : std::nullopt;
    rows.set(cells[i], CellValue(CellKind::kText, text, std::nullopt, std::move(stored)));
  }
  return rows;
}

TEST(PageRows, TextsOutliveMovesAndCopiesOfThePage) {
  const std::vector<std::string> want = texts(filled());
  ASSERT_EQ(want.size(), 6000u);
  EXPECT_EQ(want[3], "value 3xxx|s3");
  EXPECT_EQ(want[4], "value 4xxxx|-");

  PageRows moved(filled());
  PageRows assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(texts(assigned), want);

  std::optional<PageRows> source(filled());
  PageRows copy(*source);
  PageRows copy_assigned;
  copy_assigned = *source;
  source.reset();  // the copies' texts are their own
  EXPECT_EQ(texts(copy), want);
  EXPECT_EQ(texts(copy_assigned), want);

  // A page moved from takes new rows without touching the moved texts.
  moved.reset(1, 1);
  moved.set(moved.cells()[0], CellValue(CellKind::kText, std::string(5000, 'y'), std::nullopt, std::nullopt));
  EXPECT_EQ(texts(assigned), want);
}

// Each length is kept whole, whichever way it is copied, and next to the
// texts kept before it without touching them.
TEST(PageRows, KeepsTextsOfEveryLength) {
  PageRows rows;
  std::string all;
  std::vector<std::string_view> kept;
  for (size_t n = 0; n <= 70; ++n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + (n + i) % 26);
    kept.push_back(rows.keep(text));
    all += text;
  }
  std::string again;
  for (size_t n = 0; n < kept.size(); ++n) {
    EXPECT_EQ(kept[n].size(), n);
    again += kept[n];
  }
  EXPECT_EQ(again, all);
}

TEST(PageRows, RowsGivenWholeTakeTheFirstRowsWidth) {
  PageRows rows;
  rows.push_back({CellValue(CellKind::kInteger, "1", 1.0, std::nullopt), CellValue()});
  rows.push_back({CellValue(CellKind::kText, "a", std::nullopt, std::nullopt)});
  rows.push_back({CellValue(), CellValue(), CellValue(CellKind::kText, "cut", std::nullopt, std::nullopt)});
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(rows.width(), 2u);
  EXPECT_EQ(rows[0][0].numeric, 1.0);
  EXPECT_EQ(rows[1][0].display, "a");
  EXPECT_EQ(rows[1][1].kind, CellKind::kNull);
  EXPECT_EQ(texts(rows), (std::vector<std::string>{"1|-", "|-", "a|-", "|-", "|-", "|-"}));
  rows.clear();
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(rows.begin(), rows.end());
}

}  // namespace
}  // namespace dravo
