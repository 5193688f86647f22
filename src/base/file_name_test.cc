/*
 * Pins the edge cases of extension matching and NUL detection.
 */
#include "base/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace dravo {
namespace {

TEST(FileName, ExtensionsIgnoreAsciiCaseOnly) {
  for (const char* name : {"a.qvd", "A.QVD", "b.Qvd", "x.y.qVd", "..qvd", "Данные.QVD"}) {
    EXPECT_TRUE(is_qvd_name(name)) << name;
  }
  // The literal is split before d because a hex escape would otherwise take it as another digit.
  for (const char* name : {".qvd", "c.qvd.bak", "d.qvdx", "e.qv", "qvd", "f.", "g.q\xC3\x9E" "d", "h.qvd "}) {
    EXPECT_FALSE(is_qvd_name(name)) << name;
  }
  EXPECT_TRUE(has_extension("Выгрузка.XLSX", "xlsx"));
  EXPECT_FALSE(has_extension("a.csv", "xlsx"));
}

TEST(FileName, NulInsidePathTexts) {
  // The explicit length of 15 keeps the text after the NUL.
  EXPECT_TRUE(has_nul(std::string("victim.txt\0.qvd", 15)));
  EXPECT_FALSE(has_nul("/data/a.qvd"));
}

}  // namespace
}  // namespace dravo
