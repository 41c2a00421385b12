// Checks the provider SDK header against the provider contract: the status
// codes have their values, every export name is its exact text, and every
// export's pointer type takes its arguments in the documented order and kind.
// Single-threaded; loads no library.

#include <gtest/gtest.h>
#include <oes_provider.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// kNotSupported must serve C++ code as an int constant expression.
static_assert(std::is_same_v<decltype(kNotSupported), const int>);
// Checked while compiling, so a constant that drifts from its macro stops the build rather than
// failing a test.
static_assert(kNotSupported == OES_NOT_SUPPORTED);

// The expected numbers are written out here rather than taken from the header, so changing a code
// in the header fails this test until the table is changed as well.
TEST(ProviderHeaderTest, StatusCodesHaveTheirValues) {
  struct Code {
    const char* name;
    // Brace initialisation of an int refuses a constant that does not fit, so a code beyond the
    // range of int would not compile here.
    int value;
    long long expected;
  };
  // Codes with a "(hex)" row are held to the same number in both notations: 0xC10005 is 12648453,
  // and 0x0EEEEEEE is 250539758. The macros and their k-constants have rows of their own, because
  // either could be changed without the other.
  const Code codes[] = {
      {"OES_OK", OES_OK, 0},
      {"OES_NOTHING_TO_REPORT", OES_NOTHING_TO_REPORT, 1},
      {"OESV4_LOGIN_NEEDS_PARAMETERS", OESV4_LOGIN_NEEDS_PARAMETERS, 512},
      {"OESAPI_NOTHING_TO_REPORT", OESAPI_NOTHING_TO_REPORT, 17895697},
      {"OESAPI_NOTHING_TO_REPORT (hex)", OESAPI_NOTHING_TO_REPORT, 0x1111111},
      {"OESAPI_DIGEST_INIT_UNSUPPORTED", OESAPI_DIGEST_INIT_UNSUPPORTED, 12648453},
      {"OESAPI_DIGEST_INIT_UNSUPPORTED (hex)", OESAPI_DIGEST_INIT_UNSUPPORTED, 0xC10005},
      {"OES_NOT_SUPPORTED", OES_NOT_SUPPORTED, 250539758},
      {"OES_NOT_SUPPORTED (hex)", OES_NOT_SUPPORTED, 0x0EEEEEEE},
      {"kNotSupported", kNotSupported, 250539758},
      {"OES_OUTPUT_TOO_LARGE", OES_OUTPUT_TOO_LARGE, 250539759},
      {"OES_OUTPUT_TOO_LARGE (hex)", OES_OUTPUT_TOO_LARGE, 0x0EEEEEEF},
      {"kOutputTooLarge", kOutputTooLarge, 250539759},
      {"OES_MAX_OUTPUT_LENGTH", OES_MAX_OUTPUT_LENGTH, 256 * 1024 * 1024},
      {"kMaxOutputLength", kMaxOutputLength, 256 * 1024 * 1024},
  };
  for (const Code& code : codes) EXPECT_EQ(code.value, code.expected) << code.name;
}

// The kind of one export argument, one letter each.
template <typename T>
constexpr char ArgumentKind() {
  // The tested types exclude one another, so at most one branch is compiled in for a given T. A
  // type outside the list falls through to '?', which no shape in the table produces; such an
  // argument therefore fails its row in the comparison instead of breaking the build.
  if constexpr (std::is_same_v<T, int>) return 'i';
  if constexpr (std::is_same_v<T, int*>) return 'p';
  if constexpr (std::is_same_v<T, const unsigned char*>) return 't';  // input text bytes
  if constexpr (std::is_same_v<T, unsigned char*>) return 'b';        // output buffer
  if constexpr (std::is_same_v<T, const char*>) return 'z';           // zero-terminated text
  return '?';
}

// Declared but not defined: a type that does not match the function pointer pattern below is a
// compile error.
template <typename Pointer>
struct ExportShape;
// Takes a function pointer type apart into result and arguments. OES_CALL belongs to the pattern,
// so where the calling convention is part of the type, it has to match too.
template <typename Result, typename... Args>
struct ExportShape<Result(OES_CALL*)(Args...)> {
  // The braces matter: they build the string from a list of characters, one per argument in order,
  // and give "" for an export without arguments. With parentheses, two arguments would select the
  // constructor taking a count and a character, so 'i', 'p' would become 105 times "p".
  static std::string Kinds() { return std::string{ArgumentKind<Args>()...}; }
  // Kept apart from Kinds(), which describes the arguments and says nothing about the result.
  static constexpr bool kReturnsInt = std::is_same_v<Result, int>;
};

