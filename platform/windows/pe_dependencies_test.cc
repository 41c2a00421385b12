/*
 * Builds small PE images in memory, damages chosen fields and checks which DLL names
 * ReadPeImportNames finds in the bytes. Image holds the headers and tables as plain structs, a
 * test changes them, and Serialize turns them into file bytes that NamesOf hands to the reader.
 * The typed tests run for both the 32-bit and the 64-bit optional header. The last test reads
 * files from disk instead.
 */
#include "platform/windows/pe_dependencies.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/image_bytes_test_support.h"
#include "scratch_folder.h"

namespace platform {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kFixtureFolder = TVR_FIXTURE_DIR "/libdeps/";

std::vector<std::string> NamesOf(const std::string& bytes) {
  return ReadPeImportNames(ReaderOver(bytes));
}

// The parts of a minimal DLL that imports "liba.dll" and "libb.dll" and
// delay-loads "libc.dll". Tests damage the parts; Serialize always lays the
// bytes out the same way: headers up to kHeaderBytes, then one section
// mapped at kSectionAddress holding the import table, the delay-load table
// and the names.
constexpr uint32_t kHeaderBytes = 0x200;
constexpr uint32_t kSectionAddress = 0x1000;
constexpr uint32_t kSectionBytes = 0x200;
// Three import descriptors of 20 bytes take 0x3c bytes, so they end before the delay-load table at
// 0x40, and its two of 32 bytes end at 0x80, before the names at 0x100. Larger tables would need
// these offsets moved, as Serialize would overwrite one part with the next.
constexpr uint32_t kImports = kSectionAddress;              // two entries and the end
constexpr uint32_t kDelayImports = kSectionAddress + 0x40;  // one entry and the end
constexpr uint32_t kNames = kSectionAddress + 0x100;        // 16 bytes each

// `kMagic` has to belong to `OptionalHeader`, because the reader picks the header layout by the
// magic alone.
template <typename OptionalHeader, WORD kMagic>
struct Image {
  IMAGE_DOS_HEADER dos{};
  DWORD signature = IMAGE_NT_SIGNATURE;
  IMAGE_FILE_HEADER file{};
  OptionalHeader optional{};
  IMAGE_SECTION_HEADER section{};
  IMAGE_IMPORT_DESCRIPTOR imports[3]{};
  IMAGE_DELAYLOAD_DESCRIPTOR delay_imports[2]{};
  // Each name is 8 letters and 8 zero bytes, which puts the names at kNames, kNames + 16 and
  // kNames + 32. The address kNames + 8 therefore falls on a zero byte and reads as an empty name.
  std::string section_names = std::string("liba.dll") + std::string(8, '\0') + "libb.dll" +
                              std::string(8, '\0') + "libc.dll" + std::string(8, '\0');

  Image() {
    dos.e_magic = IMAGE_DOS_SIGNATURE;
    dos.e_lfanew = sizeof dos;
    // The 64-bit image keeps this machine type too; the reader does not look at it.
    file.Machine = IMAGE_FILE_MACHINE_I386;
    file.NumberOfSections = 1;
    file.SizeOfOptionalHeader = sizeof optional;
    optional.Magic = kMagic;
    optional.ImageBase = 0x10000000;
    optional.SizeOfHeaders = kHeaderBytes;
    optional.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT] = {kImports, sizeof imports};
    optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT] = {kDelayImports,
                                                                  sizeof delay_imports};
    section.VirtualAddress = kSectionAddress;
    section.Misc.VirtualSize = kSectionBytes;
    section.SizeOfRawData = kSectionBytes;
    section.PointerToRawData = kHeaderBytes;
    imports[0].Name = kNames;
    imports[1].Name = kNames + 16;
    delay_imports[0].Attributes.AllAttributes = 1;  // offsets, not addresses
    delay_imports[0].DllNameRVA = kNames + 32;
  }

  // Copies are not checked against the 0x400 bytes of the result: `section_names` may grow to
  // 0x100 bytes at most, the room from kNames to the end of the section.
  std::string Serialize() const {
    std::string bytes(kHeaderBytes + kSectionBytes, '\0');
    size_t at = 0;
    auto put = [&bytes](size_t offset, const void* data, size_t size) {
      std::memcpy(bytes.data() + offset, data, size);
      return offset + size;
    };
    at = put(at, &dos, sizeof dos);
    at = put(at, &signature, sizeof signature);
    at = put(at, &file, sizeof file);
    at = put(at, &optional, sizeof optional);
    // The section header directly follows the optional header, where the reader looks for it by
    // adding SizeOfOptionalHeader.
    put(at, &section, sizeof section);
    put(kHeaderBytes + (kImports - kSectionAddress), imports, sizeof imports);
    put(kHeaderBytes + (kDelayImports - kSectionAddress), delay_imports, sizeof delay_imports);
    put(kHeaderBytes + (kNames - kSectionAddress), section_names.data(), section_names.size());
    return bytes;
  }
};

using Image32 = Image<IMAGE_OPTIONAL_HEADER32, IMAGE_NT_OPTIONAL_HDR32_MAGIC>;
using Image64 = Image<IMAGE_OPTIONAL_HEADER64, IMAGE_NT_OPTIONAL_HDR64_MAGIC>;

template <typename T>
class PeImportNamesTest : public ::testing::Test {};
using ImageKinds = ::testing::Types<Image32, Image64>;
TYPED_TEST_SUITE(PeImportNamesTest, ImageKinds);

TYPED_TEST(PeImportNamesTest, ImportsThenDelayLoadsInTableOrder) {
  EXPECT_THAT(NamesOf(TypeParam().Serialize()), ElementsAre("liba.dll", "libb.dll", "libc.dll"));
}

