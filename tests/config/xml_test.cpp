/*
 * Tests CXmlDoc, a document that keeps the raw text and parses it into elements. Parsing records
 * whether the text is well-formed and reports each problem in a result text. Navigation uses a
 * cursor: a current element among siblings, and a current child inside it. FindNext moves among
 * siblings, FindChild among children, EnterChild descends, and LeaveToParent returns with the
 * element left as the current child. SetText resets the cursor, and AppendElement edits the text
 * and makes the new element current. UTF-8 conversion and file loading and saving are tested too.
 */
#include "config/xml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/portable.h"
#include "util/text.h"

namespace {

using config::CXmlDoc;
using namespace std::string_literals;

// ---------------------------------------------------------------------------------------------
// Parsing and result texts

TEST(XmlParse, WellFormedFlagAndResultText) {
  // Problems are joined with "; " and give offsets from the start of the text. When elements are
  // left open, they are reported outermost first. Text before the root, such as a byte-order mark,
  // does not make the document ill-formed. A second root, a stray end tag, or a "<" that starts
  // nothing valid does.
  struct Case {
    std::string text;
    bool wellFormed;
    std::string result;
  } cases[] = {
      {"<a/>", true, ""},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r [<!ELEMENT r ANY>]>\n"
       "<!-- note --><r a='>' b=\"x/>\">t<![CDATA[</r>]]></r>\n",
       true, ""},
      {"\xEF\xBB\xBF<a/>", true, ""},  // a byte-order mark is text before the root
      {"<a></a >", true, ""},
      {"", false, "Empty document"},
      {"  \r\n", false, "No root element"},
      {"<?xml version=\"1.0\"?>", false, "No root element"},
      {"<a/><b/>", false, "Root element has sibling"},
      {"<a><b>x</a>", false, "Element 'b' at offset 3 not ended"},
      {"<a><b><c>", false,
       "Element 'a' at offset 0 not ended; Element 'b' at offset 3 not ended; "
       "Element 'c' at offset 6 not ended"},
      {"</b><a/>", false, "No start tag for end tag 'b' at offset 0"},
      {"<a></b></a>", false,
       "No start tag for end tag 'b' at offset 3; "
       "End tag 'b' at offset 3 does not match start tag 'a' at offset 0"},
      {"<a x='1></a>", false, "Element tag at offset 0 unterminated; No root element"},
      {"<a></a", false, "Element end tag at offset 3 unterminated; Element 'a' at offset 0 not ended"},
      {"<a><![CDATA[x", false,
       "CDATA Section at offset 3 unterminated; Element 'a' at offset 0 not ended"},
      {"<a/><?pi x", false, "Processing instruction at offset 4 unterminated"},
      {"<a/><!-- x", false, "Comment at offset 4 unterminated"},
      {"<!DOCTYPE a [<!ELEMENT a ANY>", false, "Doctype at offset 0 unterminated; No root element"},
      {"<a/><", false, "tag at offset 4 unterminated"},
      {"<a>1 < 2</a>", false, "Incorrect tag at offset 5"},
      {"<a></ a></a>", false, "Incorrect Element end tag at offset 3"},
      {"<!ENTITY x><a/>", false, "Incorrect tag at offset 0"},
      // Offsets count UTF-16 code units: two CJK characters are two, an emoji is two.
      {"<a>\xE4\xB8\xAD\xE6\x96\x87<b></a>", false, "Element 'b' at offset 5 not ended"},
      {"<a>\xF0\x9F\x98\x80<b></a>", false, "Element 'b' at offset 5 not ended"},
  };
  // SetText's return value always equals IsWellFormed, and a well-formed document has an empty
  // result text.
  for (auto& c : cases) {
    CXmlDoc doc;
    EXPECT_EQ(doc.SetText(c.text), c.wellFormed) << c.text;
    EXPECT_EQ(doc.IsWellFormed(), c.wellFormed) << c.text;
    EXPECT_EQ(doc.ResultText(), c.result) << c.text;
  }
}