// Expands the readable shape notation of the table below into argument
// kinds: "s" a session and "i" a value (int), "p" an int output, "z" a
// zero-terminated text, "T" an input text (bytes, length), "O" a
// variable-size output (buffer, length address); "X*n" repeats X n times.
std::string ExpandShape(const std::string& notation) {
  // Tokens are split at white space, so an empty notation yields no token and the result stays "",
  // the shape of OES_Logout.
  std::istringstream tokens(notation);
  std::string result;
  std::string token;
  while (tokens >> token) {
    int count = 1;
    // Everything after the "*" is the count, so it may have several digits: "O*11" gives
    // stoi("11"), which is 11. A count that does not start with a number makes stoi throw, which
    // fails the test that asked for the shape.
    if (token.size() > 2 && token[1] == '*') count = std::stoi(token.substr(2));
    const char symbol = token[0];
    // A session and a plain value are both int, so "s" and "i" end up as the same kind. The
    // distinction in the table is for the reader: "s T p" and "i T p" both become "itip". Other
    // symbols stand for themselves, and a mistyped one shows up as a mismatch with the header's
    // kinds.
    const std::string kinds = symbol == 'T'   ? "ti"
                              : symbol == 'O' ? "bp"
                              : symbol == 's' ? "i"
                                              : std::string(1, symbol);
    for (int i = 0; i < count; ++i) result += kinds;
  }
  return result;
}

// Puts the two sides of the comparison next to each other: name, kinds and returns_int come from
// the header, expected and shape are written by hand. OES_EXPORT_ROW fills the fields by position,
// so their order here and in the macro must stay the same.
struct ExportRow {
  // Identifies the row in failure messages, since the export name alone may not: OESV2_Sign,
  // OESAPI_Sign_Plain and OESAPI_Sign_Dated all name "OES_Sign".
  const char* stem;
  const char* name;      // the header's <stem>_NAME
  const char* expected;  // the export's name as providers define it
  std::string kinds;     // argument kinds of the header's <stem>_t
  bool returns_int;
  // Stored unexpanded so that a failure can show it in the notation of the table.
  const char* shape;  // the argument list as the adapters call the export
};

// One stem supplies the text, the name and the pointer type, so a row cannot mix the name of one
// export with the type of another. A stem that has no pointer type does not compile here, which is
// why OESV4_GetProtocolVersion is handled outside the table.
#define OES_EXPORT_ROW(stem, expected, shape)                                       \
  ExportRow {                                                                       \
#stem, OES_NAME_OF(stem), expected, ExportShape < OES_TYPE_OF(stem)> ::Kinds(), \
        ExportShape < OES_TYPE_OF(stem)> ::kReturnsInt, shape                       \
  }

