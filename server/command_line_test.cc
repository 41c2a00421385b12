/*
 * Checks the command line functions against tables of argument lists, with no process started. One
 * parameterized test runs ReadCommandLine on each case and compares the four resulting fields;
 * plain tests loop over tables for ReadRequest and RequestPortText, and the last one searches the
 * usage text. Only the cases that involve folder paths differ by system, and they share their
 * names across both branches of the #ifdef, so the list of cases below is written once.
 */
#include "server/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The braces of `expected` follow the field order of CommandLine: port text, program folder, scan
// switch, log folder. Reordering those fields would change what each case below means.
struct CommandLineCase {
  const char* name;
  std::vector<const char*> arguments;
  CommandLine expected;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandLineCase. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

// The cases of program folders, in the system's own paths.
#ifdef _WIN32
const CommandLineCase kProgramPathOnly{
    "program_path_only", {"C:\\tvr\\TvRUVUrazar.exe"}, {"", "C:\\tvr\\", true, ""}};
const CommandLineCase kRelativeProgramPath{
    "relative_program_path", {".\\TvRUVUrazar.exe"}, {"", ".\\", true, ""}};
// A slash is no separator of a program's path on Windows.
const CommandLineCase kOtherSeparator{"slash_is_not_a_separator", {"a/b"}, {"", "", true, ""}};
// "on" is neither of the two switch texts, so the scan stays enabled; it is there to push the
// folder into position 3.
const CommandLineCase kLogFolder{
    "log_folder", {"C:\\x\\p", "-Port=1", "on", "D:\\log"}, {"1", "C:\\x\\", true, "D:\\log"}};
#else
const CommandLineCase kProgramPathOnly{
    "program_path_only", {"/opt/tvr/TvRUVUrazar"}, {"", "/opt/tvr/", true, ""}};
// The folder keeps its separator, so "./TvRUVUrazar" gives "./" and not ".", and a file name can
// be appended directly.
const CommandLineCase kRelativeProgramPath{
    "relative_program_path", {"./TvRUVUrazar"}, {"", "./", true, ""}};
// A backslash is an ordinary character in a POSIX path.
const CommandLineCase kOtherSeparator{"backslash_is_not_a_separator", {"a\\b"}, {"", "", true, ""}};
const CommandLineCase kLogFolder{
    "log_folder", {"/x/p", "-Port=1", "on", "/var/log/tvr"}, {"1", "/x/", true, "/var/log/tvr"}};
#endif

TEST_P(CommandLineTest, ReadsEachPositionByItsOwnRule) {
  const CommandLineCase& c = GetParam();
  // Unlike the argv of main, the vector has no null pointer after its last element, so the code
  // under test must go by argc alone. In the case without arguments data() may be null, which is
  // fine because argc 0 keeps every element from being read.
  const CommandLine line =
      ReadCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data());
  // CommandLine has no operator==, so the fields are compared one by one; a failure also names the
  // field. A field added to the struct needs its own line here.
  EXPECT_EQ(line.port_text, c.expected.port_text);
  EXPECT_EQ(line.program_folder, c.expected.program_folder);
  EXPECT_EQ(line.scan_enabled, c.expected.scan_enabled);
  EXPECT_EQ(line.log_folder, c.expected.log_folder);
}

// The lambda at the end makes each case's name part of its test name. googletest wants those names
// unique and free of blanks and punctuation, hence the underscores. Cases that seem odd pin down
// the position rule: "-ScanOES=Disable" as argument 1 is read as a port text, "Disable", and
// leaves the scan on.
INSTANTIATE_TEST_SUITE_P(
    Positions, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"no_arguments_at_all", {}, {"", "", true, ""}},
        kProgramPathOnly,
        CommandLineCase{"program_without_folder", {"TvRUVUrazar"}, {"", "", true, ""}},
        kRelativeProgramPath, kOtherSeparator,
        CommandLineCase{"port_after_equals", {"p", "-Port=9123"}, {"9123", "", true, ""}},
        CommandLineCase{"text_before_equals_ignored", {"p", "x=123"}, {"123", "", true, ""}},
        CommandLineCase{"only_the_first_equals_splits", {"p", "a=b=c"}, {"b=c", "", true, ""}},
        CommandLineCase{"empty_after_equals", {"p", "-Port="}, {"", "", true, ""}},
        CommandLineCase{"no_equals_ignored", {"p", "123"}, {"", "", true, ""}},
        CommandLineCase{
            "scan_disabled", {"p", "-Port=1", "-ScanOES=Disable"}, {"1", "", false, ""}},
        CommandLineCase{"scan_zero", {"p", "-Port=1", "-ScanOES=0"}, {"1", "", false, ""}},
        CommandLineCase{
            "scan_off_with_port_ignored", {"p", "123", "-ScanOES=Disable"}, {"", "", false, ""}},
        CommandLineCase{
            "scan_other_case_leaves_on", {"p", "-Port=1", "-scanoes=disable"}, {"1", "", true, ""}},
        CommandLineCase{"scan_trailing_blank_leaves_on",
                        {"p", "-Port=1", "-ScanOES=Disable "},
                        {"1", "", true, ""}},
        CommandLineCase{
            "scan_switch_in_wrong_position", {"p", "-ScanOES=Disable"}, {"Disable", "", true, ""}},
        kLogFolder,
        // The service's own argument stands where the port would.
        CommandLineCase{"service_takes_the_port_position",
                        {"p", "--service", "-ScanOES=0", "logs"},
                        {"", "", false, "logs"}},
        CommandLineCase{"later_arguments_ignored",
                        {"p", "-Port=1", "on", "logs", "extra"},
                        {"1", "", true, "logs"}}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

