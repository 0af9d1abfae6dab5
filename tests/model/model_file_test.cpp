/*
 * Checks reading and writing model XML files: readXmlDocument fills a cfeamodel from a path,
 * writeXmlDocument and writeXmlElement produce documents and nodes, and each kind of element the
 * reader cannot use is reported. Problems reach the caller in three ways: a result text that holds
 * the latest misfit, log lines captured by RecordingWindow, and the unreadNumbers and
 * unknownElements counters on the root. Most cases wrap a body with inRoot and read it through
 * test::readModelText, which reads the scratch file model.xmd that the log lines name. Parse
 * failures return nullptr before the model is changed; misfits let reading go on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "core/text.h"
#include "model/model_classes.h"
#include "model/model_file.h"
#include "model/model_reader.h"
#include "model/model_writer.h"
#include "model_test_util.h"
#include "support/recording_window.h"

namespace vorbix {
namespace {

// An empty optional prints as "(none)", which stands for "no message was produced".
std::string narrow(const std::optional<std::wstring>& text) { return text ? toNarrowText(*text) : "(none)"; }

std::string inRoot(const std::string& body) { return "<?xml version=\"1.0\"?>\n<feamodel>\n" + body + "\n</feamodel>\n"; }

TEST(ModelFile, FullModelReadsEveryMember) {
  cfeamodel model;
  std::optional<std::wstring> text;
  // On success the model pointer itself is returned, and the text stays empty when every element
  // fits.
  ASSERT_EQ(readXmlDocument(&model, test::widePath(test::dataPath("full_model.xmd")), text), &model);
  EXPECT_FALSE(text) << narrow(text);
  // The fixture gives every bound member, so nothing is left at its marker or empty.
  EXPECT_EQ(test::unsetMembers(model), "");

  ASSERT_TRUE(model.system);
  EXPECT_EQ(model.xmd_version, 2.53);
  EXPECT_EQ(model.system->productID, 8);
  EXPECT_EQ(model.system->data_title.view(), L"Bracket test");
  EXPECT_EQ(model.system->sys_analysis_field, (std::vector<std::wstring>{L"continuum_field", L"thermal_field"}));
  // The member starts with an underscore and a digit, while the file can name it in two ways (see
  // the chained stage test).
  EXPECT_EQ(model.system->sys_analysis_eigen->_2ndAnalysisType, 1);
  EXPECT_EQ(model.system->sys_units->length_scale, (std::vector<double>{0.001, 0.0}));
  EXPECT_EQ(model.system->sys_opt_acceleration->yacel, -9.81);
  EXPECT_EQ(model.system->sys_opt_rotationframe->timetable->type, 2);
  ASSERT_EQ(model.boundary_condition.size(), 1u);
  const cboundary_condition& set = *model.boundary_condition[0];
  EXPECT_EQ(set.type.view(), L"bc_nodefixed");
  EXPECT_EQ(set.time->time_values, (std::vector<double>{2.0, 4.0, 90.0}));
  EXPECT_STREQ(set.auxtime->elementName(), L"time_function");
  EXPECT_EQ(set.bc_rigidjoint->qtol, 0.03);
  EXPECT_EQ(set.nodal_local_coordinates->bz, 1.0);
  EXPECT_EQ(model.boundary_condition_auxiliary->geom_line[0]->length, 5.0);
  EXPECT_EQ(model.material[0]->RGBcolor->green, 128);
  EXPECT_EQ(model.material[0]->kcm_geometry_disabled[0]->ID, 18);
}

TEST(ModelFile, WriteReadWriteGivesTheSameTree) {
  cfeamodel model;
  std::optional<std::wstring> text;
  ASSERT_NE(readXmlDocument(&model, test::widePath(test::dataPath("full_model.xmd")), text), nullptr);

  const std::string first = test::scratchDirectory() + "/first.xmd";
  const std::string second = test::scratchDirectory() + "/second.xmd";
  // Writing returns 0 and sets the text to "No error", unlike reading, which leaves the text empty
  // on success.
  ASSERT_EQ(writeXmlDocument(&model, test::widePath(first), text), 0);
  EXPECT_EQ(narrow(text), "No error");

  cfeamodel reread;
  std::optional<std::wstring> readText;
  ASSERT_NE(readXmlDocument(&reread, test::widePath(first), readText), nullptr);
  EXPECT_FALSE(readText) << narrow(readText);
  // The reread tree must equal the original in every member, so nothing is lost in the write and
  // read round trip.
  EXPECT_EQ(test::firstDifference(reread, model), "");
  ASSERT_EQ(writeXmlDocument(&reread, test::widePath(second), text), 0);

  const std::string bytes = test::readFileBytes(first);
  // Writing the reread tree gives byte-identical output, so the writer's output depends only on
  // the tree; the first two bytes are the UTF-16 little-endian byte order mark.
  EXPECT_EQ(bytes, test::readFileBytes(second));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));

  std::optional<std::wstring> failText;
  // A path that cannot be opened returns 21 together with this text.
  EXPECT_EQ(writeXmlDocument(&model, L"/nonexistent-dir/x.xmd", failText), 21);
  EXPECT_EQ(narrow(failText), "Error: Unable to open file for writing");
}

TEST(ModelFile, WriterLeavesUnsetMembersOutAndKeepsKindOrder) {
  csystem system;
  system.data_title.reset();
  system.productID = kUnsetInt;
  system.data_version = 11.0;
  system.opt_fem = {4};
  system.sys_analysis_field = {L"thermal_field"};
  system.sys_units.reset(std::make_unique<csys_units>());
  XmlNode node(L"system");
  // The null title and the unset productID are left out; the rest comes out grouped by member
  // kind, not in the order the members were set.
  writeXmlElement(system, node);
  std::wstring names;
  for (std::size_t i = 0; i < node.childCount(); ++i) names += node.childAt(i).name() + L" ";
  // String arrays, ints and int arrays, doubles and double arrays, then objects.
  EXPECT_EQ(names, L"sys_analysis_field opt_fem data_version sys_units ");
}

TEST(ModelFile, AbsentMembersKeepTheirDefaults) {
  cfeamodel model;
  // The second system element replaces the first, so the checks below see a newly created system
  // in which only its three empty children were read.
  test::ModelRead read = test::readModelText(model, inRoot("<xmd_version>2.53</xmd_version>\n<system/>\n"
                                                     "<boundary_condition i=\"0\"><type>bc_force</type></boundary_condition>\n"
                                                     "<system><sys_opt_restart></sys_opt_restart><sys_units/>"
                                                     "<sys_opt_rotationframe/></system>"));
  EXPECT_FALSE(read.resultText) << narrow(read.resultText);
  ASSERT_TRUE(model.system);
  const csystem& system = *model.system;
  EXPECT_EQ(system.productID, 0);
  // Absent members hold the defaults that the constructors set, such as productID 0 and this
  // title, or the unset marker where no default exists.
  EXPECT_EQ(system.data_title.view(), L"XMD V2.53");
  EXPECT_TRUE(isUnset(system.field_dimension));
  EXPECT_TRUE(isUnset(system.opt_multithread));
  EXPECT_TRUE(system.sys_analysis_field.empty());
  EXPECT_FALSE(system.sys_timestep);
  // An element with no content still creates its object, and that object carries the class
  // defaults.
  EXPECT_EQ(system.sys_opt_restart->bool_norestart, 1);
  EXPECT_EQ(system.sys_opt_restart->save_interval, 0);
  EXPECT_TRUE(isUnset(system.sys_opt_restart->restart));
  EXPECT_EQ(system.sys_units->unit_gc, 1.0);
  EXPECT_EQ(system.sys_opt_rotationframe->xcenter, 0.0);
  EXPECT_TRUE(isUnset(system.sys_opt_rotationframe->rot_speed));
  EXPECT_TRUE(isUnset(system.sys_opt_rotationframe->Coriolis));
  EXPECT_FALSE(model.mesh_controls);
  EXPECT_FALSE(model.opt_optimization);
  EXPECT_TRUE(model.material.empty());

  const cboundary_condition& set = *model.boundary_condition[0];
  EXPECT_EQ(set.disabled, 0);
  EXPECT_EQ(set.use_local_coordinate, 0);
  EXPECT_EQ(set.use_total, 0);
  EXPECT_EQ(set.geometry_option, 0);
  EXPECT_TRUE(isUnset(set.phase_angle));
  EXPECT_TRUE(set.geometry.empty());
  EXPECT_FALSE(set.time);
}

// Each case returns the model, leaves one misfit message and still reads the xmd_version that
// follows it.
TEST(ModelFile, MisfitsAreReportedAndReadingGoesOn) {
  struct Case {
    const char* label;
    std::string body;
    const char* message;
  } cases[] = {
      {"capitalised object", "<System><productID>1</productID></System>",
       "'System' does not fit any 'feamodel' data!"},
      {"empty scalar", "<system><field_dimension/></system>", "'field_dimension' does not fit any 'system' data!"},
      {"blank scalar", "<system><field_dimension>  </field_dimension></system>",
       "'field_dimension' does not fit any 'system' data!"},
      {"tag name, not class name",
       "<boundary_condition><time><typo>1</typo></time></boundary_condition>", "'typo' does not fit any 'time' data!"},
      {"value array without i", "<system><sys_mesh_remesh>4</sys_mesh_remesh></system>",
       "'sys_mesh_remesh' does not fit any 'system' data!"},
      {"timetable under system", "<system><timetable><type>1</type></timetable></system>",
       "'timetable' does not fit any 'system' data!"},
      {"last misfit wins", "<nosuch>1</nosuch><system><other>2</other></system>",
       "'other' does not fit any 'system' data!"},
      {"no number for an int", "<system><productID>abc</productID></system>",
       "'productID' does not fit any 'system' data!"},
  };
  for (const Case& c : cases) {
    cfeamodel model;
    test::ModelRead read = test::readModelText(model, inRoot(c.body + "<xmd_version>2.5</xmd_version>"));
    EXPECT_EQ(read.returned, &model) << c.label;
    EXPECT_EQ(narrow(read.resultText), c.message) << c.label;
    // Reading goes on after a misfit, so the value placed after the bad element is still stored.
    EXPECT_EQ(model.xmd_version, 2.5) << c.label;  // the rest of the file is read
  }

  // Members keep their values when their element does not fit.
  cfeamodel model;
  // An element that does not fit leaves the member untouched: the unparsable productID stays 0 and
  // the empty field_dimension stays unset.
  test::readModelText(model, inRoot("<system><productID>abc</productID><field_dimension/></system>"));
  EXPECT_EQ(model.system->productID, 0);
  EXPECT_TRUE(isUnset(model.system->field_dimension));
}

// A number text that gives no usable value is logged with the file, its line, the element and
// the text, and counted in the root, so that a run does not analyse the model; a number is the
// whole field, so one followed by other text ("2.5mm", "7 x") is refused as well.
TEST(ModelFile, UnreadNumbersAreLoggedWithTheirLineAndCounted) {
  // RecordingWindow captures what the reader logs during this test so that the text can be
  // searched below.
  test::RecordingWindow window;
  cfeamodel model;
  const std::string body =
      "<xmd_version>2.5</xmd_version>\n"                                          // line 3
      "<system><field_dimension>3</field_dimension></system>\n"                  // 4
      "<boundary_condition i=\"0\">\n"                                           // 5
      "<type_values i=\"0\">abc</type_values>\n"                                 // 6
      "<type_values i=\"1\">nan</type_values>\n"                                 // 7
      "<type_values i=\"2\">1e999</type_values>\n"                               // 8
      "<type_values i=\"3\">2.5mm</type_values>\n"                               // 9
      "<geometry i=\"0\">99999999999</geometry>\n"                               // 10
      "<time><type>1</type><time_values i=\"0\">-inf</time_values></time>\n"   // 11
      "</boundary_condition>";
  test::ModelRead read = test::readModelText(model, inRoot(body));
  EXPECT_EQ(read.returned, &model);
  EXPECT_EQ(narrow(read.resultText), "'type_values' does not fit any 'boundary_condition' data!");
  // Six values are refused: text, nan, the overflowing 1e999, trailing text, an int out of 32-bit
  // range and -inf.
  EXPECT_EQ(model.unreadNumbers, 6u);
  const std::string log = window.text();
  const std::string file = test::scratchDirectory() + "/model.xmd";
  for (const std::string line : {
           ", line 6: the value \"abc\" of <type_values> in <boundary_condition> is not a finite number\n",
           ", line 7: the value \"nan\" of <type_values> in <boundary_condition> is not a finite number\n",
           ", line 8: the value \"1e999\" of <type_values>",
           ", line 9: the value \"2.5mm\" of <type_values> in <boundary_condition> is not a number: text follows the "
           "number\n",
           ", line 10: the value \"99999999999\" of <geometry> in <boundary_condition> is not a 32-bit integer\n",
           ", line 11: the value \"-inf\" of <time_values> in <time> is not a finite number\n"}) {
    EXPECT_NE(log.find("Error! Model file " + file + line), std::string::npos) << line << "\n" << log;
  }
  ASSERT_EQ(model.boundary_condition.size(), 1u);

  cfeamodel clean;
  test::readModelText(clean, inRoot("<xmd_version>2.5</xmd_version><system><field_dimension>3</field_dimension>"
                                    "</system>"));
  // A file whose numbers all read leaves the counter at 0, so the count above comes only from the
  // bad values.
  EXPECT_EQ(clean.unreadNumbers, 0u);
}

// An element that gives its parent nothing is logged with the file, its line, its name and its
// parent, with the nearest name the parent knows when one is close, and counted apart from the
// numbers: a misspelt property or value, a misspelt list (its entries have an index attribute,
// which must not hide it), a list of values written without the index, a member with an index
// it does not take, a number member without its number and an attribute other than the index.
TEST(ModelFile, ElementsThatGiveTheirParentNothingAreNamedAndCounted) {
  test::RecordingWindow window;
  cfeamodel model;
  const std::string body =
      "<xmd_version>2.5</xmd_version>\n"                                          // line 3
      "<material i=\"0\">\n"                                                     // 4
      "<prop_youngs_modulus><value>210000</value></prop_youngs_modulus>\n"        // 5
      "<prop_poisson_ratio><valeu>0.3</valeu></prop_poisson_ratio>\n"             // 6
      "<prop_mass_density><value></value></prop_mass_density>\n"                  // 7
      "<geometry>4</geometry>\n"                                                  // 8
      "<name></name>\n"                                                           // 9
      "</material>\n"                                                             // 10
      "<boundary_conditon i=\"0\"><type>bc_nodefixed</type></boundary_conditon>\n"  // 11
      "<Material i=\"1\"><name>steel</name></Material>\n"                          // 12
      "<system i=\"0\"><field_dimension>3</field_dimension></system>\n"            // 13
      "<quixotic_member i=\"0\"><x>1</x></quixotic_member>\n"                      // 14
      "<material i=\"2\" unit=\"MPa\"><name>two</name></material>";                  // 15
  test::ModelRead read = test::readModelText(model, inRoot(body));
  EXPECT_EQ(read.returned, &model);
  EXPECT_TRUE(read.resultText);
  // Nine elements are counted, one for each of the log lines below, and none of them adds to the
  // number counter.
  EXPECT_EQ(model.unknownElements, 9u);
  EXPECT_EQ(model.unreadNumbers, 0u);
  // The misspelt boundary_conditon and the capitalised Material create nothing, which leaves the
  // materials at entries 0 and 2.
  EXPECT_TRUE(model.boundary_condition.empty());
  ASSERT_EQ(model.material.size(), 2u) << "the misspelt list is no material";
  // An empty text member is an empty text.
  ASSERT_TRUE(model.material[0]->name);
  EXPECT_EQ(model.material[0]->name.view(), L"");
  const std::string log = window.text();
  const std::string file = test::scratchDirectory() + "/model.xmd";
  // A nearby known name is offered as a suggestion; a name with nothing close, such as
  // quixotic_member, gets the general hint.
  for (const std::string line :
       {", line 5: <prop_youngs_modulus> in <material> is no element of <material>; did you mean "
        "<prop_young_modulus>?\n",
        ", line 6: <valeu> in <prop_poisson_ratio> is no element of <prop_poisson_ratio>; did you mean <value>?\n",
        ", line 7: <value> in <prop_mass_density> is empty: it needs a number\n",
        ", line 8: <geometry> in <material> is an entry of a list and has no index: write each entry with its "
        "attribute i, counted from 0 (<geometry i=\"0\">, <geometry i=\"1\">, ...)\n",
        ", line 11: <boundary_conditon> in <feamodel> is no element of <feamodel>; did you mean "
        "<boundary_condition>?\n",
        ", line 12: <Material> in <feamodel> is no element of <feamodel>; did you mean <material>?\n",
        ", line 13: <system> in <feamodel> is no list: write it without the attribute i\n",
        ", line 14: <quixotic_member> in <feamodel> is no element of <feamodel> (a misspelt name?)\n",
        ", line 15: <material> in <feamodel> has the attribute unit, which the reader does not know; the only "
        "attribute is i, the index of a list entry\n"}) {
    EXPECT_NE(log.find("Error! Model file " + file + line), std::string::npos) << line << "\n" << log;
  }
}

TEST(ModelFile, OnlyARegularFileIsReadAsTheModel) {
  test::RecordingWindow window;
  const std::string path = test::scratchDirectory() + "/pipe.xmd";
  // A FIFO would block an open that waits for a writer, so refusing it shows that the reader
  // checks the file type before opening it.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  cfeamodel model;
  std::optional<std::wstring> text;
  EXPECT_EQ(readXmlDocument(&model, test::widePath(path), text), nullptr) << "a FIFO is refused, not waited on";
  // The caller sees the same text as for a missing file; only the log adds why the path was
  // refused.
  EXPECT_EQ(narrow(text), "Error: File not found");
  EXPECT_NE(window.text().find("Model file " + path + ": Error: File not found (not a regular file)\n"),
            std::string::npos)
      << window.text();
  std::remove(path.c_str());
}

TEST(ModelFile, MisfitMessageStaysWithin99CharactersAndKeepsItsReason) {
  const std::string longName(200, 'q');
  cfeamodel model;
  test::ModelRead read = test::readModelText(model, inRoot("<" + longName + ">1</" + longName + ">"));
  ASSERT_TRUE(read.resultText);
  // The name is shortened so that the message still says what is wrong.
  EXPECT_EQ(*read.resultText, L"'" + std::wstring(32, L'q') + L"...' does not fit any 'feamodel' data!");
  EXPECT_LE(read.resultText->size(), 99u);
}

TEST(ModelFile, TwoTopLevelElementsAreReadFromTheTopNode) {
  cfeamodel model;
  // With two top-level elements the reader starts at the unnamed top node, so feamodel misfits
  // against '' and the top-level xmd_version 2.25 is stored.
  test::ModelRead read = test::readModelText(model, "<feamodel><xmd_version>1</xmd_version></feamodel>\n"
                                              "<xmd_version>2.25</xmd_version>\n");
  EXPECT_EQ(narrow(read.resultText), "'feamodel' does not fit any '' data!");
  EXPECT_EQ(model.xmd_version, 2.25);
}

// The cases pin the conversions: surrounding blanks and trailing text are accepted, an int stops
// at the first non-digit (1e3 gives 1000.0 as a double but 1 as an int) and an out-of-range int is
// clamped.
TEST(ModelFile, ScalarConversions) {
  struct Case {
    const char* text;
    double asDouble;
    int32_t asInt;
  } cases[] = {
      {" 2.53 ", 2.53, 2},
      {"2.53 mm", 2.53, 2},
      {"-2147483648", -2147483648.0, INT32_MIN},
      {"99999999999", 99999999999.0, INT32_MAX},
      {"-99999999999", -99999999999.0, INT32_MIN},
      {"+7", 7.0, 7},
      {"1e3", 1000.0, 1},
  };
  for (const Case& c : cases) {
    cfeamodel model;
    test::ModelRead read = test::readModelText(model, inRoot(std::string("<xmd_version>") + c.text +
                                                       "</xmd_version><system><productID>" + c.text +
                                                       "</productID></system>"));
    EXPECT_FALSE(read.resultText) << c.text;
    EXPECT_EQ(model.xmd_version, c.asDouble) << c.text;
    EXPECT_EQ(model.system->productID, c.asInt) << c.text;
  }
  // The unset int reads as not given.
  cfeamodel model;
  // Reading INT32_MIN produces the unset marker, so the member ends up as if it had not been
  // given.
  test::readModelText(model, inRoot("<system><field_dimension>-2147483648</field_dimension></system>"));
  EXPECT_TRUE(isUnset(model.system->field_dimension));
}

TEST(ModelFile, Arrays) {
  cfeamodel model;
  // The i values do not place anything: entries i="7", no i, i="x", i="" and a repeated i="0" are
  // all appended in document order, giving five values and five materials.
  test::ModelRead read = test::readModelText(
      model, inRoot("<boundary_condition><time>"
                    "<time_values i=\"0\">5</time_values><time_values i=\"1\">4</time_values>"
                    "<time_values i=\"7\">3</time_values><time_values>2</time_values>"
                    "<time_values i=\"x\">1</time_values>"
                    "</time></boundary_condition>"
                    "<material i=\"x\"><name>a</name></material><material i=\"\"><name>b</name></material>"
                    "<material i=\"0\"><name>c</name></material><material><name>d</name></material>"
                    "<material i=\"0\"><name>e</name></material>"));
  EXPECT_FALSE(read.resultText) << narrow(read.resultText);
  EXPECT_EQ(model.boundary_condition[0]->time->time_values, (std::vector<double>{5, 4, 3, 2, 1}));
  ASSERT_EQ(model.material.size(), 5u);
  const wchar_t* names[] = {L"a", L"b", L"c", L"d", L"e"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(model.material[i]->name.view(), names[i]);
}

TEST(ModelFile, ArrayRunsEndAtAnotherElement) {
  cfeamodel model;
  test::ModelRead read = test::readModelText(
      model, inRoot("<system>"
                    "<opt_fem i=\"0\">1</opt_fem><productID>8</productID><opt_fem i=\"1\">2</opt_fem>"
                    "<sys_mesh_remesh i=\"0\">4</sys_mesh_remesh><Sys_mesh_remesh i=\"1\">7</Sys_mesh_remesh>"
                    "</system>"
                    "<material i=\"0\"><name>a</name></material>"
                    "<xmd_version>2.53</xmd_version>"
                    "<material i=\"1\"><name>b</name></material>"));
  // The stray element inside the run is read as itself, not swallowed into the array.
  EXPECT_EQ(model.system->productID, 8);
  EXPECT_EQ(model.system->opt_fem, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(model.xmd_version, 2.53);
  ASSERT_EQ(model.material.size(), 2u);
  EXPECT_EQ(model.material[1]->name.view(), L"b");
  // A differently cased name is not part of the run: it is reported and its value lost.
  EXPECT_EQ(model.system->sys_mesh_remesh, (std::vector<double>{4}));
  EXPECT_EQ(narrow(read.resultText), "'Sys_mesh_remesh' does not fit any 'system' data!");

  // A foreign element between array elements is reported; the array keeps both values.
  cfeamodel withJunk;
  test::ModelRead junk = test::readModelText(
      withJunk, inRoot("<boundary_condition><time><time_values i=\"0\">1</time_values><junk>5</junk>"
                       "<time_values i=\"1\">2</time_values></time></boundary_condition>"));
  EXPECT_EQ(withJunk.boundary_condition[0]->time->time_values, (std::vector<double>{1, 2}));
  EXPECT_EQ(narrow(junk.resultText), "'junk' does not fit any 'time' data!");

  // An empty element inside a value run is reported, not converted.
  cfeamodel other;
  test::ModelRead second = test::readModelText(
      other, inRoot("<system><opt_fem i=\"0\">1</opt_fem><opt_fem i=\"1\"/><opt_fem i=\"2\">3</opt_fem></system>"));
  // The empty entry stores nothing, so the later 3 moves up to index 1.
  EXPECT_EQ(other.system->opt_fem, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(narrow(second.resultText), "'opt_fem' does not fit any 'system' data!");
}

TEST(ModelFile, IndexedElements) {
  cfeamodel model;
  test::ModelRead read = test::readModelText(
      model, inRoot("<system><productID i=\"0\">3</productID><sys_timestep i=\"0\"><start_time>1</start_time>"
                    "</sys_timestep><nosuch i=\"0\"/></system>"));
  // An indexed scalar is reported and still stored; an indexed element without text that is no
  // object array is not read, and counts as an element the parent does not take (the last, the
  // unknown one, is the misfit reported).
  EXPECT_EQ(model.system->productID, 3);
  EXPECT_FALSE(model.system->sys_timestep);
  EXPECT_EQ(model.unknownElements, 2u);
  EXPECT_EQ(narrow(read.resultText), "'nosuch' does not fit any 'system' data!");
}

TEST(ModelFile, RepeatedMembersTheLaterWins) {
  cfeamodel model;
  test::readModelText(model, inRoot("<system><data_title>one</data_title><data_title>two</data_title>"
                                    "<productID>1</productID></system><system><productID>2</productID></system>"));
  // A repeated system element replaces the whole earlier object, so the first title is lost and
  // the new object's default title shows.
  EXPECT_EQ(model.system->productID, 2);
  EXPECT_EQ(model.system->data_title.view(), L"XMD V2.53");  // the second system replaced the first
}

// The chained stage is read under its XML name and under the older name that begins with a
// digit, and is written under the XML name only, once.
TEST(ModelFile, ChainedStageTakesEitherNameAndIsWrittenUnderTheXmlName) {
  // Both spellings fill the same member; the writer then gives a single child under
  // secondAnalysisType with the text 2.
  for (const char* name : {"secondAnalysisType", "2ndAnalysisType"}) {
    SCOPED_TRACE(name);
    cfeamodel model;
    const std::string element = std::string("<") + name + ">2</" + name + ">";
    test::ModelRead read =
        test::readModelText(model, inRoot("<system><sys_analysis_eigen>" + element + "</sys_analysis_eigen></system>"));
    EXPECT_FALSE(read.resultText) << narrow(read.resultText);
    ASSERT_TRUE(model.system && model.system->sys_analysis_eigen);
    EXPECT_EQ(model.system->sys_analysis_eigen->_2ndAnalysisType, 2);

    XmlNode node(L"sys_analysis_eigen");
    writeXmlElement(*model.system->sys_analysis_eigen, node);
    ASSERT_EQ(node.childCount(), 1u);
    EXPECT_EQ(node.childAt(0).name(), L"secondAnalysisType");
    ASSERT_NE(node.childAt(0).text(0), nullptr);
    EXPECT_EQ(*node.childAt(0).text(0), L"2");

    // The copy constructor carries this member over as well.
    const csys_analysis_eigen copy(*model.system->sys_analysis_eigen);
    EXPECT_EQ(copy._2ndAnalysisType, 2);
  }
}

TEST(ModelFile, QuilletModel) {
  cfeamodel model;
  // A loosely spaced encoding declaration and a blank before the end tag's closing bracket are
  // accepted and change nothing in what is read.
  test::ModelRead read = test::readModelText(model,
                                       "<?xml version=\"1.0\" encoding =\"utf - 16\"?>\n"
                                       "<feamodel>\n"
                                       "<xmd_version>2.53</xmd_version>\n"
                                       "<system>\n"
                                       "<data_title>plorn</data_title>\n"
                                       "<productID>8</productID>\n"
                                       "<field_dimension>3</field_dimension >\n"
                                       "</system>\n"
                                       "</feamodel>\n");
  EXPECT_FALSE(read.resultText) << narrow(read.resultText);
  EXPECT_EQ(model.xmd_version, 2.53);
  EXPECT_EQ(model.system->data_title.view(), L"plorn");
  EXPECT_EQ(model.system->productID, 8);
  EXPECT_EQ(model.system->field_dimension, 3);
}

TEST(ModelFile, ParseFailuresLeaveTheModelUntouched) {
  struct Case {
    const char* label;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"empty file", "", "Error: No XML data"},
      {"no element", "<?xml version=\"1.0\"?>\n<!-- nothing at all here -->\n", "Warning: No XML tag found"},
      {"mismatch", inRoot("<system><productID>1</productID></sytem>"), "Error: Unmatched end tag"},
  };
  for (const Case& c : cases) {
    cfeamodel model;
    // Each failure returns nullptr and leaves the model without a system, even in the mismatch
    // case, where a system start tag was read before the error was found.
    test::ModelRead read = test::readModelText(model, c.bytes);
    EXPECT_EQ(read.returned, nullptr) << c.label;
    EXPECT_EQ(narrow(read.resultText), c.text) << c.label;
    EXPECT_FALSE(model.system) << c.label;
  }
  cfeamodel model;
  std::optional<std::wstring> text;
  // A missing directory gives the same text as a missing file.
  EXPECT_EQ(readXmlDocument(&model, L"/nonexistent-dir/model.xmd", text), nullptr);
  EXPECT_EQ(narrow(text), "Error: File not found");
}

TEST(ModelFile, ResultTextKeptWhenAllFits) {
  cfeamodel model;
  // When every element fits, the reader leaves the caller's text as it was, so a caller that wants
  // to detect misfits must empty it before the call.
  std::optional<std::wstring> text = L"caller's";
  const std::string path = test::writeScratchFile("fits.xmd", inRoot("<xmd_version>2</xmd_version>"));
  EXPECT_EQ(readXmlDocument(&model, test::widePath(path), text), &model);
  EXPECT_EQ(narrow(text), "caller's");
}

}  // namespace
}  // namespace vorbix
