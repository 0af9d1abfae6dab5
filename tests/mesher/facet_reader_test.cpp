/*
 * Checks the reader of facet info files: each test writes text to one file in a temporary folder,
 * parses it with readFacetInfoFile, and compares the FacetBody list it returns or the
 * FacetFileError it throws. The fixture's read and failure helpers share that single path, so
 * every call replaces the text of the call before it. failure turns a reading error into its
 * message, which lets whole tables of broken inputs be checked as strings. Further tests cover the
 * line kept for each facet, CR/LF input, the refusal of anything but a regular file, and the
 * trimming, splitting and strict number helpers.
 */
#include "mesher/facet_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

using Points = std::vector<std::array<double, 3>>;
using Facets = std::vector<std::array<int32_t, 3>>;
using Ints = std::vector<int32_t>;

class FacetReader : public ::testing::Test {
 protected:
  // The file is rewritten before each read, so two reads in one test each see only their own text.
  std::vector<FacetBody> read(const std::string& text) {
    writeFile(path(), text);
    return readFacetInfoFile(path());
  }
  // The message of the reading error, or "(no error)".
  std::string failure(const std::string& text) {
    // Only FacetFileError is caught, so any other exception still fails the test; a read that
    // succeeds returns "(no error)", and a table row that expected a message then shows that
    // nothing failed.
    try {
      read(text);
    } catch (const FacetFileError& e) {
      return e.what();
    }
    return "(no error)";
  }
  std::string path() const { return dir_.file("part.facet"); }

  // Google Test builds a new fixture for each test, so each test gets an empty folder of its own.
  TempDir dir_;
};

TEST_F(FacetReader, CommentsBlankLinesAndUnknownRecordsBeforeTheFirstBodyAreIgnored) {
  const std::string body = "BodyID 5\naPoints 1\n0 1 2 3\n";
  // The noise holds body records (aPoints 2, Facets 1, FACE 1) that would fail or add data inside
  // a body, and a tab-joined BodyID line; the single body with id 5 shows that all of them are
  // skipped before the first BodyID.
  const std::string noise = "// a\n# b\n\n   \nUnits mm\naPoints 2\nFacets 1\nFACE 1\nBodyID\t7\n";
  const std::vector<FacetBody> plain = read(body);
  const std::vector<FacetBody> noisy = read(noise + body);
  ASSERT_EQ(noisy.size(), 1u);
  EXPECT_EQ(noisy[0].id, 5);
  EXPECT_EQ(noisy[0].points, plain[0].points);
  EXPECT_EQ(noisy[0].points, (Points{{1, 2, 3}}));
}

TEST_F(FacetReader, RecordsFillTheBodyInFileOrder) {
  // Points go to the slot of their id: "2 0 1 0" fills slot 2 with (0,1,0). FACE keeps at most its
  // count of values ("3 2 0 4 9" keeps 0 and 4), EDGE keeps every value after its id, Name keeps
  // the rest of the line with its inner spaces, and tokens after z are ignored.
  const std::vector<FacetBody> bodies = read(
      "BodyID 0\nName \"left part\"\naPoints 3\n0 0 0 0\n2 0 1 0\n1 1 0 0\nFacets 1\n0 0 1 2\n"
      "FACE 3 2 0 4 9\nFACE 5 5 1\nEDGE 1 0 1 1 2\npaVertexPoint 0 1\npaVertexPoint 2\n"
      "BodyID -1\nName plain  text\naPoints 1\n0 1e-3 -2.5 +4\naPoints 2\n1 7 8 9\n0 4 5 6 ignored\n");
  ASSERT_EQ(bodies.size(), 2u);
  const FacetBody& a = bodies[0];
  EXPECT_EQ(a.name, "left part");
  EXPECT_EQ(a.points, (Points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})) << "stored at their ids";
  EXPECT_EQ(a.facets, (Facets{{0, 1, 2}}));
  ASSERT_EQ(a.faces.size(), 2u);
  EXPECT_EQ(a.faces[0].id, 3);
  EXPECT_EQ(a.faces[0].indices, (Ints{0, 4})) << "count 2 keeps two";
  EXPECT_EQ(a.faces[1].indices, (Ints{1})) << "count 5 keeps what the line holds";
  ASSERT_EQ(a.edges.size(), 1u);
  EXPECT_EQ(a.edges[0].indices, (Ints{0, 1, 1, 2}));
  EXPECT_EQ(a.vertexPoints, (Ints{2})) << "a later record replaces";
  const FacetBody& b = bodies[1];
  EXPECT_EQ(b.id, -1);
  EXPECT_EQ(b.name, "plain  text");
  // The second aPoints block of body -1 replaces the first, so the point at (0,1e-3,-2.5) is gone.
  EXPECT_EQ(b.points, (Points{{4, 5, 6}, {7, 8, 9}})) << "a later block replaces the earlier list";
}