// Built on the first call and shared by the tests that walk it. The order of the rows has no
// effect on the results. Exports with the same name can differ in shape between interfaces:
// "OES_GetSignInfo" has 8 outputs in its OESV2 row, 23 in OESGJB and 6 in OESAPI, so each needs
// its own stem. As an example of a whole shape, "s T O O p p" expands to "itibpbppp".
const std::vector<ExportRow>& AllExports() {
  static const std::vector<ExportRow> rows = {
      // OESV4: session first.
      OES_EXPORT_ROW(OESV4_GetProviderInfo, "OESV4_GetProviderInfo", "O O O O"),
      OES_EXPORT_ROW(OESV4_OpenSession, "OESV4_OpenSession", "p"),
      OES_EXPORT_ROW(OESV4_CloseSession, "OESV4_CloseSession", "s"),
      OES_EXPORT_ROW(OESV4_GetErrMessage, "OESV4_GetErrMessage", "s i O"),
      OES_EXPORT_ROW(OESV4_Login, "OESV4_Login", "s T"),
      OES_EXPORT_ROW(OESV4_Logout, "OESV4_Logout", "s"),
      OES_EXPORT_ROW(OESV4_GetSealList, "OESV4_GetSealList", "s O"),
      OES_EXPORT_ROW(OESV4_GetSealImageById, "OESV4_GetSealImageById", "s T O O p p"),
      OES_EXPORT_ROW(OESV4_CancelSeal, "OESV4_CancelSeal", "s T"),
      OES_EXPORT_ROW(OESV4_GetSealInfoById, "OESV4_GetSealInfoById", "s T O*11"),
      OES_EXPORT_ROW(OESV4_Sign, "OESV4_Sign", "s T T T O"),
      OES_EXPORT_ROW(OESV4_SetSignState, "OESV4_SetSignState", "s T"),
      OES_EXPORT_ROW(OESV4_Sign_BM, "OESV4_Sign_BM", "s T*6 O"),
      OES_EXPORT_ROW(OESV4_Verify, "OESV4_Verify", "s T T i"),
      OES_EXPORT_ROW(OESV4_Verify_BM, "OESV4_Verify_BM", "s T*5 i"),
      OES_EXPORT_ROW(OESV4_GetDateTime, "OESV4_GetDateTime", "s O"),
      OES_EXPORT_ROW(OESV4_GetSignMethod, "OESV4_GetSignMethod", "s O"),
      OES_EXPORT_ROW(OESV4_GetDigestMethod, "OESV4_GetDigestMethod", "s O"),
      OES_EXPORT_ROW(OESV4_Digest, "OESV4_Digest", "s T T O"),
      OES_EXPORT_ROW(OESV4_GetSealImage, "OESV4_GetSealImage", "s T T O O p p"),
      OES_EXPORT_ROW(OESV4_GetSignImage, "OESV4_GetSignImage", "s T T O O p p"),
      OES_EXPORT_ROW(OESV4_Digest_Init, "OESV4_Digest_Init", "s T p"),
      OES_EXPORT_ROW(OESV4_GetParamNameList, "OESV4_GetParamNameList", "s O"),
      OES_EXPORT_ROW(OESV4_SetExtendParam, "OESV4_SetExtendParam", "s T T"),
      OES_EXPORT_ROW(OESV4_GetTimeStamp, "OESV4_GetTimeStamp", "s T O"),
      OES_EXPORT_ROW(OESV4_GetTimeStampInfo, "OESV4_GetTimeStampInfo", "s T O O O"),
      OES_EXPORT_ROW(OESV4_VerifyTimeStamp, "OESV4_VerifyTimeStamp", "s T T"),
      OES_EXPORT_ROW(OESV4_Digest_Update, "OESV4_Digest_Update", "s i T"),
      OES_EXPORT_ROW(OESV4_Digest_Final, "OESV4_Digest_Final", "s i O"),
      OES_EXPORT_ROW(OESV4_GetSignInfo, "OESV4_GetSignInfo", "s T O*19"),
      OES_EXPORT_ROW(OESV4_GetCertList, "OESV4_GetCertList", "s O"),
      OES_EXPORT_ROW(OESV4_GetCertById, "OESV4_GetCertById", "s T O"),
      OES_EXPORT_ROW(OESV4_GetRawSignInfo, "OESV4_GetRawSignInfo", "s T O*7"),
      OES_EXPORT_ROW(OESV4_RawSign, "OESV4_RawSign", "s T T T O"),
      OES_EXPORT_ROW(OESV4_VerifyCertChains, "OESV4_VerifyCertChains", "s T T O i"),
      OES_EXPORT_ROW(OESV4_VerifyCertCRL, "OESV4_VerifyCertCRL", "s T T O O O"),
      // "OES_" exports alike wherever they are called.
      OES_EXPORT_ROW(OES_GetProviderInfo, "OES_GetProviderInfo", "O O O O"),
      OES_EXPORT_ROW(OES_GetErrMessage, "OES_GetErrMessage", "i O"),
      OES_EXPORT_ROW(OES_Login, "OES_Login", "T"),
      OES_EXPORT_ROW(OES_Logout, "OES_Logout", ""),
      OES_EXPORT_ROW(OES_GetSealList, "OES_GetSealList", "O"),
      OES_EXPORT_ROW(OES_GetSeal, "OES_GetSeal", "T O"),
      OES_EXPORT_ROW(OES_GetSignDateTime, "OES_GetSignDateTime", "O"),
      OES_EXPORT_ROW(OES_GetSignMethod, "OES_GetSignMethod", "O"),
      OES_EXPORT_ROW(OES_GetDigestMethod, "OES_GetDigestMethod", "O"),
      OES_EXPORT_ROW(OES_Digest, "OES_Digest", "T T O"),
      OES_EXPORT_ROW(OES_Digest_Update, "OES_Digest_Update", "i T"),
      OES_EXPORT_ROW(OES_Digest_Final, "OES_Digest_Final", "i O"),
      OES_EXPORT_ROW(OES_CancelSeal, "OES_CancelSeal", "T"),
      OES_EXPORT_ROW(OES_ProtectSign, "OES_ProtectSign", "T T i O"),
      OES_EXPORT_ROW(OES_RegisterDoc, "OES_RegisterDoc", "z*5"),
      OES_EXPORT_ROW(OES_VerifySignatureInFile, "OES_VerifySignatureInFile", "i*4"),
      // OESV2.
      OES_EXPORT_ROW(OESV2_Session_Open, "OES_Session_Open", "s"),
      OES_EXPORT_ROW(OESV2_Session_Close, "OES_Session_Close", "s"),
      OES_EXPORT_ROW(OESV2_GetUserSealList, "OES_GetUserSealList", "T O"),
      OES_EXPORT_ROW(OESV2_GetSealImage, "OES_GetSealImage", "T i O p p"),
      OES_EXPORT_ROW(OESV2_GetSealInfo, "OES_GetSealInfo", "T O*11"),
      OES_EXPORT_ROW(OESV2_GetSignInfo, "OES_GetSignInfo", "T O*8"),
      OES_EXPORT_ROW(OESV2_GetRawSignInfo, "OES_GetRawSignInfo", "T O*6"),
      OES_EXPORT_ROW(OESV2_GetSignImage, "OES_GetSignImage", "T i O p p"),
      OES_EXPORT_ROW(OESV2_Digest_Init, "OES_Digest_Init", "s T p"),
      OES_EXPORT_ROW(OESV2_Sign, "OES_Sign", "T*5 O"),
      OES_EXPORT_ROW(OESV2_Sign_BM, "OES_Sign_BM", "T*8 O"),
      OES_EXPORT_ROW(OESV2_RawSign, "OES_RawSign", "T T O"),
      OES_EXPORT_ROW(OESV2_Verify, "OES_Verify", "T*6 i"),
      OES_EXPORT_ROW(OESV2_Verify_BM, "OES_Verify_BM", "T*9 i"),
      OES_EXPORT_ROW(OESV2_SetSignState, "OES_SetSignState", "T"),
      OES_EXPORT_ROW(OESV2_PrintCheck, "OES_PrintCheck", "z i"),
      // OESGJB.
      OES_EXPORT_ROW(OESGJB_GetSignCert, "OES_GetSignCert", "O"),
      OES_EXPORT_ROW(OESGJB_GetSealInfoEx, "OES_GetSealInfoEx", "T O*14"),
      OES_EXPORT_ROW(OESGJB_GetSignInfo, "OES_GetSignInfo", "T O*23"),
      OES_EXPORT_ROW(OESGJB_VerifyEx, "OES_VerifyEx", "T*6 i O"),
      OES_EXPORT_ROW(OESGJB_RawSignData, "OES_RawSignData", "T O"),
      OES_EXPORT_ROW(OESGJB_Digest_Init, "OES_Digest_Init", "i T p"),
      OES_EXPORT_ROW(OESGJB_PrintCheck, "OES_PrintCheck", "z p"),
      // OESAPI.
      OES_EXPORT_ROW(OESAPI_GetSealImage, "OES_GetSealImage", "T O O p p"),
      OES_EXPORT_ROW(OESAPI_GetSealInfo, "OES_GetSealInfo", "T O*9"),
      OES_EXPORT_ROW(OESAPI_Sign_Plain, "OES_Sign", "T T T O"),
      OES_EXPORT_ROW(OESAPI_Sign_Dated, "OES_Sign", "T T T T O"),
      OES_EXPORT_ROW(OESAPI_Sign_BM_Plain, "OES_Sign_BM", "T*6 O"),
      OES_EXPORT_ROW(OESAPI_Sign_BM_Dated, "OES_Sign_BM", "T*7 O"),
      OES_EXPORT_ROW(OESAPI_Verify_Plain, "OES_Verify", "T T T i"),
      OES_EXPORT_ROW(OESAPI_Verify_Dated, "OES_Verify", "T T T T i"),
      OES_EXPORT_ROW(OESAPI_Verify_BM_Plain, "OES_Verify_BM", "T*6 i"),
      OES_EXPORT_ROW(OESAPI_Verify_BM_Dated, "OES_Verify_BM", "T*7 i"),
      OES_EXPORT_ROW(OESAPI_GetSignImage, "OES_GetSignImage", "T O O p p"),
      OES_EXPORT_ROW(OESAPI_Digest_Init, "OES_Digest_Init", "T p"),
      OES_EXPORT_ROW(OESAPI_SetOesEnv, "OES_SetOesEnv", "i i"),
      OES_EXPORT_ROW(OESAPI_GetSignInfo, "OES_GetSignInfo", "T O*6"),
  };
  return rows;
}

