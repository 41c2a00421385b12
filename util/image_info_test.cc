#include "util/image_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ImageCase {
  std::string bytes;
  const char* type;
};

std::string Bytes(std::initializer_list<unsigned char> values) {
  return std::string(values.begin(), values.end());
}

TEST(GetImageInfoTest, NamesTheFormatFromTheFirstBytes) {
  const ImageCase cases[] = {
      {"GIF89a\x01\x00\x01\x00\x80", "GIF"},
      {"GIF", "GIF"},  // exactly the signature
      {Bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}), "PNG"},
      {"BMxyz", "BMP"},
      {Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00}), "JPG"},
      {Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0x00}), ""},  // APP1
      {Bytes({0x50, 0x4B, 0x03, 0x04, 0x14, 0x00}), "ofd"},
      {Bytes({0x49, 0x49, 0x2A, 0x00}), "TIFF"},
      {Bytes({0x4D, 0x4D, 0x00, 0x2A}), "TIFF"},
      {"II*", "TIFF"},
      {"gif89a", ""},  // case counts
      {"bm", ""},
      {"pk\x03\x04", ""},
      {Bytes({0x4D, 0x4D, 0x2A, 0x00}), ""},  // little-endian magic, big-endian marks
      {Bytes({0x4D, 0x4D, 0x00}), ""},        // big-endian header cut short
      {"B", ""},                              // too short for "BM"
      {"GI", ""},
      {"xPN", ""},            // too short for "PNG" at offset 1
      {"xxxxxxJFI", ""},      // too short for "JFIF" at offset 6
      {"xxxxxxJFIF", "JPG"},  // "JFIF" as the last header bytes
      {"GPNG", "PNG"},        // the first match decides...
      {"BMxxxxJFIF", "BMP"},  // ...in the fixed order
      {"PKxxxxJFIF", "JPG"},
      {"GIFBM", "GIF"},
      {std::string(16, '\0'), ""},
  };
  for (const ImageCase& test : cases) {
    // An exact-size heap copy, so reading past the image is caught by the sanitizer build.
    const std::vector<unsigned char> image(test.bytes.begin(), test.bytes.end());
    EXPECT_EQ(GetImageInfo(image.data(), static_cast<int>(image.size())), test.type)
        << ::testing::PrintToString(test.bytes);
  }
}

TEST(GetImageInfoTest, LooksOnlyAtTheGivenLength) {
  // The caller's length bounds the header even when more bytes follow.
  const unsigned char gif[] = {'G', 'I', 'F'};
  EXPECT_EQ(GetImageInfo(gif, 2), "");
  EXPECT_EQ(GetImageInfo(gif, 3), "GIF");
  const unsigned char jfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
  EXPECT_EQ(GetImageInfo(jfif, 9), "");
}

TEST(GetImageInfoTest, NothingToExamineGivesEmptyText) {
  const unsigned char gif[] = {'G', 'I', 'F'};
  EXPECT_EQ(GetImageInfo(gif, 0), "");
  EXPECT_EQ(GetImageInfo(gif, -1), "");
  EXPECT_EQ(GetImageInfo(nullptr, 0), "");
  EXPECT_EQ(GetImageInfo(nullptr, 10), "");
}

}  // namespace
