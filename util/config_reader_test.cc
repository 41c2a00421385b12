/*
 * Runs the config reader on small files written byte for byte. A table of cases drives one
 * parameterised test: each case's content goes into a fresh folder, and the value found for its
 * key is compared with the expected text, where "" stands for no value. Separate tests cover paths
 * that cannot be read as a file, rereading after a change, and the listing of keys.
 */
#include "util/config_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ConfigCase {
  const char* name;
  std::string content;
  std::string key;
  std::string expected;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside ConfigCase; a
// failure then shows the case name instead of the object's raw bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigReaderTest : public ::testing::TestWithParam<ConfigCase> {
 protected:
  // The random number keeps test processes that run at the same time out of each other's folders.
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("tvr_config_reader_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Written in binary so that CR LF, BOM and missing final line breaks reach
  // the reader exactly as given.
  std::string WriteFile(const std::string& content) {
    const fs::path path = folder_ / "TvRUVUrazar.conf";
    // The temporary stream is closed at the end of this statement, so the content is complete
    // before the reader opens the path.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path folder_;
};

TEST_P(ConfigReaderTest, ReadsValue) {
  const ConfigCase& c = GetParam();
  EXPECT_EQ(ReadConfigValue(WriteFile(c.content), c.key), c.expected);
}

// Exactly what one fgets call takes into the reader's 1024-byte buffer, leaving room for the
// terminator. One byte fewer and the first piece would also swallow the "P" of the key that
// follows.
const std::string kLongFiller(1023, 'x');

// Values come from lines that split into exactly two tokens. "Port==123" yields 123 because the
// empty piece between the signs does not count, and "Port=" has one token, so the search goes on
// to the next line. In the cut-value cases "Port=" and 1018 bytes make 1023, which leaves "tail=1"
// as a line of its own. The zero-byte case gives its length, 12, because a plain literal would end
// at the zero. Case names become test names, so they must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigReaderTest,
    ::testing::Values(
        ConfigCase{"plain", "Port=9001\n", "Port", "9001"},
        ConfigCase{"blanks_everywhere_removed", "Port = 1 23\n", "Port", "123"},
        ConfigCase{"blank_inside_value_removed", "Description=My Plugin\n", "Description",
                   "MyPlugin"},
        ConfigCase{"all_white_space_bytes_removed", " P\to\vr\ft = 4\r5 \n", "Port", "45"},
        ConfigCase{"high_bytes_are_not_white_space",
                   "Desc=a\xA0"
                   "b\x85"
                   "c\n",
                   "Desc",
                   "a\xA0"
                   "b\x85"
                   "c"},
        ConfigCase{"double_separator_is_one", "Port==123\n", "Port", "123"},
        ConfigCase{"three_tokens_skipped", "Port=123=1\n", "Port", ""},
        ConfigCase{"three_tokens_then_good_line", "Port=123=1\nPort=7\n", "Port", "7"},
        // The key "#Port" would match these lines if they were not dropped as comments.
        ConfigCase{"comment", "#Port=123\n", "#Port", ""},
        ConfigCase{"comment_with_blanks_around_hash", "  \t# Port=123\n", "#Port", ""},
        ConfigCase{"hash_later_is_text", "Port=1#2\n", "Port", "1#2"},
        ConfigCase{"empty_value_then_value", "Port=\nPort=123\n", "Port", "123"},
        ConfigCase{"first_match_wins", "Port=1\nPort=2\n", "Port", "1"},
        ConfigCase{"longer_key_matches_by_prefix", "PortX=1\nPort=2\n", "Port", "1"},
        ConfigCase{"case_counts", "port=123\n", "Port", ""},
        ConfigCase{"bom_belongs_to_first_line", "\xEF\xBB\xBFPort=1\nCheckUTF8=2\n", "Port", ""},
        ConfigCase{"bom_leaves_later_lines", "\xEF\xBB\xBFPort=1\nCheckUTF8=2\n", "CheckUTF8", "2"},
        ConfigCase{"key_with_blank_never_matches", "My Key=1\n", "My Key", ""},
        ConfigCase{"key_without_blank_matches_joined_line", "My Key=1\n", "MyKey", "1"},
        ConfigCase{"section_title_is_ordinary_line", "[Server]\nPort=5\n", "[Server]", ""},
        ConfigCase{"section_title_does_not_hide_keys", "[Server]\nPort=5\n", "Port", "5"},
        ConfigCase{"crlf_lines", "Port=123\r\nCheckUTF8=1\r\n", "CheckUTF8", "1"},
        ConfigCase{"no_final_line_break", "A=1\nPort=88", "Port", "88"},
        ConfigCase{"one_char_last_line", "Port=1\nP", "Port", "1"},
        ConfigCase{"only_one_char_line", "P", "P", ""},
        ConfigCase{"empty_lines_skipped", "\n\n\r\n \nPort=3\n", "Port", "3"},
        ConfigCase{"empty_file", "", "Port", ""},
        ConfigCase{"absent_key", "Port=1\n", "CheckUTF8", ""},
        // 1023 bytes fill the first piece; the rest of the line is a line of its own.
        ConfigCase{"long_line_tail_is_own_line", kLongFiller + "Port=5\n", "Port", "5"},
        ConfigCase{"long_line_value_cut_at_piece_end",
                   "Port=" + std::string(1018, 'v') + "tail=1\n", "Port", std::string(1018, 'v')},
        ConfigCase{"long_line_tail_key", "Port=" + std::string(1018, 'v') + "tail=1\n", "tail",
                   "1"},
        ConfigCase{"zero_byte_ends_piece", std::string("Port=1\0junk\n", 12), "Port", "1"}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

TEST(ConfigReaderFileTest, MissingFileGivesEmpty) {
  const fs::path missing = fs::temp_directory_path() / "tvr_config_reader_missing" / "none.conf";
  EXPECT_EQ(ReadConfigValue(missing.string(), "Port"), "");
}

// On Linux fopen can open a folder for reading, but the first fgets fails, so the result is the
// same as for an empty file.
TEST(ConfigReaderFileTest, FolderGivesEmpty) {
  EXPECT_EQ(ReadConfigValue(fs::temp_directory_path().string(), "Port"), "");
}

TEST(ConfigReaderFileTest, FileIsReadAnewOnEveryCall) {
  const fs::path path = fs::temp_directory_path() /
                        ("tvr_config_reader_" + std::to_string(std::random_device{}()) + ".conf");
  std::ofstream(path, std::ios::binary) << "Port=1\n";
  EXPECT_EQ(ReadConfigValue(path.string(), "Port"), "1");
  // Opening for output truncates the file, so "Port=1" is gone and a cached answer would show up
  // as "1".
  std::ofstream(path, std::ios::binary) << "Port=2\n";
  EXPECT_EQ(ReadConfigValue(path.string(), "Port"), "2");
  // Reached even after a mismatch, since EXPECT_EQ does not end the test; the file lies directly
  // in the temporary folder, where no fixture deletes it.
  fs::remove(path);
}

TEST(ConfigReaderFileTest, KeysAreTheTextsBeforeTheFirstEqualsOfUsableLines) {
  const fs::path path = fs::temp_directory_path() /
                        ("tvr_config_reader_" + std::to_string(std::random_device{}()) + ".ini");
  std::ofstream(path, std::ios::binary)
      << "Plugin Lib1 = a=b\n# Hidden=1\nno equals\n\n=empty key\r\nPluinLib1=lib.so";
  // "Plugin Lib1 = a=b" becomes "PluginLib1=a=b" and is cut at its first "=". The key is listed
  // although ReadConfigValue would skip that line for its three tokens. The comment and the line
  // without "=" drop out, "=empty key" gives an empty key, and the last line counts without a line
  // break.
  EXPECT_EQ(ReadConfigKeys(path.string()),
            (std::vector<std::string>{"PluginLib1", "", "PluinLib1"}));
  fs::remove(path);
  EXPECT_TRUE(ReadConfigKeys(path.string()).empty());
}

}  // namespace