TEST(ProviderHeaderTest, ExportNamesAreTheirExactTexts) {
  // Compares the characters, not the pointers. A mismatch does not end the loop, so one run
  // reports all the wrong names.
  for (const ExportRow& row : AllExports()) EXPECT_STREQ(row.name, row.expected) << row.stem;
  // Only looked up, never called: a name without a type.
  EXPECT_STREQ(OESV4_GetProtocolVersion_NAME, "OESV4_GetProtocolVersion");
}

TEST(ProviderHeaderTest, ExportTypesTakeTheirArgumentsInOrder) {
  for (const ExportRow& row : AllExports()) {
    EXPECT_TRUE(row.returns_int) << row.stem;
    // Exchanging two arguments of different kinds is caught: "i O" expects "ibp", while a type
    // with length address and buffer swapped gives "ipb". Two neighbours of the same kind look
    // alike to this check.
    EXPECT_EQ(row.kinds, ExpandShape(row.shape)) << row.stem << " (" << row.shape << ")";
  }
}

// The notation itself, so that a fault in it cannot hide a fault in a type.
TEST(ProviderHeaderTest, ShapeNotationExpandsAsDocumented) {
  EXPECT_EQ(ExpandShape(""), "");
  // Uses each symbol once: "s" gives "i", "T" gives "ti", "O" gives "bp", and "p", "z" and "i"
  // stay as they are.
  EXPECT_EQ(ExpandShape("s T O p z i"), "itibppzi");
  EXPECT_EQ(ExpandShape("T*3 O*2"), "tititibpbp");
  // Eleven outputs of two arguments each make 22. Reading just the first digit of the count would
  // give 2.
  EXPECT_EQ(ExpandShape("O*11").size(), 22u);
}