// Parse errors do not stop navigation. The unclosed b still has the text "x" inside a.
TEST(XmlParse, IllFormedDocumentStaysNavigable) {
  CXmlDoc doc;
  EXPECT_FALSE(doc.SetText("<a><b>x</a>"));
  ASSERT_TRUE(doc.FindNext("a"));
  ASSERT_TRUE(doc.FindChild("b"));
  ASSERT_TRUE(doc.EnterChild());
  EXPECT_EQ(doc.ElementText(), "x");

  // An element left open at the end of the text holds everything after its start tag.
  EXPECT_FALSE(doc.SetText("<r><v>1 &amp; 2"));
  // The open r and v reach the end of the text, so v's text is "1 &amp; 2", decoded to "1 & 2".
  std::string v;
  ASSERT_TRUE(doc.FindNext("r"));
  EXPECT_TRUE(config::ReadChildText(doc, "v", v));
  EXPECT_EQ(v, "1 & 2");
}

// After SetText there is neither a current element nor a parent. Navigation starts over at the top
// level of the new text.
TEST(XmlParse, SetTextClearsTheCursor) {
  CXmlDoc doc;
  doc.SetText("<a><b/></a>");
  ASSERT_TRUE(doc.FindNext("a"));
  ASSERT_TRUE(doc.FindChild("b"));
  ASSERT_TRUE(doc.EnterChild());
  doc.SetText("<c><d/></c>");
  EXPECT_EQ(doc.ElementName(), "");
  EXPECT_FALSE(doc.LeaveToParent());
  EXPECT_TRUE(doc.FindNext("c"));
}

// ---------------------------------------------------------------------------------------------
// Element text, references, attributes

