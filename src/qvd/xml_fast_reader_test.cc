// The plain reading of headers held against the library's reading: wherever
// the plain one takes a text, the visitor must hear the same from both and
// the reading must end alike; where it declines part way, what it told the
// visitor must be how the library's reading begins, and read_xml must end
// as the library does.

#include "qvd/xml_fast_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace dravo {
namespace {

namespace fs = std::filesystem;

// Writes every call as "<name " or "parent/name=[text] ", one by one and
// all together.
class Recorder final : public XmlVisitor {
 public:
  // An empty fail_at stops nothing, since no XML element has an empty name. The recorder keeps
  // only the view, so the characters behind it must outlive the recorder.
  explicit Recorder(std::string_view fail_at) : fail_at_(fail_at) {}
  std::vector<std::string> calls;
  std::string log;

  // A start call has no way to fail, so a stop can come from the visitor only at an end tag.
  // Reading <a><b>x</b></a> to its end logs "<a <b a/b=[x] /a=[] ": the root has an empty parent,
  // and its text is empty because the child dropped it.
  void start_element(std::string_view name) override { heard("<" + std::string(name) + " "); }
  Status end_element(std::string_view name, std::string_view parent, std::string_view text) override {
    // The test comes before the recording, so a refused call leaves no entry. With fail_at "b",
    // the same text logs just "<a <b " and the failure carries the rest.
    if (name == fail_at_) return fail("stopped at " + std::string(name));
    heard(std::string(parent) + "/" + std::string(name) + "=[" + std::string(text) + "] ");
    return {};
  }