TEST(CommandLineRequestTest, OnlyArgumentOneAsksForHelpVersionOrTheProviderList) {
  struct Case {
    std::vector<const char*> arguments;
    CommandLineRequest expected;
  };
  // The table pairs each accepted word with near misses: another letter case, one dash instead of
  // two, a missing last letter, a trailing "=", or the right word in a later position. All of
  // those must give kServe.
  const std::vector<Case> cases = {
      {{}, CommandLineRequest::kServe},
      {{"p"}, CommandLineRequest::kServe},
      {{"p", "--help"}, CommandLineRequest::kHelp},
      {{"p", "-h"}, CommandLineRequest::kHelp},
      {{"p", "--version"}, CommandLineRequest::kVersion},
      {{"p", "--list-providers"}, CommandLineRequest::kListProviders},
      {{"p", "--list-providers", "-ScanOES=0"}, CommandLineRequest::kListProviders},
      {{"p", "--stop"}, CommandLineRequest::kStop},
      {{"p", "--reload", "-Port=9001"}, CommandLineRequest::kReload},
      {{"p", "-Port=1", "--stop"}, CommandLineRequest::kServe},
      {{"p", "-Port=1", "--list-providers"}, CommandLineRequest::kServe},
      {{"p", "--list-provider"}, CommandLineRequest::kServe},
      {{"p", "--service"}, CommandLineRequest::kService},
      {{"p", "--service", "-ScanOES=0", "logs"}, CommandLineRequest::kService},
      {{"p", "-Port=1", "--service"}, CommandLineRequest::kServe},
      {{"p", "--Service"}, CommandLineRequest::kServe},
      {{"p", "-service"}, CommandLineRequest::kServe},
      {{"p", "--help", "-ScanOES=0"}, CommandLineRequest::kHelp},
      {{"p", "-Port=1", "--help"}, CommandLineRequest::kServe},
      {{"p", "-Port=1", "on", "--version"}, CommandLineRequest::kServe},
      {{"p", "--HELP"}, CommandLineRequest::kServe},
      {{"p", "-help"}, CommandLineRequest::kServe},
      {{"p", "--version="}, CommandLineRequest::kServe},
      {{"p", "-Port=--help"}, CommandLineRequest::kServe},
  };
  for (const Case& c : cases) {
    // The first two cases have no argument 1, so the size is tested before indexing. The argument
    // count is printed too, since several cases share the same argument 1.
    const std::string shown = c.arguments.size() > 1 ? c.arguments[1] : "<none>";
    EXPECT_EQ(ReadRequest(static_cast<int>(c.arguments.size()), c.arguments.data()), c.expected)
        << shown << " of " << c.arguments.size();
  }
}

TEST(CommandLineRequestTest, StopAndReloadTakeThePortFromArgumentTwo) {
  // The last case shows that a bare number is not taken as a port: "9001" holds no "=", so the
  // expected text is empty.
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{"p", "--stop"}, ""},
      {{"p", "--stop", "-Port=9001"}, "9001"},
      {{"p", "--reload", "x=a=b"}, "a=b"},
      {{"p", "--stop", "9001"}, ""},
  };
  for (const auto& [arguments, expected] : cases) {
    EXPECT_EQ(RequestPortText(static_cast<int>(arguments.size()), arguments.data()), expected)
        << arguments.size() << " arguments";
  }
}

TEST(CommandLineRequestTest, UsageNamesEveryArgumentAndEndsWithALineBreak) {
  const std::string usage = UsageText();
  // Plain substring search, so the wording and layout of the usage text may change freely as long
  // as these words stay. A new argument should be added to this list as well.
  for (const char* word :
       {"-Port=PORT", "-ScanOES=Disable", "LOG_FOLDER", "--help", "-h", "--version",
        "--list-providers", "--stop", "--reload", "--service", "Exit status"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  // Holds the last piece of the literal to its line break, so that whatever is printed next starts
  // on a line of its own.
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