TEST_F(FacetReader, EachFacetKeepsTheLineThatSetIt) {
  const std::vector<FacetBody> bodies =
      read("BodyID 1\naPoints 3\n0 0 0 0\n1 1 0 0\n2 0 1 0\n# the facets\nFacets 3\n2 0 1 2\n0 2 1 0\n2 1 2 0\n");
  EXPECT_EQ(bodies[0].facetsLine, 7);
  EXPECT_EQ(bodies[0].facetLines, (std::vector<int64_t>{9, 0, 10})) << "facet 1 is set by no line; a later line wins";
  EXPECT_EQ(bodies[0].facets, (Facets{{2, 1, 0}, {0, 0, 0}, {1, 2, 0}}));
}

TEST_F(FacetReader, PointsThatNoLineSetsStayAtTheOrigin) {
  // Three points are announced, but the lines set only ids 2 (twice) and 0, so slot 1 stays at
  // (0,0,0) and slot 2 holds the later (2,2,2).
  const std::vector<FacetBody> bodies = read("BodyID 1\naPoints 3\n2 1 1 1\n2 2 2 2\n0 3 3 3\n");
  EXPECT_EQ(bodies[0].points, (Points{{3, 3, 3}, {0, 0, 0}, {2, 2, 2}}));
}

TEST_F(FacetReader, CrLfLineEndsReadLikeLineFeeds) {
  const std::vector<FacetBody> lf = read("BodyID 1\naPoints 1\n0 1 2 3\nEDGE 2 0 0\n");
  const std::vector<FacetBody> crlf = read("BodyID 1\r\naPoints 1\r\n0 1 2 3\r\nEDGE 2 0 0\r\n");
  EXPECT_EQ(crlf[0].points, lf[0].points);
  EXPECT_EQ(crlf[0].edges[0].indices, lf[0].edges[0].indices);
}

TEST_F(FacetReader, BrokenFilesGiveTheirMessage) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Inside a point block, blank and comment lines count as records and fail, unlike before the
  // first body. A count of 2000000000 with one full record ends in the end-of-file error, and a
  // short record is reported first. Values beyond 32 bits, nan and 1e999 are refused as malformed
  // text.
  const Case cases[] = {
      {"// only a comment\n", "Facet info file did not contain any BodyID records."},
      {"", "Facet info file did not contain any BodyID records."},
      {"BodyID 5 x\n", "Expected integer for BodyID, got: 5 x"},
      {"BodyID 99999999999\n", "Expected integer for BodyID, got: 99999999999"},
      {"BodyID 1\naPoints 3\n0 0 0 0\n3 0 0 0\n", "Point id out of range: 3"},
      {"BodyID 1\naPoints 3\n-1 0 0 0\n", "Point id out of range: -1"},
      {"BodyID 1\naPoints 3\n0 0 0\n", "Invalid point record: 0 0 0"},
      {"BodyID 1\naPoints 2\n0 0 0 0\n\n", "Invalid point record: "},
      {"BodyID 1\naPoints 2\n0 0 0 0\n// comment\n", "Invalid point record: // comment"},
      {"BodyID 1\naPoints 1\n0 x1 0 0\n", "Expected number for point x, got: x1"},
      {"BodyID 1\naPoints 1\n0 0 1.5.2 0\n", "Expected number for point y, got: 1.5.2"},
      {"BodyID 1\naPoints 1\n0 0 0 nan\n", "Expected number for point z, got: nan"},
      {"BodyID 1\naPoints 1\n0 0 0 1e999\n", "Expected number for point z, got: 1e999"},
      {"BodyID 1\naPoints 1\n1.0 0 0 0\n", "Expected integer for point id, got: 1.0"},
      {"BodyID 1\naPoints 3\n0 0 0 0\n", "Unexpected end of file while reading points."},
      {"BodyID 1\naPoints 2000000000\n0 0 0 0\n", "Unexpected end of file while reading points."},
      {"BodyID 1\naPoints 2000000000\n0 0 0\n", "Invalid point record: 0 0 0"},
      {"BodyID 1\naPoints -3\n", "Point count out of range: -3"},
      {"BodyID 1\naPoints three\n", "Expected integer for aPoints, got: three"},
      {"BodyID 1\nFacets 2\n0 0 1 2\n", "Unexpected end of file while reading facets."},
      {"BodyID 1\nFacets -1\n", "Facet count out of range: -1"},
      {"BodyID 1\nFacets 1\n0 0 1\n", "Invalid facet record: 0 0 1"},
      {"BodyID 1\nFacets 1\n1 0 1 2\n", "Facet id out of range: 1"},
      {"BodyID 1\nFacets 1\n0 0 1 b\n", "Expected integer for facet n3, got: b"},
      {"BodyID 1\nFACE 1\n", "Invalid FACE record: FACE 1"},
      {"BodyID 1\nFACE 1 2 0 z\n", "Expected integer for FACE triangle id, got: z"},
      {"BodyID 1\nFACE 1 two\n", "Expected integer for FACE triangle count, got: two"},
      {"BodyID 1\nEDGE 4\n", "Invalid EDGE record: EDGE 4"},
      {"BodyID 1\nEDGE q 1\n", "Expected integer for EDGE id, got: q"},
      {"BodyID 1\npaVertexPoint 1 -\n", "Expected integer for vertex point id, got: -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure(c.text), c.message);
  }
}