// Every export stem the SDK headers define is in the table above, so no
// export escapes the checks against the contract.
TEST(ProviderHeaderTest, TableCoversEveryExportOfTheHeaders) {
  // TVR_SOURCE_DIR has to be a string literal for this concatenation to compile. The headers are
  // read as text when the test runs, so the source tree must be present then.
  const std::string include_dir = TVR_SOURCE_DIR "/include";
  // Matches a definition with single spaces around the macro name; "#define OESV4_Sign_NAME "
  // yields the stem "OESV4_Sign". A definition laid out differently is not seen. The space after
  // _NAME keeps out names that merely contain it.
  const std::regex name_macro(R"(#define (\w+)_NAME )");
  std::set<std::string> header_stems;
  // This list is fixed: stems in a header that is not named here are not compared with the table.
  for (const char* header : {"oes/oes_v4.h", "oes/oes_shared_exports.h", "oes/oes_v2.h",
                             "oes/oes_gjb.h", "oes/oes_api.h"}) {
    std::ifstream file(include_dir + "/" + header);
    // Ends the test at an unreadable header, which would otherwise show up as a long list of
    // missing stems.
    ASSERT_TRUE(file.is_open()) << include_dir << "/" << header;
    std::string line;
    std::smatch match;
    while (std::getline(file, line)) {
      // The match refers to characters inside line, so the stem is copied into the set before the
      // next getline overwrites them.
      if (std::regex_search(line, match, name_macro)) header_stems.insert(match[1]);
    }
  }
  // Starts with the one stem that has a name but no type and so cannot be a row.
  std::set<std::string> table_stems = {"OESV4_GetProtocolVersion"};
  for (const ExportRow& row : AllExports()) table_stems.insert(row.stem);
  // With no stems found, the first loop below would run zero times and pass.
  EXPECT_FALSE(header_stems.empty());
  // This direction finds an export added to a header without a row here.
  for (const std::string& stem : header_stems) EXPECT_TRUE(table_stems.count(stem)) << stem;
  // The reverse direction finds a row whose name macro is in none of the headers read, or is not
  // written in the form the expression expects.
  for (const std::string& stem : table_stems) EXPECT_TRUE(header_stems.count(stem)) << stem;
}

}  // namespace