TYPED_TEST(PeImportNamesTest, OldDelayLoadTablesHoldAddresses) {
  TypeParam image;
  image.delay_imports[0].Attributes.AllAttributes = 0;
  // The reader must take the base off again: 0x10001120 - 0x10000000 gives 0x1120, the address of
  // "libc.dll".
  image.delay_imports[0].DllNameRVA = static_cast<DWORD>(image.optional.ImageBase) + kNames + 32;
  EXPECT_THAT(NamesOf(image.Serialize()), ElementsAre("liba.dll", "libb.dll", "libc.dll"));
}

TYPED_TEST(PeImportNamesTest, AnImageWithoutTablesNeedsNothing) {
  TypeParam image;
  image.optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT] = {0, 0};
  // A count of 2 covers the import entry but not the delay-load one, so the reader must ignore the
  // delay-load entry although it is still filled in.
  image.optional.NumberOfRvaAndSizes = IMAGE_DIRECTORY_ENTRY_IMPORT + 1;
  EXPECT_THAT(NamesOf(image.Serialize()), IsEmpty());
}

TYPED_TEST(PeImportNamesTest, AnyInconsistencyGivesNoNames) {
  // Each entry breaks one rule of an otherwise valid image, so an empty result can be put down to
  // that rule. Damage to the second import or to the delay-load table also shows that names
  // already read are dropped.
  const std::vector<std::pair<const char*, std::function<void(TypeParam*)>>> damages = {
      {"not MZ", [](TypeParam* i) { i->dos.e_magic = 0x4d5a; }},
      {"not PE", [](TypeParam* i) { i->signature = 0x01004550; }},
      {"header offset past the end", [](TypeParam* i) { i->dos.e_lfanew = 0x7fffff00; }},
      {"negative header offset", [](TypeParam* i) { i->dos.e_lfanew = -4; }},
      {"unknown optional header", [](TypeParam* i) { i->optional.Magic = 0x107; }},
      {"optional header cut short", [](TypeParam* i) { i->file.SizeOfOptionalHeader = 64; }},
      {"sections past the end", [](TypeParam* i) { i->file.NumberOfSections = 40; }},
      {"too many sections", [](TypeParam* i) { i->file.NumberOfSections = 60000; }},
      {"section past the end", [](TypeParam* i) { i->section.PointerToRawData = 0x10000; }},
      {"table outside the section",
       [](TypeParam* i) {
         i->optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress = 0x5000;
       }},
      {"table running off the section",
       [](TypeParam* i) {
         // Only 8 bytes of the section remain here, fewer than the 20 of one descriptor.
         i->optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress =
             kSectionAddress + kSectionBytes - 8;
       }},
      {"name outside the image", [](TypeParam* i) { i->imports[1].Name = 0xfffffff0; }},
      {"empty name", [](TypeParam* i) { i->imports[1].Name = kNames + 8; }},
      {"name without its end",
       [](TypeParam* i) {
         // Fills the rest of the section with 'x', so the name at kNames + 48 runs for 208 bytes
         // to the section's end. That is below the reader's MAX_PATH limit of 260: the section's
         // end stops it, not the length.
         i->section_names.resize(kSectionAddress + kSectionBytes - kNames, 'x');
         i->delay_imports[0].DllNameRVA = kNames + 48;
       }},
      {"delay-load address below the base",
       [](TypeParam* i) {
         i->delay_imports[0].Attributes.AllAttributes = 0;
         // With the attribute bit clear this is taken as an address, and 0x1100 lies below the
         // base 0x10000000.
         i->delay_imports[0].DllNameRVA = kNames;
       }},
  };
  for (const auto& [name, damage] : damages) {
    TypeParam image;
    damage(&image);
    EXPECT_THAT(NamesOf(image.Serialize()), IsEmpty()) << name;
  }
  // The first import descriptor still fits in the 0x20 bytes left, but its name at file offset
  // 0x300 is gone.
  EXPECT_THAT(NamesOf(TypeParam().Serialize().substr(0, kHeaderBytes + 0x20)), IsEmpty())
      << "file cut inside the section";
}

TYPED_TEST(PeImportNamesTest, DamagedBytesNeverGiveMadeUpNames) {
  const std::string original = TypeParam().Serialize();
  // The fixed seed makes every run damage the same bytes, so a failure can be repeated.
  std::mt19937 random(20270103);
  for (int round = 0; round < 2000; ++round) {
    std::string image = original;
    for (int flips = 0; flips < 4; ++flips) {
      image[random() % image.size()] = static_cast<char>(random());
    }
    for (const std::string& name : NamesOf(image)) {
      EXPECT_FALSE(name.empty());
      EXPECT_EQ(name.find('\0'), std::string::npos);
      // Damage may change a letter and still leave a valid name, so the test does not expect the
      // original names, only ones that stand in the damaged bytes with their closing zero.
      EXPECT_NE(image.find(name + '\0'), std::string::npos) << "not cut from the image";
    }
  }
}

TEST(PeImportNamesFromFileTest, ReadsABuiltLibrary) {
  // A built DLL may also import system or runtime libraries, hence Contains and not an exact list.
  EXPECT_THAT(ReadPeImportNamesFromFile(kFixtureFolder + "deps_provider.dll"),
              Contains("deps_companion.dll"));
  EXPECT_THAT(ReadPeImportNamesFromFile(kFixtureFolder + "missing.dll"), IsEmpty());
  EXPECT_THAT(ReadPeImportNamesFromFile(TVR_FIXTURE_DIR), IsEmpty()) << "a folder";
}

}  // namespace
}  // namespace platform