TEST(XmlText, ElementTextTable) {
  // Text joins the character data and CDATA, drops comments, processing instructions and stray end
  // tags, and keeps line ends. Entities are decoded once, so &amp;amp; becomes &amp;. A numeric
  // reference is decoded only with one to six digits, a lowercase x, a final ";", and a value from
  // 1 to 0x10FFFF that is not a surrogate. Any other reference, and any unknown or wrongly cased
  // named entity, stays as written.
  struct Case {
    std::string inner;  // content of <a>
    std::string text;
  } cases[] = {
      {"<![CDATA[C:\\Program Files\\]]>", "C:\\Program Files\\"},
      {"a &amp; b", "a & b"},
      {"&#x41;&#66;", "AB"},
      {"&lt;&gt;&apos;&quot;&amp;amp;", "<>'\"&amp;"},
      {"x<!--c-->y<?p q?>z<![CDATA[<&amp;>]]>&amp;", "xyz<&amp;>&"},
      {"a\r\n  b", "a\r\n  b"},
      {"x</b>y", "xy"},         // a stray end tag is markup, not text
      {"1 < 2", "1 < 2"},       // a "<" that starts nothing stays text
      {"&#x1F600;", "\xF0\x9F\x98\x80"},  // above U+FFFF: the character
      {"&#20013;&#x6587;", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      // Everything else stays as written.
      {"&#0;&#x0;&#x000000;", "&#0;&#x0;&#x000000;"},
      {"&#xD800;&#x110000;&#1114112;", "&#xD800;&#x110000;&#1114112;"},
      {"&#0000065;&#x0000041;", "&#0000065;&#x0000041;"},  // more than six digits
      {"&#000065;&#x000041;", "AA"},
      {"&#X41;&#x41&#;&#x;&#12a;", "&#X41;&#x41&#;&#x;&#12a;"},
      {"&nbsp; & &amp &LT;", "&nbsp; & &amp &LT;"},
      {"<b>t</b>", ""},  // an element with children has no text
  };
  for (auto& c : cases) {
    CXmlDoc doc;
    doc.SetText("<a>" + c.inner + "</a>");
    ASSERT_TRUE(doc.FindNext("a")) << c.inner;
    EXPECT_EQ(doc.ElementText(), c.text) << c.inner;
  }
  // FindNext with no name takes the first top-level element. An empty element has empty text.
  CXmlDoc doc;
  doc.SetText("<a/>");
  doc.FindNext();
  EXPECT_EQ(doc.ElementText(), "");
}

// Values may use either quote, may hold ">" inside quotes, may have spaces around "=", or may be
// unquoted. A name with no value gives "". Entities are decoded. Lookups are case-sensitive, so
// "Name" and "missing" both give "".
TEST(XmlText, AttributeValues) {
  CXmlDoc doc;
  doc.SetText("<item name=\"k&amp;1\" other='x>y' spaced = \"s\" bare=v flag last=\"&#x41;\"/>");
  ASSERT_TRUE(doc.FindNext("item"));
  struct Case { const char* name; const char* value; } cases[] = {
      {"name", "k&1"}, {"other", "x>y"}, {"spaced", "s"}, {"bare", "v"},
      {"flag", ""},    {"last", "A"},    {"missing", ""}, {"Name", ""},
  };
  for (auto& c : cases) EXPECT_EQ(doc.AttributeValue(c.name), c.value) << c.name;
  EXPECT_EQ(doc.ElementText(), "");

  // An unquoted value stops before "/>", so the slash is not part of it.
  doc.SetText("<a k=1/>");
  doc.FindNext();
  EXPECT_EQ(doc.AttributeValue("k"), "1");
}

// Only <, > and & are escaped and quotes are kept. Decoding the result gives back the original
// text, including its literal &amp;.
TEST(XmlText, EntityEncodingKeepsQuotes) {
  EXPECT_EQ(config::EncodeEntities("a<b>&\"c'"), "a&lt;b&gt;&amp;\"c'");
  EXPECT_EQ(config::DecodeEntities(config::EncodeEntities("<&amp;>")), "<&amp;>");
}

// ---------------------------------------------------------------------------------------------
// Navigation

TEST(XmlNavigate, ReadChildTextIgnoresOrderAndTakesTheFirst) {
  // Each read searches all children of the current element from the first, whatever the child
  // cursor says. It takes the first match, keeps Product current, and leaves dest untouched when
  // nothing is found.
  CXmlDoc doc;
  doc.SetText("<Product><B>2</B><A>1</A><B>3</B><C/></Product>");
  ASSERT_TRUE(doc.FindNext("Product"));
  struct Case { const char* name; bool found; const char* text; } cases[] = {
      {"A", true, "1"}, {"B", true, "2"}, {"C", true, ""}, {"D", false, "keep"}, {"a", false, "keep"},
      {"B", true, "2"},  // the cursor of a missed read is unchanged: the next read still works
  };
  for (auto& c : cases) {
    std::string dest = "keep";
    EXPECT_EQ(config::ReadChildText(doc, c.name, dest), c.found) << c.name;
    EXPECT_EQ(dest, c.text) << c.name;
    EXPECT_EQ(doc.ElementName(), "Product");
  }
}

TEST(XmlNavigate, ReadChildTextFindsTheRootItself) {
  // With no current element the first top-level element becomes current.
  CXmlDoc doc;
  doc.SetText("<?xml version=\"1.0\"?>\n<config><Status>1</Status></config>");
  std::string v;
  EXPECT_TRUE(config::ReadChildText(doc, "Status", v));
  EXPECT_EQ(v, "1");
  EXPECT_EQ(doc.ElementName(), "config");
}

// RewindChildren makes the next FindChild search from the first child again. Leaving an entered
// child makes that child current, so the next FindChild continues after it.
TEST(XmlNavigate, BlocksAndRepeatedItems) {
  CXmlDoc doc;
  doc.SetText(
      "<Product>\n"
      " <Downurl><Url_Down>u1</Url_Down></Downurl>\n"
      " <Dependent><item><ProductID>7</ProductID></item><note/>"
      "<item><ProductID>8</ProductID></item></Dependent>\n"
      "</Product>");
  ASSERT_TRUE(doc.FindNext("Product"));
  std::string url;
  doc.RewindChildren();
  ASSERT_TRUE(doc.FindChild("Downurl"));
  ASSERT_TRUE(doc.EnterChild());
  EXPECT_TRUE(config::ReadChildText(doc, "Url_Down", url));
  ASSERT_TRUE(doc.LeaveToParent());
  EXPECT_EQ(url, "u1");
  EXPECT_EQ(doc.ElementName(), "Product");
  EXPECT_EQ(doc.ChildName(), "Downurl");  // the element left is the current child

  doc.RewindChildren();
  ASSERT_TRUE(doc.FindChild("Dependent"));
  ASSERT_TRUE(doc.EnterChild());
  std::string ids;
  // Each FindChild resumes after the item just left. It skips the note element and ends the loop
  // once no item remains.
  while (doc.FindChild("item")) {
    ASSERT_TRUE(doc.EnterChild());
    std::string id;
    EXPECT_TRUE(config::ReadChildText(doc, "ProductID", id));
    ids += id + ",";
    ASSERT_TRUE(doc.LeaveToParent());
  }
  EXPECT_EQ(ids, "7,8,");
  ASSERT_TRUE(doc.LeaveToParent());
  EXPECT_EQ(doc.ElementName(), "Product");
  EXPECT_FALSE(doc.LeaveToParent());  // the root has no parent
}

// FindNext looks only forward among siblings. On failure it leaves the cursor where it was.
TEST(XmlNavigate, FindNextWalksSiblingsAndStopsInPlace) {
  CXmlDoc doc;
  doc.SetText("<r><a/><b/><a/><c/></r>");
  ASSERT_TRUE(doc.FindChild());  // no current element: the root becomes current first
  EXPECT_EQ(doc.ElementName(), "r");
  EXPECT_EQ(doc.ChildName(), "a");
  ASSERT_TRUE(doc.EnterChild());
  EXPECT_EQ(doc.ElementName(), "a");
  EXPECT_TRUE(doc.FindNext("a"));  // the second a
  // The only b lies before the second a, so it is not found.
  EXPECT_FALSE(doc.FindNext("b"));  // nothing named b after it: cursor stays
  EXPECT_TRUE(doc.FindNext());
  EXPECT_EQ(doc.ElementName(), "c");
  EXPECT_FALSE(doc.FindNext());
  EXPECT_EQ(doc.ElementName(), "c");
  ASSERT_TRUE(doc.LeaveToParent());
  EXPECT_EQ(doc.ChildName(), "c");
  // A failed FindChild keeps c as the current child, and RewindChildren is needed to search from
  // the start again.
  EXPECT_FALSE(doc.FindChild());  // no child after c
  EXPECT_EQ(doc.ChildName(), "c");
  doc.RewindChildren();
  EXPECT_TRUE(doc.FindChild("b"));
}

// FindChild with no current element first makes the root current. When the search then fails, it
// puts that move back, which is why ElementName is still empty.
TEST(XmlNavigate, CallsWithoutAnAnchorFail) {
  CXmlDoc doc;
  doc.SetText("<r><x/></r>");
  EXPECT_FALSE(doc.EnterChild());     // no current element
  EXPECT_FALSE(doc.LeaveToParent());  // no parent
  EXPECT_FALSE(doc.FindChild("y"));   // fails, and the cursor it moved is put back
  EXPECT_EQ(doc.ElementName(), "");
  EXPECT_FALSE(doc.FindNext("R"));  // names are case-sensitive
  EXPECT_EQ(doc.ElementText(), "");
  EXPECT_EQ(doc.AttributeValue("a"), "");

  CXmlDoc empty;
  EXPECT_FALSE(empty.FindNext());
  EXPECT_FALSE(empty.FindChild());
  std::string v = "keep";
  EXPECT_FALSE(config::ReadChildText(empty, "x", v));
  EXPECT_EQ(v, "keep");
}

// Entering with no current child puts the cursor inside r with no current element. FindNext then
// searches r's children from the first.
TEST(XmlNavigate, EnterWithoutChildThenLeave) {
  CXmlDoc doc;
  doc.SetText("<r><x/></r>");
  ASSERT_TRUE(doc.FindNext("r"));
  ASSERT_TRUE(doc.EnterChild());  // no current child: inside r with nothing current
  EXPECT_EQ(doc.ElementName(), "");
  EXPECT_TRUE(doc.FindNext("x"));
  ASSERT_TRUE(doc.LeaveToParent());
  EXPECT_EQ(doc.ElementName(), "r");
  EXPECT_EQ(doc.ChildName(), "x");
}

// Text with two roots is ill-formed, but FindNext still reaches the second root.
TEST(XmlNavigate, SiblingRootsAreBothReachable) {
  CXmlDoc doc;
  EXPECT_FALSE(doc.SetText("<a>1</a><b>2</b>"));
  ASSERT_TRUE(doc.FindNext("b"));
  EXPECT_EQ(doc.ElementText(), "2");
}

// ---------------------------------------------------------------------------------------------
// Appending

TEST(XmlAppend, RunConfigurationLayout) {
  // With only a declaration in the text, config is appended at the top level. Each appended
  // element is followed by CRLF. An empty value gives a self-closing tag. The built text parses as
  // well-formed, and after leaving, the last element appended is the current child.
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  CXmlDoc doc;
  doc.SetText(decl);
  ASSERT_TRUE(doc.AppendElement("config", ""));
  ASSERT_TRUE(doc.EnterChild());
  ASSERT_TRUE(doc.AppendElement("Status", "1"));
  ASSERT_TRUE(doc.AppendElement("JoinExp", ""));
  ASSERT_TRUE(doc.LeaveToParent());
  EXPECT_EQ(doc.Text(), decl +
                            "<config>\r\n"
                            "<Status>1</Status>\r\n"
                            "<JoinExp/>\r\n"
                            "</config>\r\n");
  EXPECT_TRUE(doc.IsWellFormed());
  EXPECT_EQ(doc.ElementName(), "config");
  EXPECT_EQ(doc.ChildName(), "JoinExp");
}

// A CRLF goes before the new element unless the text before it is empty or already ends in a line
// break, and one always goes after it. A self-closing r is opened into start and end tags, keeping
// its attributes and the space before "/>". With no current element, the new child goes last. With
// b current, it goes right after b and the whitespace up to b's line end. The value is
// entity-encoded, with quotes kept.
TEST(XmlAppend, PlacementTable) {
  struct Case {
    std::string text;
    // How to reach the spot: "" top level; "r" inside r with no current element;
    // "r/b" inside r with b current.
    std::string where;
    std::string name, value;
    std::string expected;
  } cases[] = {
      {"", "", "a", "", "<a/>\r\n"},
      {"<!-- c -->", "", "a", "1", "<!-- c -->\r\n<a>1</a>\r\n"},
      {"<r/>", "r", "b", "v", "<r>\r\n<b>v</b>\r\n</r>"},
      {"<r x=\"1\" />", "r", "b", "", "<r x=\"1\" >\r\n<b/>\r\n</r>"},
      {"<r></r>", "r", "b", "", "<r>\r\n<b/>\r\n</r>"},
      {"<r>\r\n</r>", "r", "b", "", "<r>\r\n<b/>\r\n</r>"},
      {"<r>\r\n<b/>\r\n<c/>\r\n</r>", "r", "d", "", "<r>\r\n<b/>\r\n<c/>\r\n<d/>\r\n</r>"},
      {"<r>\r\n<b/>\r\n<c/>\r\n</r>", "r/b", "d", "", "<r>\r\n<b/>\r\n<d/>\r\n<c/>\r\n</r>"},
      {"<r>\n<b/>  \n</r>", "r/b", "d", "", "<r>\n<b/>  \n<d/>\r\n</r>"},
      {"<r><b/><c/></r>", "r/b", "d", "", "<r><b/>\r\n<d/>\r\n<c/></r>"},
      {"<r/>", "r", "v", "<a&b> \"q\" 'p'",
       "<r>\r\n<v>&lt;a&amp;b&gt; \"q\" 'p'</v>\r\n</r>"},
  };
  for (auto& c : cases) {
    CXmlDoc doc;
    doc.SetText(c.text);
    if (!c.where.empty()) {
      ASSERT_TRUE(doc.FindNext("r")) << c.text;
      if (c.where == "r/b") {
        ASSERT_TRUE(doc.FindChild("b")) << c.text;
      }
      ASSERT_TRUE(doc.EnterChild()) << c.text;
    }
    ASSERT_TRUE(doc.AppendElement(c.name, c.value)) << c.text;
    EXPECT_EQ(doc.Text(), c.expected) << c.text;
    // The appended element becomes current, and its decoded text gives back the value exactly.
    EXPECT_EQ(doc.ElementName(), c.name) << c.text;
    EXPECT_EQ(doc.ElementText(), c.value) << c.text;
    if (!c.where.empty()) {
      ASSERT_TRUE(doc.LeaveToParent()) << c.text;
      EXPECT_EQ(doc.ElementName(), "r") << c.text;
    }
  }
}

// Names that are empty or contain a space, ">", "/" or a quote are refused. So is appending when
// the end of the text lies inside an unterminated comment. In each case the text is left
// unchanged.
TEST(XmlAppend, RefusedAppendsChangeNothing) {
  struct Case { std::string text, name; } cases[] = {
      {"<r/>", ""}, {"<r/>", "a b"}, {"<r/>", "a>"}, {"<r/>", "a/"}, {"<r/>", "a\"b"},
      {"<r/><!-- open", "a"},  // the end of the text lies inside a comment
  };
  for (auto& c : cases) {
    CXmlDoc doc;
    doc.SetText(c.text);
    EXPECT_FALSE(doc.AppendElement(c.name, "v")) << c.name;
    EXPECT_EQ(doc.Text(), c.text) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Character coding

TEST(XmlCoding, DecodeUtf8Table) {
  // The result is UTF-8 again, with each bad sequence replaced by "?". units counts UTF-16 code
  // units, so a character above U+FFFF counts two. Surrogate halves spelt as separate three-byte
  // sequences are joined when they pair and replaced when alone. Over-long forms and values beyond
  // U+10FFFF are replaced too.
  struct Case {
    std::string bytes;
    std::string text;
    size_t units;
  } cases[] = {
      {"abc", "abc", 3},
      {"\xC3\xA9", "\xC3\xA9", 1},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD", 1},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 2},
      {"\xEF\xBB\xBF<a/>", "\xEF\xBB\xBF<a/>", 5},     // byte-order mark kept as U+FEFF
      {"\xF8" "a\xFF", "?a?", 3},                       // lead bytes 0xF8 and above
      {"\xC3" "A", "?A", 2},                            // cut short by a byte below 0x80
      {"\xE4\xB8" "x", "?x", 2},
      {"\xE4\xB8", "?", 1},                             // cut short by the end
      {"\xC3\xC3", "\xC3\x83", 1},                      // the follower's pattern is not checked
      {"a\0b"s, "a", 1},                                // a zero byte ends the text
      {"\xC0\x80" "x", "?x", 2},                        // an over-long zero is a bad sequence
      {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80", 2},  // a surrogate pair spelt in halves
      {"\xED\xA0\x80" "x", "?x", 2},                    // a lone surrogate
      {"\xED\xB8\x80", "?", 1},
      {"\xF7\xBF\xBF\xBF", "?", 1},                     // beyond U+10FFFF
  };
  for (auto& c : cases) {
    // Starts at 99, so a match shows the count is always written.
    size_t units = 99;
    EXPECT_EQ(config::DecodeUtf8(c.bytes, &units), c.text) << c.bytes;
    EXPECT_EQ(units, c.units) << c.bytes;
  }
}

// Any surrogate without its partner in the right order becomes "?". A proper pair becomes one
// four-byte sequence.
TEST(XmlCoding, EncodeUtf8Table) {
  struct Case {
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {u"A\u00e9\u4e2d", "A\xC3\xA9\xE4\xB8\xAD"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{u'a', char16_t(0xD83D)}, "a?"},            // a surrogate at the very end
      {std::u16string{char16_t(0xD83D), u'A'}, "?A"},            // a high half with no low half
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "??"},  // halves in the wrong order
  };
  for (auto& c : cases) EXPECT_EQ(config::EncodeUtf8(c.units), c.bytes) << c.bytes;
}

// ---------------------------------------------------------------------------------------------
// Files

class XmlFile : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, removed with everything in it afterwards.
  void SetUp() override {
    dir_ = testing_support::MakeTempFolder("orq_xml_");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  std::string dir_;
};

TEST_F(XmlFile, SaveAndLoadRoundTrip) {
  const std::string path = dir_ + "/ORQ_DOWNTASK_4516.xml";
  // The old file is longer than what is saved, so an exact byte match shows that saving truncates
  // it.
  Write(path, "stale content that is longer than the new file ......................................");
  CXmlDoc doc;
  doc.SetText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  doc.AppendElement("config", "");
  doc.EnterChild();
  doc.AppendElement("InstallPath", "/opt/A&B \xE4\xB8\xAD\xF0\x9F\x98\x80/");
  doc.AppendElement("SelectLang", "");
  doc.LeaveToParent();
  ASSERT_TRUE(doc.SaveFile(path));
  const std::string bytes = Read(path);
  EXPECT_EQ(bytes, doc.Text());
  EXPECT_NE(bytes.find("<InstallPath>/opt/A&amp;B "), std::string::npos);
  // Saving reports its conversion as UTF-16 length to byte count. Loading reports the reverse.
  EXPECT_EQ(doc.ResultText(), util::Format("%d wide chars to %d bytes",
                                           int(util::Utf16Length(bytes)), int(bytes.size())));

  CXmlDoc back;
  ASSERT_TRUE(back.LoadFile(path));
  EXPECT_EQ(back.ResultText(), util::Format("%d bytes to %d wide chars", int(bytes.size()),
                                            int(util::Utf16Length(bytes))));
  // Reparse parses the loaded text. Navigation then finds the saved values, with the entity and
  // multi-byte characters decoded back.
  ASSERT_TRUE(back.Reparse());
  ASSERT_TRUE(back.FindNext("config"));
  std::string install = "x", lang = "x";
  EXPECT_TRUE(config::ReadChildText(back, "InstallPath", install));
  EXPECT_TRUE(config::ReadChildText(back, "SelectLang", lang));
  EXPECT_EQ(install, "/opt/A&B \xE4\xB8\xAD\xF0\x9F\x98\x80/");
  EXPECT_EQ(lang, "");
}

TEST_F(XmlFile, LoadDecodesTheBytes) {
  const std::string path = dir_ + "/latin1.xml";
  // The file is 19 bytes. The bytes after the zero are counted in the report but never reach the
  // text, which is 14 UTF-16 units long.
  Write(path, "<a>caf\xE9 ok</a>\0<b/>"s);
  CXmlDoc doc;
  ASSERT_TRUE(doc.LoadFile(path));
  // E9 announces three bytes; the blank cuts it short and is decoded on its own; the zero byte
  // ends the text.
  EXPECT_EQ(doc.Text(), "<a>caf? ok</a>");
  EXPECT_EQ(doc.ResultText(), "19 bytes to 14 wide chars");
  EXPECT_TRUE(doc.Reparse());
}

// A failed load or save puts the system's error description in the result text. A failed load
// leaves the document's text and cursor as they were.
TEST_F(XmlFile, FailuresGiveTheSystemsDescription) {
  CXmlDoc doc;
  doc.SetText("<a/>");
  EXPECT_FALSE(doc.LoadFile(dir_ + "/missing.xml"));
  EXPECT_EQ(doc.ResultText(), "No such file or directory");
  EXPECT_EQ(doc.Text(), "<a/>");  // the document is left alone
  EXPECT_TRUE(doc.FindNext("a"));

  EXPECT_FALSE(doc.SaveFile(dir_ + "/no/such/folder/x.xml"));
  EXPECT_EQ(doc.ResultText(), "No such file or directory");
  EXPECT_FALSE(doc.LoadFile(dir_));  // a folder cannot be read as a file
#ifdef _WIN32
  EXPECT_EQ(doc.ResultText(), "Permission denied");  // what the system says of a folder opened as a file
#else
  EXPECT_EQ(doc.ResultText(), "Is a directory");
#endif
}

}  // namespace
