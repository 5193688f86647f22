/*
 * Checks the events and failures of read_xml by running literal XML through a visitor that appends
 * each event to one log string, then comparing that log, or the failure message. The `read` helper
 * uses a new visitor for each call and drops its log when the reading fails, so the test that
 * needs the events before a failure drives the visitor itself. The last tests deal with cost:
 * entity expansion, nesting depth and peak memory.
 */
#include "qvd/xml_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

namespace dravo {
namespace {

// Writes every element the reader reports as "parent/name=[text]".
class Recorder final : public XmlVisitor {
 public:
  // Start tags are logged too, as "<name ", so the log also shows order: "<a>x<b>y</b> z </a>"
  // becomes "<a <b a/b=[y] /a=[z] ". The root has no parent, so its entry begins with the slash.
  std::string log;
  std::string fail_at;  // an element whose end fails the reading

  void start_element(std::string_view name) override { log.append("<").append(name).append(" "); }
  Status end_element(std::string_view name, std::string_view parent,
                     std::string_view text) override {
    // Tested before anything is appended, so the log keeps the start of the failing element but
    // not its end.
    if (name == fail_at) return fail("stopped at " + fail_at);
    log.append(parent).append("/").append(name).append("=[").append(text).append("] ");
    return {};
  }
};

// Folds both outcomes into one Result: the log on success, the reader's message unchanged on
// failure.
Result<std::string> read(std::string_view xml) {
  Recorder r;
  if (Status s = read_xml(xml, r); !s) return fail(s.error());
  return r.log;
}

// The value is the highest resident size the process has ever reached, which Linux gives in KiB.
// It never falls, so only the difference between two calls says anything about the work between
// them.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// `log` is the expected event log in the test of accepted texts and the expected failure message
// in the test of refused ones.
struct ReadCase {
  const char* name;
  std::string xml;
  std::string log;
};

// In the first case the comment splits the text into two runs. The first trims to "x & y\n z", its
// inner CR LF read as LF as XML requires, and the second to "w"; they join with no space between,
// giving "zw". In the CDATA case only the runs around the section are trimmed, so " y\t" keeps its
// space and tab.
TEST(XmlReader, GathersTextAsTheHeaderRulesSay) {
  const ReadCase cases[] = {
      {"runs are trimmed one by one", "<a> x &amp; y\r\n z <!--c--> w </a>", "<a /a=[x & y\n zw] "},
      {"CDATA stays untrimmed", "<a> x <![CDATA[ y\t]]> z </a>", "<a /a=[x y\tz] "},
      {"text after the last child only", "<a>x<b>y</b> z </a>", "<a <b a/b=[y] /a=[z] "},
      {"empty-element tags are not reported", "<a>x<b/>y<c x='1' /></a>", "<a /a=[xy] "},
      {"start and end tag with nothing between", "<a><b></b><c>  \n </c></a>",
       "<a <b a/b=[] <c a/c=[] /a=[] "},
      {"references resolved", "<a>&#65;&#x42;&lt;&gt;&amp;&apos;&quot;&#x42F;</a>",
       "<a /a=[AB<>&'\"Я] "},
      {"byte-order mark and declared encoding ignored",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Я</a>", "<a /a=[Я] "},
      {"prefix is part of the name", "<q:a xmlns:q='urn:x'><Q:b>t</Q:b></q:a>",
       "<q:a <Q:b q:a/Q:b=[t] /q:a=[] "},
      {"declarations, instructions and comments skipped",
       "<!DOCTYPE a [<!ELEMENT a ANY>]><?pi x?><a><?pi y?>t<!-- c --></a>\r\n<!-- end -->",
       "<a /a=[t] "},
      {"no element at all", "<?xml version=\"1.0\"?>\r\n<!-- nothing -->\r\n", ""},
      {"empty text", "", ""},
      {"trailing bytes after the root", "<a>t</a>\r\n junk <b>", "<a /a=[t] "},
      // A text cut short: what closed is reported, the open elements are not.
      {"ends with elements open", "<a><b>x</b><c>y", "<a <b a/b=[x] <c "},
      {"ends inside a tag", "<a><b>x</b></", "<a <b a/b=[x] "},
      {"ends inside a start tag", "<a><b>x</b><c x='", "<a <b a/b=[x] "},
      {"ends inside CDATA", "<a><b>x</b><![CDATA[y", "<a <b a/b=[x] "},
  };
  for (const ReadCase& c : cases) {
    // Names the case in a failure's output, since every case shares the same assertion lines.
    SCOPED_TRACE(c.name);
    auto log = read(c.xml);
    ASSERT_TRUE(log.has_value()) << log.error();
    EXPECT_EQ(*log, c.log);
  }
}

// Columns count from 1. A well-formed reference that is refused is located at its ampersand: in
// "<a>x&foo;</a>" that is column 5. A malformed one is located where the syntax breaks: in
// "<a>&amp</a>" that is the "<" at column 8. A mismatched end tag is located at its name, not at
// its "</".
TEST(XmlReader, MapsEachFailureToItsMessage) {
  const std::string syntax = "Некорректный XML-заголовок QVD: ";
  const std::string text = "Некорректный текст XML-заголовка: ";
  const ReadCase cases[] = {
      {"mismatched end tag", "<a><b></c></a>", syntax + "закрывающий тег не соответствует открытому (строка 1, столбец 9)"},
      {"line and column on a later line", "<a>\n <b>&#1;</b></a>", text + "ссылка на недопустимый номер знака (строка 2, столбец 5)"},
      {"not XML", "hello", syntax + "синтаксическая ошибка (строка 1, столбец 1)"},
      {"invalid UTF-8 in text", "<a>\xFF</a>", syntax + "недопустимый знак или разметка (строка 1, столбец 4)"},
      {"control character in CDATA", "<a><![CDATA[\x01]]></a>",
       syntax + "недопустимый знак или разметка (строка 1, столбец 13)"},
      {"undefined entity", "<a>x&foo;</a>", text + "неизвестная сущность (строка 1, столбец 5)"},
      {"character reference to nothing", "<a>&#0;</a>",
       text + "ссылка на недопустимый номер знака (строка 1, столбец 4)"},
      {"character reference out of range", "<a>&#x110000;</a>",
       text + "ссылка на недопустимый номер знака (строка 1, столбец 4)"},
      {"malformed character reference", "<a>&#xZZ;</a>",
       text + "недопустимый знак или разметка (строка 1, столбец 7)"},
      {"bare ampersand", "<a>a & b</a>", text + "недопустимый знак или разметка (строка 1, столбец 7)"},
      {"reference without semicolon", "<a>&amp</a>", text + "недопустимый знак или разметка (строка 1, столбец 8)"},
      {"declared entity is not expanded", "<!DOCTYPE a [<!ENTITY e \"zz\">]><a>x&e;y</a>",
       text + "неизвестная сущность (строка 1, столбец 36)"},
      {"external entity is not expanded",
       "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
       text + "неизвестная сущность (строка 1, столбец 58)"},
      {"undefined entity with an external DTD", "<!DOCTYPE a SYSTEM \"x.dtd\"><a>&u;</a>",
       text + "неизвестная сущность (строка 1, столбец 31)"},
      {"invalid UTF-8 in CDATA", "<a><![CDATA[ok \xC3(]]></a>", "CDATA в заголовке QVD не является UTF-8"},
      {"truncated UTF-8 ending CDATA", "<a><![CDATA[ok \xE2\x82", "CDATA в заголовке QVD не является UTF-8"},
      {"invalid UTF-8 after CDATA", "<a><![CDATA[ok]]>\xFF</a>",
       syntax + "недопустимый знак или разметка (строка 1, столбец 18)"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = read(c.xml);
    ASSERT_FALSE(log.has_value()) << *log;
    EXPECT_EQ(log.error(), c.log);
  }
}

// The text ends in a mismatched tag, so a reader that went on after the failure would return a
// syntax error instead and would have logged "c" as well.
TEST(XmlReader, VisitorFailureStopsTheReading) {
  Recorder r;
  r.fail_at = "b";
  Status s = read_xml("<a><b>1</b><c>2</c></x>", r);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "stopped at b");  // unchanged, and before the later syntax error
  EXPECT_EQ(r.log, "<a <b ");
}

TEST(XmlReader, EntityExpansionCostsNothing) {
  std::string dtd = "<!DOCTYPE a [<!ENTITY l0 \"lollollollollollollollollollol\">";
  // Each level refers ten times to the level below, so a full expansion of l9 would hold 10^9
  // copies of l0 although the declarations stay short.
  for (int i = 1; i <= 9; ++i) {
    dtd += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  dtd += "]>";
  // In text the reference is refused without expansion; in an attribute
  // the library's own amplification limit stops it.
  auto in_text = read(dtd + "<a>&l9;</a>");
  ASSERT_FALSE(in_text.has_value());
  // Only the start of the message is compared: the position that follows depends on the length of
  // the generated declarations.
  EXPECT_TRUE(in_text.error().starts_with("Некорректный текст XML-заголовка: неизвестная сущность"))
      << in_text.error();
  auto in_attribute = read(dtd + "<a x=\"&l9;\"/>");
  ASSERT_FALSE(in_attribute.has_value());
  EXPECT_TRUE(in_attribute.error().starts_with("Некорректный XML-заголовок QVD: подстановка сущностей превысила"))
      << in_attribute.error();
}

// Gives `depth` start tags and then as many end tags, all on one line: nested(2) is
// "<a><a></a></a>".
std::string nested(size_t depth) {
  std::string x;
  for (size_t i = 0; i < depth; ++i) x += "<a>";
  for (size_t i = 0; i < depth; ++i) x += "</a>";
  return x;
}

TEST(XmlReader, NestingIsBounded) {
  EXPECT_TRUE(read(nested(kMaxXmlDepth)).has_value());
  // The first tag over the limit is number 10001. Each tag before it takes three columns, so it
  // starts at 3 * 10000 + 1 = 30001, the column the message names.
  auto deeper = read(nested(kMaxXmlDepth + 1));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error(),
            "Некорректный XML-заголовок QVD: элементы вложены глубже 10000 уровней (строка 1, столбец 30001)");

  // 16 MiB of open tags: the reading stops early instead of holding millions
  // of open elements.
  std::string hostile;
  for (size_t i = 0; i < 16 * 1024 * 1024 / 3; ++i) hostile += "<a>";
  // Measured after the text is built, so its own 16 MiB is already in the baseline and the
  // difference covers the reading alone.
  const long before = peak_rss_kib();
  auto result = read(hostile);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().find("вложены глубже") != std::string::npos) << result.error();
  // The bound is 64 MiB, while holding all 5,592,405 open elements at about 150 bytes each would
  // take over 800 MB.
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024);
}

}  // namespace
}  // namespace dravo