TEST_F(FacetReader, AnErrorNamesTheFileAndTheLine) {
  writeFile(path(), "BodyID 1\n# comment\naPoints 2\n0 0 0 0\n1 0 0\n");
  try {
    readFacetInfoFile(path());
    FAIL() << "no error";
  } catch (const FacetFileError& e) {
    EXPECT_EQ(e.path(), path());
    EXPECT_EQ(e.line(), 5);
  }
}

TEST_F(FacetReader, OnlyARegularFileIsRead) {
  const std::string missing = dir_.file("missing.facet");
  const std::string fifo = dir_.file("pipe.facet");
  // Nothing writes to the FIFO, so opening it to read would block; it must be refused before it is
  // opened.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir_.file("link.facet");
  writeFile(path(), "BodyID 4\n");
  std::filesystem::create_symlink(path(), link);
  const std::string device = dir_.file("device.facet");
  std::filesystem::create_symlink("/dev/zero", device);
  struct Case {
    std::string path;
    std::string reason;
  };
  // A FIFO nobody writes would wait for ever; /dev/zero never ends.
  for (const Case& c : {Case{missing, "No such file or directory"}, Case{fifo, "not a regular file"},
                        Case{device, "not a regular file"}, Case{dir_.path().string(), "not a regular file"}}) {
    SCOPED_TRACE(c.path);
    try {
      readFacetInfoFile(c.path);
      ADD_FAILURE() << "no error";
    } catch (const FacetFileError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open facet info file: " + c.path + " (" + c.reason + ")");
      EXPECT_EQ(e.path(), c.path);
      EXPECT_EQ(e.line(), 0);
    }
  }
  EXPECT_EQ(readFacetInfoFile(link).at(0).id, 4) << "a link to a regular file is read";
}

// expectInteger takes an optional sign and the full 32-bit range, down to -2147483648; one past
// the maximum, hex, trailing characters and inner spaces throw std::invalid_argument. expectNumber
// also takes forms such as "+.5", but refuses inf, nan, hex floats, a comma decimal and a bare
// exponent. The second argument is the field name; the messages in the broken-file table use it in
// the form "Expected integer for BodyID".
TEST(FacetText, TrimSplitAndNumbers) {
  EXPECT_EQ(trimWhitespace(" \t a b \r\n"), "a b");
  EXPECT_EQ(trimWhitespace(" \r\n\t"), "");
  EXPECT_EQ(splitTokens("  a\tbb \r c\n"), (std::vector<std::string>{"a", "bb", "c"}));
  EXPECT_TRUE(splitTokens(" \t ").empty());
  EXPECT_EQ(expectInteger("+12", "f"), 12);
  EXPECT_EQ(expectInteger("-2147483648", "f"), -2147483648LL);
  EXPECT_EQ(expectNumber("-1.25e-3", "f"), -1.25e-3);
  EXPECT_EQ(expectNumber("+.5", "f"), 0.5);
  EXPECT_EQ(expectNumber("7", "f"), 7.0);
  for (const char* bad : {"", "+", "+-1", "1 2", "0x10", "12a", "2147483648"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(expectInteger(bad, "f"), std::invalid_argument);
  }
  for (const char* bad : {"", "inf", "-nan", "1e", "0x1p3", "1,5"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(expectNumber(bad, "f"), std::invalid_argument);
  }
}

}  // namespace
}  // namespace vorbix::test