 private:
  void heard(std::string call) {
    // The log must take its copy first, because the next line moves the string away.
    log += call;
    calls.push_back(std::move(call));
  }
  std::string_view fail_at_;
};

// The calls, then "ok" or the failure.
std::string outcome(const Recorder& r, const Status& s) { return r.log + "-> " + (s ? "ok" : s.error()); }

// Result of one comparison. The two members are independent: a text may be declined and still
// agree, which is the expected end for everything outside the subset.
struct Compared {
  bool taken;  // the plain reading read the text itself
  ::testing::AssertionResult same;
};

// Whether the plain reading took the text, and whether the visitor heard
// the same as from the library's reading: all of it when taken, else the
// library's first calls, the rest coming from the library within read_xml.
Compared compare(std::string_view xml, std::string_view fail_at = {}) {
  Recorder fast(fail_at);
  size_t heard = 0;
  std::optional<Status> handled = read_xml_fast(xml, fast, heard);
  Recorder expat(fail_at);
  // The order in which the two arguments are evaluated does not matter: outcome takes the recorder
  // by reference and reads its log in its own body, after the library's reading has returned.
  const std::string want = outcome(expat, read_xml_expat(xml, expat));
  auto differ = [&](const std::string& got) {
    return ::testing::AssertionFailure() << "plain: " << got << "\nexpat: " << want;
  };
  // Having a value means that the plain reading finished by itself, either with success or with
  // the visitor's own failure; the outcome string tells these two apart.
  if (handled) {
    const std::string got = outcome(fast, *handled);
    return {true, got == want ? ::testing::AssertionSuccess() : differ(got)};
  }
  // The size checks must stand before std::equal, which takes its length from the plain calls
  // alone and would run past the end of the library's calls if those were fewer. The first check
  // also holds the reported count to the calls really made, since read_xml skips exactly that
  // many.
  if (heard != fast.calls.size() || fast.calls.size() > expat.calls.size() ||
      !std::equal(fast.calls.begin(), fast.calls.end(), expat.calls.begin())) {
    return {false, differ("declined after " + std::to_string(heard) + " calls: " + fast.log)};
  }
  // A fresh recorder is needed because read_xml starts again from the first byte. Its log must
  // equal the library's whole log, so a call lost or repeated where the second reading takes over
  // shows up here.
  Recorder whole(fail_at);
  const Status read = read_xml(xml, whole);
  const std::string got = outcome(whole, read);
  return {false, got == want ? ::testing::AssertionSuccess() : differ(got)};
}

// Builds depth elements one inside the other, each the only child of its parent: 2 gives
// <a><a></a></a>, and 0 gives an empty text.
std::string nested(size_t depth) {
  std::string x;
  for (size_t i = 0; i < depth; ++i) x += "<a>";
  for (size_t i = 0; i < depth; ++i) x += "</a>";
  return x;
}

// One row of the table. The text is a std::string so that it can hold a zero byte, as the "NUL"
// row does by giving its length, 9, explicitly. The handled flag is the expected answer for a
// visitor that does not fail.
struct Case {
  const char* name;
  std::string xml;
  bool handled;
};

TEST(XmlFastReader, TakesPlainHeadersAndDeclinesTheRest) {
  const Case cases[] = {
      // Taken.
      {"header as written", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<T>\r\n  <N>5</N>\r\n"
                            "  <F>\r\n    <b>a &amp; b</b>\r\n  </F>\r\n</T>\r\n", true},
      {"declaration with single quotes, spaces, tabs and line ends",
       "<?xml\tversion = '1.0'\r\n encoding='utf-8'  standalone = 'no' \n?><a>x</a>", true},
      {"declaration with the version alone", "<?xml version='1.0'?><a>x</a>", true},
      {"declared encoding is a name only", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xD0\xAF</a>", true},
      {"unknown encoding name", "<?xml version='1.0' encoding='x-Some_1.2'?><a>x</a>", true},
      {"no declaration, space before the root", " \r\n\t<a>x</a>", true},
      {"CR LF, lone CR and CR CR LF become LF", "<a>x\r\ny\rz\r\r\nw</a>", true},
      {"CR by reference stays CR, trimmed at the edges", "<a>&#13;x&#13;y&#xD;</a>", true},
      {"predefined entities", "<a>&lt;&gt;&amp;&apos;&quot;</a>", true},
      {"character references", "<a>&#65;&#x42;&#0000067;&#x0044;&#xaBcD;&#x7F;&#x80;&#x10FFFF;&#9;&#10;z</a>", true},
      {"references to space trimmed with the run", "<a>&#32; x &#x20;\t</a>", true},
      {"multibyte text", "<a>\xD0\xAF \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD \xEF\xB7\x90 \xF4\x8F\xBF\xBF \xC2\x80 \x7F</a>",
       true},
      {"bare > and ] in text", "<a>x > y ]> ]] ]x]</a>", true},
      {"empty root", "<a/>", true},
      {"empty root with space and trailing space", "<a \r\n/> \r\n\t", true},
      {"empty elements end runs", "<a>x <b/> y<c /> z </a>", true},
      {"child start drops the parent's text", "<a>x<b>y</b> z <c>w</c></a>", true},
      {"space inside tags", "<a\r\n\t>x</a \n>", true},
      {"names", "<_a.b-c9><Z_>v</Z_></_a.b-c9>", true},
      {"nothing between tags", "<a><b></b><c> \r\n </c></a>", true},
      {"deepest nesting", nested(kMaxXmlDepth), true},
      // Declined: outside the subset.
      {"byte-order mark", "\xEF\xBB\xBF<a>x</a>", false},
      {"comment", "<a>x<!-- c --></a>", false},
      {"processing instruction", "<a><?pi x?></a>", false},
      {"document type", "<!DOCTYPE a><a/>", false},
      {"CDATA", "<a><![CDATA[x]]></a>", false},
      {"attribute", "<a x='1'>y</a>", false},
      {"prefixed name", "<q:a>x</q:a>", false},
      {"non-ASCII name", "<\xD0\xAF>x</\xD0\xAF>", false},
      {"version other than 1.0", "<?xml version='1.1'?><a/>", false},
      {"declaration without space between", "<?xml version='1.0'encoding='UTF-8'?><a/>", false},
      {"declaration out of order", "<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>", false},
      {"standalone in capitals", "<?xml version='1.0' standalone='Yes'?><a/>", false},
      {"encoding name starting with a digit", "<?xml version='1.0' encoding='8bit'?><a/>", false},
      {"mixed quotes", "<?xml version='1.0\"?><a/>", false},
      {"declaration after space", " <?xml version='1.0'?><a/>", false},
      {"declaration only", "<?xml version='1.0'?>\r\n", false},
      // Declined: errors, left to the library's messages.
      {"]]> in text", "<a>x]]>y</a>", false},
      {"control character", "<a>x\x01y</a>", false},
      {"vertical tab", "<a>\x0B</a>", false},
      {"NUL", std::string("<a>x\0</a>", 9), false},
      {"U+FFFE", "<a>\xEF\xBF\xBE</a>", false},
      {"U+FFFF", "<a>\xEF\xBF\xBF</a>", false},
      {"surrogate", "<a>\xED\xA0\x80</a>", false},
      {"overlong", "<a>\xC0\xAF \xE0\x80\xAF</a>", false},
      {"beyond U+10FFFF", "<a>\xF4\x90\x80\x80</a>", false},
      {"stray continuation byte", "<a>\x80</a>", false},
      {"cut sequence", "<a>\xE2\x82</a>", false},
      {"reference to NUL", "<a>&#0;</a>", false},
      {"reference to a control character", "<a>&#x1F;</a>", false},
      {"reference to a surrogate", "<a>&#xD800;</a>", false},
      {"reference to U+FFFE", "<a>&#xFFFE;</a>", false},
      {"reference beyond U+10FFFF", "<a>&#x110000;</a>", false},
      {"huge reference", "<a>&#99999999999999999999;</a>", false},
      {"reference without digits", "<a>&#x;&#;</a>", false},
      {"capital X", "<a>&#X41;</a>", false},
      {"entity in capitals", "<a>&AMP;</a>", false},
      {"unknown entity", "<a>&foo;</a>", false},
      {"reference without semicolon", "<a>&amp</a>", false},
      {"bare ampersand", "<a>a & b</a>", false},
      {"mismatched end tag", "<a><b></c></a>", false},
      {"space inside the empty-element end", "<a / >", false},
      {"space before a name", "< a></a>", false},
      {"junk after the root", "<a>t</a>\r\n junk", false},
      {"second root", "<a/><b/>", false},
      {"empty text", "", false},
      {"only space", " \r\n", false},
      {"ends with elements open", "<a><b>x</b><c>y", false},
      {"ends inside a tag", "<a><b>x</b></", false},
      {"nesting too deep", nested(kMaxXmlDepth + 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second round stops at the end of b, if the text has one. For "<a><b>x</b><c>y" the plain
    // reading then ends with the visitor's failure before it meets the cut, so the text counts as
    // taken although its row says false. The two readings must agree in both rounds.
    for (std::string_view fail_at : {"", "b"}) {
      Compared r = compare(c.xml, fail_at);
      // A visitor that stops the reading may stop it before it declines.
      if (fail_at.empty()) {
        EXPECT_EQ(r.taken, c.handled);
      }
      EXPECT_TRUE(r.same);
    }
  }
}

// Small headers from a grammar of what the subset holds, with an
// occasional construct outside it.
class HeaderGrammar {
 public:
  // The standard fixes the numbers that mt19937 yields for a seed, and below() reduces them with a
  // plain remainder, so one seed gives the same sequence of texts on each run.
  explicit HeaderGrammar(uint32_t seed) : rng_(seed) {}

  std::string header() {
    static const char* const kDeclarations[] = {
        "", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", "<?xml version='1.0'?>",
        "<?xml version = \"1.0\"\tencoding='latin1' ?>", "<?xml version=\"1.0\" standalone='no'?>"};
    static const char* const kStrays[] = {"\xEF\xBB\xBF<?xml version=\"1.0\"?>", "<!-- a comment -->"};
    // About one text in twenty opens with a stray, which the plain reading declines before the
    // root. The others open with a declaration from the subset or with none.
    std::string x = below(20) == 0 ? pick(kStrays) : pick(kDeclarations);
    x += space();
    element(x, 0);
    x += space();
    return x;
  }

  // Gives a number from 0 to n - 1; n must not be zero.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  std::mt19937& rng() { return rng_; }

 private:
  // The length comes from the array's type, so the index stays in range when a table grows.
  // Entries are equally likely, and repeating one in a table raises its share.
  template <size_t N>
  const char* pick(const char* const (&choices)[N]) {
    return choices[below(N)];
  }

  std::string space() {
    static const char* const kSpaces[] = {"", "", "\r\n", "\r\n  ", "\n", " ", "\t", "\r"};
    return pick(kSpaces);
  }

  void element(std::string& x, int depth) {
    static const char* const kNames[] = {"a", "b", "QvdFieldHeader", "x.y-z", "_9", "Tags"};
    // Six of the nine entries are empty, so two tags in three carry no space before their end.
    static const char* const kInTag[] = {"", "", "", "", "", "", " ", "\r\n", " \t"};
    const std::string name = pick(kNames);
    if (below(6) == 0) {
      x += "<" + name + pick(kInTag) + "/>";
      return;
    }
    x += "<" + name + (below(50) == 0 ? " x='1'" : pick(kInTag)) + ">";
    // Gives 0 to 4 parts down to depth 2 and at most one below that, which keeps the texts small.
    const uint32_t parts = below(depth < 3 ? 5 : 2);
    for (uint32_t i = 0; i < parts; ++i) {
      // The depth test ends the recursion: with the root at depth 0, elements at depth 4 get text
      // and no children. Text parts that follow one another join into a single run.
      if (below(3) == 0 && depth < 4) {
        x += space();
        element(x, depth + 1);
        x += space();
      } else {
        text(x);
      }
    }
    // The name drawn for the start tag is used again, so tags match until a mutation breaks them.
    x += "</" + name + (below(8) == 0 ? " " : "") + ">";
  }

  void text(std::string& x) {
    // Pieces also matter by what they form when joined: "]]" followed by ">" makes the sequence
    // that text may not contain, and "\r" followed by "\n" becomes one line end instead of two.
    static const char* const kPieces[] = {
        "word", "5", " ", "  ", "\t", "\r\n", "\r", "\n", "&amp;", "&lt;", "&gt;", "&apos;", "&quot;",
        "&#13;", "&#x20;", "&#65;", "&#x42F;", "&#x1F600;", "\xD0\xAF", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "]", "]]", ">", "\xC2\xA0"};
    const uint32_t n = 1 + below(5);
    // Each piece has about one chance in a hundred of being a CDATA section, which the plain
    // reading declines.
    for (uint32_t i = 0; i < n; ++i) x += below(100) == 0 ? "<![CDATA[c]]>" : pick(kPieces);
  }

  std::mt19937 rng_;
};

// Inserts, deletes or replaces a byte or a few.
void mutate(std::string& x, HeaderGrammar& g) {
  // The zero byte is appended by itself, because a string built from a literal ends at the first
  // zero.
  static const std::string kBytes = std::string("<>/&;#x?!-[]\r\n\t 0123456789azAZ") +
                                    "\xC3\xA9\xE2\x82\xAC\xF0\x9F\xBF\xBE\xFF\xC0\xED\xA0\x01" + std::string(1, '\0');
  static const char* const kSnippets[] = {"]]>", "&#", "&#x", "</", "/>", "<?", "<!--", "&#0;", ";"};
  // The position may equal the size, so insertions can land after the last byte. Deleting and
  // replacing test for that position and then leave the text as it was.
  const size_t at = x.empty() ? 0 : g.below(static_cast<uint32_t>(x.size() + 1));
  switch (g.below(4)) {
    case 0:
      x.insert(at, 1, kBytes[g.below(static_cast<uint32_t>(kBytes.size()))]);
      break;
    case 1:
      // A count that reaches past the end is cut by erase to what remains.
      if (at < x.size()) x.erase(at, 1 + g.below(3));
      break;
    case 2:
      if (at < x.size()) x[at] = kBytes[g.below(static_cast<uint32_t>(kBytes.size()))];
      break;
    default:
      x.insert(at, kSnippets[g.below(std::size(kSnippets))]);
      break;
  }
}

// Makes 30,000 texts and ten mutants of each, 330,000 comparisons in all. The fixed seed repeats
// them, so a text that fails can be met again.
TEST(XmlFastReader, AgreesWithTheLibraryOnGeneratedTexts) {
  HeaderGrammar g(20261217);
  constexpr int kTexts = 30'000;
  constexpr int kMutantsEach = 10;
  int plain_taken = 0;
  int mutants_taken = 0;
  for (int i = 0; i < kTexts; ++i) {
    const std::string original = g.header();
    // One text in eight is read with a visitor that stops at b, and its mutants are read the same
    // way. Both choices are literals, so the view stays valid throughout.
    const std::string_view fail_at = g.below(8) == 0 ? "b" : "";
    Compared r = compare(original, fail_at);
    // The test ends at the first disagreement. PrintToString escapes control bytes, which keeps
    // the text readable in the message.
    ASSERT_TRUE(r.same) << "text: " << ::testing::PrintToString(original);
    plain_taken += r.taken;
    for (int m = 0; m < kMutantsEach; ++m) {
      // Each mutant starts from the original, so damage does not pile up beyond its own one or two
      // changes.
      std::string x = original;
      for (uint32_t k = 1 + g.below(2); k > 0; --k) mutate(x, g);
      Compared mutant = compare(x, fail_at);
      ASSERT_TRUE(mutant.same) << "text: " << ::testing::PrintToString(x);
      mutants_taken += mutant.taken;
    }
  }
  // The grammar strays from the subset now and then (a mark, a comment, an
  // attribute, CDATA); most of its texts are plain.
  EXPECT_GT(plain_taken, kTexts * 8 / 10) << plain_taken;
  // More than 10,000 of the 300,000 mutants must be taken. Without such floors a plain reading
  // that declined everything at once would still agree in each comparison.
  EXPECT_GT(mutants_taken, kTexts * kMutantsEach / 30) << mutants_taken;
}

// Runs the comparison on the headers of real files, and skips itself where the sample folder is
// absent.
TEST(XmlFastReader, TakesEverySampleHeader) {
  const fs::path samples = DRAVO_SAMPLES_DIR;
  if (!fs::is_directory(samples)) GTEST_SKIP() << "no sample QVD folder at " << samples;
  int taken = 0;
  for (const auto& entry : fs::directory_iterator(samples)) {
    const fs::path& path = entry.path();
    // The comparison is case-sensitive, so a file ending in .QVD is passed over.
    if (path.extension() != ".qvd") continue;
    SCOPED_TRACE(path.string());
    // Binary mode keeps CR LF and other bytes as they are stored, where text mode may translate
    // them on some platforms.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header ends before the first zero byte. Where a file has none, find returns npos and
    // substr takes the whole content.
    const std::string header = bytes.substr(0, bytes.find('\0'));
    Compared r = compare(header);
    EXPECT_TRUE(r.same);
    // The damaged sample's header is malformed: the library reads it.
    if (path.filename() == "damaged.qvd") continue;
    ASSERT_TRUE(r.taken) << "the plain reading declined the header";
    ++taken;
  }
  // A folder that exists but holds no intact sample fails here; otherwise the loop would pass
  // without having checked one.
  EXPECT_GT(taken, 0) << "no intact sample in " << samples;
}

}  // namespace
}  // namespace dravo
