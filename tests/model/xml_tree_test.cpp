/*
 * Tests the XML reader and writer. Raw bytes in several encodings are detected and decoded into an
 * XmlNode tree, and failures come back as numbered result codes that have texts. parseXmlBytes and
 * parseXmlFile both return an XmlParseResult, whose root is null in every failing case shown, so
 * each test checks the code before it uses root. The helpers turn ASCII test text into UTF-16 or
 * UTF-32 bytes and read node texts without dereferencing null. The writer test writes a tree with
 * writeXmlFile and reads the file back through parseXmlFile.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/text.h"
#include "model/xml_input.h"
#include "model/xml_tree.h"
#include "model_test_util.h"

namespace vorbix {
namespace {

// Widens each ASCII byte to a UTF-16 little-endian unit by putting the byte first and a zero
// second. With bom, the output starts with FF FE, so "ab" becomes FF FE 61 00 62 00.
std::string utf16le(std::string_view ascii, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// The big-endian twin of utf16le puts the zero byte first and uses the FE FF mark.
std::string utf16be(std::string_view ascii, bool bom) {
  std::string out = bom ? std::string("\xFE\xFF", 2) : std::string();
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// Always starts with the four-byte little-endian UTF-32 mark, so callers that join pieces must
// strip it from every piece after the first.
std::string utf32le(std::string_view ascii) {
  std::string out("\xFF\xFE\0\0", 4);
  for (char c : ascii) {
    out.push_back(c);
    out.append(3, '\0');
  }
  return out;
}

// A missing text comes back as the marker "(no text)" rather than a null dereference, so a failing
// EXPECT_EQ shows a readable value.
std::wstring textAt(const XmlNode& node, std::size_t index) {
  const std::wstring* text = node.text(index);
  return text ? *text : L"(no text)";
}

// Looks only at the root's direct children and takes the first whose name matches exactly. It
// returns that child's text 0, or a marker string when there is no root or no such child.
std::wstring firstText(const XmlParseResult& parsed, const wchar_t* child) {
  if (!parsed.root) return L"(no root)";
  for (std::size_t i = 0; i < parsed.root->childCount(); ++i) {
    const XmlNode& node = parsed.root->childAt(i);
    if (node.name() == child) return textAt(node, 0);
  }
  return L"(missing)";
}

// 8-bit bytes that declare "utf - 16" with spaces around the hyphen and before the equal sign, and
// that close one tag with a space before the '>'.
const std::string kQuilletModel =
    "<?xml version=\"1.0\" encoding =\"utf - 16\"?>\n"
    "<feamodel>\n"
    "<xmd_version>2.53</xmd_version>\n"
    "<system>\n"
    "<data_title>plorn</data_title>\n"
    "<productID>8</productID>\n"
    "<field_dimension>3</field_dimension >\n"
    "</system>\n"
    "</feamodel>\n";

TEST(XmlKit, EncodingsDecodeToTheSameTree) {
  // "\xC3\xA9" is the UTF-8 spelling of U+00E9. The line below spells the same character as the
  // single code-page byte E9.
  const std::string doc = "<?xml version=\"1.0\"?>\n<root><title>Caf\xC3\xA9 ok</title></root>";
  const std::string latin = "<?xml version=\"1.0\"?>\n<root><title>Caf\xE9 ok</title></root>";
  // The same text as UTF-16/32 (code point U+00E9 spelled out below).
  auto wideOf = [](std::string (*encode)(std::string_view, bool), bool bom) {
    std::string head = encode("<?xml version=\"1.0\"?>\n<root><title>Caf", bom);
    std::string tail = encode(" ok</title></root>", false);
    // The little-endian form puts E9 before the zero byte, and the big-endian form after it.
    std::string e = encode == utf16le ? std::string("\xE9\0", 2) : std::string("\0\xE9", 2);
    return head + e + tail;
  };
  struct Case {
    const char* label;
    std::string bytes;
    XmlTextEncoding encoding;
  } cases[] = {
      {"utf-8", doc, XmlTextEncoding::Utf8},
      {"utf-8 bom", "\xEF\xBB\xBF" + doc, XmlTextEncoding::Utf8},
      {"8-bit", latin, XmlTextEncoding::CodePage},
      {"utf-16le bom", wideOf(utf16le, true), XmlTextEncoding::Utf16LE},
      {"utf-16le", wideOf(utf16le, false), XmlTextEncoding::Utf16LE},
      {"utf-16be bom", wideOf(utf16be, true), XmlTextEncoding::Utf16BE},
      {"utf-32le", utf32le("<?xml version=\"1.0\"?>\n<root><title>Caf") + std::string("\xE9\0\0\0", 4) +
                       utf32le(" ok</title></root>").substr(4),
       XmlTextEncoding::Utf32LE},
  };
  // Each case must be detected as its own encoding and still decode to the same root name and
  // title text.
  for (const Case& c : cases) {
    EXPECT_EQ(detectXmlEncoding(c.bytes), c.encoding) << c.label;
    XmlParseResult parsed = parseXmlBytes(c.bytes);
    ASSERT_EQ(parsed.code, 0) << c.label;
    EXPECT_EQ(parsed.root->name(), L"root") << c.label;
    EXPECT_EQ(firstText(parsed, L"title"), L"Caf\u00E9 ok") << c.label;
  }
}

TEST(XmlKit, DeclarationOverridesTheGuess) {
  // An 8-bit file that declares UTF-16 (the mesh generator's form, and the plain spelling).
  EXPECT_EQ(detectXmlEncoding(kQuilletModel), XmlTextEncoding::CodePage);
  const std::string declaredUtf16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<root><t>d\xE9j\xE0</t></root>";
  // The declared UTF-16 does not win over bytes that hold no zeros, so E9 and E0 are read as
  // single code-page characters.
  EXPECT_EQ(detectXmlEncoding(declaredUtf16), XmlTextEncoding::CodePage);
  XmlParseResult parsed = parseXmlBytes(declaredUtf16);
  ASSERT_EQ(parsed.code, 0);
  EXPECT_EQ(firstText(parsed, L"t"), L"d\u00E9j\u00E0");

  // Valid UTF-8 declared as another 8-bit encoding is read in the code page.
  const std::string declaredLatin = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root><t>\xC3\xA9</t></root>";
  EXPECT_EQ(detectXmlEncoding(declaredLatin), XmlTextEncoding::CodePage);
  // C3 A9 read in the code page gives two characters, U+00C3 and U+00A9, instead of the one UTF-8
  // would give.
  EXPECT_EQ(firstText(parseXmlBytes(declaredLatin), L"t"), L"\u00C3\u00A9");

  // Shift-JIS: "nihon" in kanji.
  const std::string sjis = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<root><t>\x93\xFA\x96\x7B</t></root>";
  EXPECT_EQ(detectXmlEncoding(sjis), XmlTextEncoding::CodePage);  // "Shift_JIS" is not a listed spelling
  const std::string sjis2 = "<?xml version=\"1.0\" encoding=\"shift-jis\"?>\n<root><t>\x93\xFA\x96\x7B</t></root>";
  // Only the lower-case hyphenated spelling selects Shift-JIS. The four bytes then decode to the
  // two wide characters expected below.
  EXPECT_EQ(detectXmlEncoding(sjis2), XmlTextEncoding::ShiftJis);
  EXPECT_EQ(firstText(parseXmlBytes(sjis2), L"t"), L"\u65E5\u672C");
  const std::string utf8Declared = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><t>\xE9</t></root>";
  EXPECT_EQ(detectXmlEncoding(utf8Declared), XmlTextEncoding::CodePage);  // not valid UTF-8: the guess holds
}

TEST(XmlKit, QuilletModelParses) {
  // The loose declaration and the space in the closing tag of kQuilletModel must not stop the
  // parse.
  XmlParseResult parsed = parseXmlBytes(kQuilletModel);
  ASSERT_EQ(parsed.code, 0);
  EXPECT_EQ(parsed.root->name(), L"feamodel");
  EXPECT_EQ(firstText(parsed, L"xmd_version"), L"2.53");
}

TEST(XmlKit, DroppedSectionsTextsAndNames) {
  const std::string doc =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE root [ <!ELEMENT root ANY> ]>\n"
      "<!-- a comment <hidden>1</hidden> -->\n"
      "<root>\n"
      "  <?pi <hidden>2</hidden> ?>\n"
      "  <a>  x <!-- c --> y  </a>\n"
      "  <b><![CDATA[<hidden>3</hidden>]]></b>\n"
      "  <PRE>\n<hidden>4</hidden>\n</PRE>\n"
      "  <c>\r\n\t 1 &amp; 2 &#65;&lt; \r\n</c>\n"
      "  <2ndName>7</2ndName>\n"
      "  <-x.y>8</-x.y>\n"
      "  <d ID=\"5\" i='2'/>\n"
      "  <e>   </e>\n"
      "</root>\n";
  XmlParseResult parsed = parseXmlBytes(doc);
  ASSERT_EQ(parsed.code, 0);
  const XmlNode& root = *parsed.root;
  // Seven children remain from a, b, PRE, c, 2ndName, -x.y, d and e, so the PRE element is not in
  // the tree. The DOCTYPE, the comment and the processing instruction leave nothing either.
  ASSERT_EQ(root.childCount(), 7u);
  EXPECT_EQ(root.childAt(0).name(), L"a");
  ASSERT_EQ(root.childAt(0).textCount(), 2u);  // text parts around the comment, each trimmed
  EXPECT_EQ(textAt(root.childAt(0), 0), L"x");
  EXPECT_EQ(textAt(root.childAt(0), 1), L"y");
  EXPECT_EQ(root.childAt(1).name(), L"b");
  EXPECT_EQ(root.childAt(1).text(0), nullptr);  // CDATA dropped with its content
  EXPECT_EQ(root.childAt(2).name(), L"c");
  // CR, LF and tab at both ends are trimmed, and the entities &amp;, &#65; and &lt; decode to '&',
  // 'A' and '<'.
  EXPECT_EQ(textAt(root.childAt(2), 0), L"1 & 2 A<");
  // Names may start with a digit or a hyphen here, which plain XML name rules would refuse.
  EXPECT_EQ(root.childAt(3).name(), L"2ndName");
  EXPECT_EQ(textAt(root.childAt(3), 0), L"7");
  EXPECT_EQ(root.childAt(4).name(), L"-x.y");
  EXPECT_EQ(textAt(root.childAt(4), 0), L"8");
  const XmlNode& d = root.childAt(5);
  EXPECT_EQ(d.name(), L"d");
  // Attribute lookup ignores case: "id" finds ID and "I" finds i.
  ASSERT_NE(d.attribute(L"id"), nullptr);
  EXPECT_EQ(*d.attribute(L"id"), L"5");
  EXPECT_EQ(*d.attribute(L"I"), L"2");
  EXPECT_EQ(d.attribute(L"x"), nullptr);
  EXPECT_EQ(root.childAt(6).text(0), nullptr);  // all white space: dropped
}

TEST(XmlKit, CountByNameIgnoresCase) {
  XmlParseResult parsed = parseXmlBytes("<root><m/><M/><mm/><m>1</m></root>");
  ASSERT_EQ(parsed.code, 0);
  // m, M and m match in any case, and mm does not, which gives 3.
  EXPECT_EQ(parsed.root->countByName(L"m"), 3);
  EXPECT_EQ(parsed.root->countByName(L"MM"), 1);
  EXPECT_EQ(parsed.root->countByName(L"x"), 0);
  // Unlike childAt, child returns a pointer, and for index 4 in this four-child root that pointer
  // is null.
  EXPECT_EQ(parsed.root->child(4), nullptr);
}

TEST(XmlKit, TopNode) {
  // One element beside dropped items: the element itself.
  XmlParseResult alone = parseXmlBytes("<?xml version=\"1.0\"?><!-- c --><feamodel><a>1</a></feamodel><!-- d -->");
  ASSERT_EQ(alone.code, 0);
  EXPECT_EQ(alone.root->name(), L"feamodel");
  // Text beside the element: the nameless top node.
  XmlParseResult withText = parseXmlBytes("stray <feamodel><a>1</a></feamodel>");
  ASSERT_EQ(withText.code, 0);
  EXPECT_EQ(withText.root->name(), L"");
  EXPECT_EQ(withText.root->childCount(), 1u);
  // Two top-level elements: the nameless top node holds both.
  XmlParseResult two = parseXmlBytes("<feamodel><a>1</a></feamodel><other/>");
  ASSERT_EQ(two.code, 0);
  EXPECT_EQ(two.root->name(), L"");
  ASSERT_EQ(two.root->childCount(), 2u);
  EXPECT_EQ(two.root->childAt(1).name(), L"other");
}

TEST(XmlKit, ResultCodesAndTexts) {
  struct Case {
    const char* label;
    std::string bytes;
    int32_t code;
    const wchar_t* text;
  } cases[] = {
      {"empty", "", 3, L"Error: No XML data"},
      {"blank", "  \n\t  \n\n   \n                 \n", 2, L"Warning: No XML tag found"},
      {"comment only", "<?xml version=\"1.0\"?>\n<!-- nothing here at all -->\n", 2, L"Warning: No XML tag found"},
      {"mismatch", "<feamodel><a>1</b></feamodel>", 4, L"Error: Unmatched end tag"},
      {"entity", "<feamodel><a>&nbsp;1</a></feamodel>", 9, L"Error: Unknown character entity"},
      {"bad tag", "<feamodel><a>1</a><=x/></feamodel>", 11, L"Error: Invalid char in tag name"},
      {"no equal sign", "<feamodel><a b>1</a></feamodel>", 15, L"Error: Attribute with No Equal Sign"},
      {"no quote", "<feamodel><a b=c>1</a></feamodel>", 16, L"Error: Quote or DoubleQuote expected"},
      {"bad utf-16", utf16le("<a>", true) + std::string("\x00\xD8", 2) + utf16le("</a>         ", false), 17,
       L"Error: Unable to convert between WideChar and MultiByte chars"},
  };
  // No failing case may leave a partial tree: root must be null for each one.
  for (const Case& c : cases) {
    XmlParseResult parsed = parseXmlBytes(c.bytes);
    EXPECT_EQ(parsed.code, c.code) << c.label;
    EXPECT_STREQ(xmlErrorText(parsed.code), c.text) << c.label;
    EXPECT_EQ(parsed.root, nullptr) << c.label;
  }
  XmlParseResult missing = parseXmlFile(test::scratchDirectory() + "/no-such-file.xmd");
  EXPECT_EQ(missing.code, 7);
  EXPECT_STREQ(xmlErrorText(7), L"Error: File not found");
  // A directory gives the same code 7 as a file that does not exist.
  EXPECT_EQ(parseXmlFile(test::scratchDirectory()).code, 7);  // a directory cannot be read

  EXPECT_STREQ(xmlErrorText(0), L"No error");
  // 31 is the highest code that has its own text. 32 and negative codes fall back to "Unknown
  // error".
  EXPECT_STREQ(xmlErrorText(31), L"Error: Base64 decode output buffer is too small");
  EXPECT_STREQ(xmlErrorText(32), L"Unknown error");
  EXPECT_STREQ(xmlErrorText(-1), L"Unknown error");
}

TEST(XmlKit, ErrorPlace) {
  XmlParseResult parsed = parseXmlBytes("<feamodel>\n  <a>1</a>\n  <PRE>\n\n</PRE>\n  <b>2</c>\n</feamodel>\n");
  EXPECT_EQ(parsed.code, 4);
  EXPECT_EQ(parsed.line, 6u);
}

TEST(XmlKit, ElementsKeepTheLineWhereTheyStart) {
  const std::string text =
      "<?xml version=\"1.0\"?>\r\n<!-- two\r\nlines -->\r\n<root>\r\n  <a>1</a><b>2</b>\r\n<PRE>x\r\ny</PRE>\r\n"
      "  <c\r\n   i=\"0\">3</c>\r\n</root>\r\n";
  // The same text is checked again as UTF-16LE with a mark, so line numbers must not depend on the
  // encoding.
  for (const std::string& bytes : {text, utf16le(text, true)}) {
    XmlParseResult parsed = parseXmlBytes(bytes);
    ASSERT_EQ(parsed.code, kXmlNoError);
    ASSERT_EQ(parsed.root->childCount(), 3u);
    EXPECT_EQ(parsed.root->line(), 4u);
    EXPECT_EQ(parsed.root->childAt(0).line(), 5u);
    EXPECT_EQ(parsed.root->childAt(1).line(), 5u);
    EXPECT_EQ(parsed.root->childAt(2).line(), 8u);
  }
  EXPECT_EQ(XmlNode(L"built").line(), 0u);
}

TEST(XmlKit, OnlyRegularFilesAreParsed) {
  const std::string fifo = test::scratchDirectory() + "/pipe.xml";
  // A FIFO is a path that exists but is not a regular file. parseXmlFile must report it with the
  // file-not-found code and explain why in fileProblem.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  XmlParseResult parsed = parseXmlFile(fifo);
  EXPECT_EQ(parsed.code, kXmlFileNotFound);
  EXPECT_EQ(parsed.fileProblem, "not a regular file");
  std::remove(fifo.c_str());
  EXPECT_EQ(parseXmlFile(test::scratchDirectory()).fileProblem, "not a regular file");
  // For a path that does not exist, fileProblem carries the system text for ENOENT instead of the
  // regular-file message.
  EXPECT_EQ(parseXmlFile(test::scratchDirectory() + "/absent.xml").fileProblem, std::strerror(ENOENT));
}

TEST(XmlKit, WriterForm) {
  XmlNode root(L"feamodel");
  root.addChild(L"xmd_version").setText(L"2.53");
  XmlNode& system = root.addChild(L"system");
  system.addChild(L"data_title").setText(L"A & B <\u00E9>");
  XmlNode& item = system.addChild(L"2ndAnalysisType");
  item.setText(L"1");
  const std::string path = test::scratchDirectory() + "/written.xml";
  ASSERT_EQ(writeXmlFile(root, path), 0);
  const std::string bytes = test::readFileBytes(path);
  // The writer emits UTF-16LE with a mark, declares utf-16, indents one tab per depth and escapes
  // '&' and '<'. Only the bytes up to "&lt;" are fixed, so how '>' and U+00E9 are written is left
  // open.
  const std::string expected = utf16le(
      "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"
      "<feamodel>\n"
      "\t<xmd_version>2.53</xmd_version>\n"
      "\t<system>\n"
      "\t\t<data_title>A &amp; B &lt;",
      true);
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_EQ(bytes.substr(0, expected.size()), expected);

  // Reading the file back must give the original text, including the character outside ASCII, and
  // keep a name that starts with a digit.
  XmlParseResult reread = parseXmlFile(path);
  ASSERT_EQ(reread.code, 0);
  const XmlNode& readSystem = reread.root->childAt(1);
  EXPECT_EQ(textAt(readSystem.childAt(0), 0), L"A & B <\u00E9>");
  EXPECT_EQ(readSystem.childAt(1).name(), L"2ndAnalysisType");

  // An unopenable path gives 21, and /dev/full, which opens but fails every write with ENOSPC,
  // gives 22.
  EXPECT_EQ(writeXmlFile(root, test::scratchDirectory() + "/no/such/dir/x.xml"), 21);
  EXPECT_EQ(writeXmlFile(root, "/dev/full"), 22);
}

// 100000 nested elements must still parse with code 0.
TEST(XmlKit, DeepDocumentIsSafe) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  XmlParseResult parsed = parseXmlBytes(deep);
  EXPECT_EQ(parsed.code, 0);
}

}  // namespace
}  // namespace vorbix
