/*
 * Checks the DT_NEEDED reader against ELF images built in memory and against real fixture
 * libraries. ElfParts holds the pieces of a small valid image; a test changes some pieces,
 * Serialize turns them into bytes, and NeededNamesOf passes those bytes to the parser. The typed
 * tests repeat this for the 64-bit and 32-bit layouts. Random and truncated inputs follow, where
 * the checks concern which results are acceptable. The last tests go through the file system, to
 * cover how paths are opened and read.
 */
#include "platform/posix/elf_dependencies.h"

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/image_bytes_test_support.h"

namespace platform {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Ends in a slash because the tests append bare file names to it.
const std::string kFixtureFolder = TVR_FIXTURE_DIR "/libdeps/";

std::vector<std::string> NeededNamesOf(const std::string& bytes) {
  return ReadElfNeededNames(ReaderOver(bytes));
}

// A new empty folder of this test run, ending without a separator.
std::filesystem::path MakeTempFolder() {
  // mkdtemp replaces the six X characters in place, so `pattern` holds the real folder name
  // afterwards. The caller removes the folder.
  std::string pattern = ::testing::TempDir() + "elf_test_XXXXXX";
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

// A file that cannot be opened gives an empty string, so callers must check that the content is
// what they expect before relying on it.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whatever the parser makes of damaged input, the names it gives must be
// real names cut from inside the image.
void ExpectPlausibleNames(const std::vector<std::string>& names, const std::string& image) {
  for (const std::string& name : names) {
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('\0'), std::string::npos);
    // Strictly less, because the zero byte that ends a name lies in the image too.
    EXPECT_LT(name.size(), image.size());
  }
}

// The parser's own layout types sit in an unnamed namespace of its source, so the test declares
// matching ones. kClass adds the EI_CLASS value that makes the parser choose this layout.
struct Elf64Layout {
  using FileHeader = Elf64_Ehdr;
  using SegmentHeader = Elf64_Phdr;
  using DynamicEntry = Elf64_Dyn;
  static constexpr unsigned char kClass = ELFCLASS64;
};

struct Elf32Layout {
  using FileHeader = Elf32_Ehdr;
  using SegmentHeader = Elf32_Phdr;
  using DynamicEntry = Elf32_Dyn;
  static constexpr unsigned char kClass = ELFCLASS32;
};

// The parts of a minimal shared object that needs "liba.so" and "libb.so".
// Tests damage the parts; Serialize always lays the bytes out the same way:
// header, two segment headers, string table, dynamic section. The one
// loadable segment maps the whole file at kLoadAddress, so the string
// table's address differs from its file offset.
template <typename Layout>
struct ElfParts {
  using SegmentHeader = typename Layout::SegmentHeader;
  using DynamicEntry = typename Layout::DynamicEntry;

  static constexpr uint64_t kLoadAddress = 0x400000;
  static constexpr uint64_t kSegmentsOffset = sizeof(typename Layout::FileHeader);
  // For the 64-bit layout this is 64 + 2 * 56 = 176, so the table's address is 0x4000b0; for the
  // 32-bit one it is 52 + 2 * 32 = 116. A parser that took the address for a file offset would
  // read far outside the image.
  static constexpr uint64_t kStringsOffset = kSegmentsOffset + 2 * sizeof(SegmentHeader);
  // "liba.so" starts at offset 1 and "libb.so" at offset 9; the DT_NEEDED entries use these
  // numbers. Offset 0 is an empty string, and the whole table takes 17 bytes.
  static constexpr char kStrings[] = "\0liba.so\0libb.so";  // with its final zero byte
  static constexpr uint64_t kDynamicOffset = kStringsOffset + sizeof kStrings;

  typename Layout::FileHeader header = {};
  SegmentHeader load = {};
  SegmentHeader dynamic = {};
  std::vector<DynamicEntry> entries;

  ElfParts() {
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = Layout::kClass;
    // Serialize copies the structures as they lie in memory, so this mark goes with a
    // little-endian machine, the one on which the parser accepts it.
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_version = EV_CURRENT;
    header.e_phoff = kSegmentsOffset;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(SegmentHeader);
    header.e_phnum = 2;

    // Some damages pick entries by position: the two DT_NEEDED entries must stay first and second.
    // They also come before the string table entries, so the parser has to collect name offsets
    // before it knows the table.
    entries = {Entry(DT_NEEDED, 1), Entry(DT_NEEDED, 9),
               Entry(DT_STRTAB, kLoadAddress + kStringsOffset), Entry(DT_STRSZ, sizeof kStrings),
               Entry(DT_NULL, 0)};
    // Must equal the length Serialize produces. A test that later changes the number of entries
    // has to adjust the segment sizes as well, since they are computed only here.
    const uint64_t file_size = kDynamicOffset + entries.size() * sizeof(DynamicEntry);
    load.p_type = PT_LOAD;
    load.p_offset = 0;
    load.p_vaddr = kLoadAddress;
    load.p_filesz = file_size;
    // Stays at the full size when a damage shrinks p_filesz; the bytes between the two sizes are
    // then zero fill, which the file does not hold.
    load.p_memsz = file_size;
    dynamic.p_type = PT_DYNAMIC;
    dynamic.p_offset = kDynamicOffset;
    dynamic.p_vaddr = kLoadAddress + kDynamicOffset;
    dynamic.p_filesz = entries.size() * sizeof(DynamicEntry);
    dynamic.p_memsz = dynamic.p_filesz;
  }

  // d_val and d_ptr share the union's storage and have the same width, so setting d_val serves for
  // addresses such as DT_STRTAB too. In the 32-bit layout both arguments are narrowed, so they
  // must fit in 32 bits.
  static DynamicEntry Entry(int64_t tag, uint64_t value) {
    DynamicEntry entry = {};
    entry.d_tag = tag;
    entry.d_un.d_val = value;
    return entry;
  }

  // Gives the first match, which is enough for DT_STRTAB and DT_STRSZ as each occurs once. Without
  // a match the test fails but still gets a valid reference, so `entries` must not be empty.
  DynamicEntry& EntryTagged(int64_t tag) {
    for (DynamicEntry& entry : entries) {
      if (entry.d_tag == tag) return entry;
    }
    ADD_FAILURE() << "no entry with tag " << tag;
    return entries.front();
  }

  // The order of the puts must agree with the offset constants. `load` and `dynamic` have to be
  // adjacent, because together they form the segment table that e_phoff points to.
  std::string Serialize() const {
    std::string image;
    auto put = [&image](const void* data, size_t size) {
      image.append(static_cast<const char*>(data), size);
    };
    put(&header, sizeof header);
    put(&load, sizeof load);
    put(&dynamic, sizeof dynamic);
    put(kStrings, sizeof kStrings);
    put(entries.data(), entries.size() * sizeof(DynamicEntry));
    return image;
  }
};

template <typename Layout>
class ElfNeededNamesTest : public ::testing::Test {};
using ElfLayouts = ::testing::Types<Elf64Layout, Elf32Layout>;
TYPED_TEST_SUITE(ElfNeededNamesTest, ElfLayouts);

TYPED_TEST(ElfNeededNamesTest, ReadsTheNamesOfAWellFormedImage) {
  EXPECT_THAT(NeededNamesOf(ElfParts<TypeParam>().Serialize()), ElementsAre("liba.so", "libb.so"));
}

TYPED_TEST(ElfNeededNamesTest, EntriesAfterTheEndOfTheDynamicSectionAreIgnored) {
  ElfParts<TypeParam> parts;
  using Parts = ElfParts<TypeParam>;
  // Five entries again, as in the constructor, so the segment sizes computed there still hold. The
  // name after DT_NULL has a valid offset; only the end mark keeps it out of the result.
  parts.entries = {Parts::Entry(DT_STRTAB, Parts::kLoadAddress + Parts::kStringsOffset),
                   Parts::Entry(DT_STRSZ, sizeof Parts::kStrings), Parts::Entry(DT_NEEDED, 9),
                   Parts::Entry(DT_NULL, 0), Parts::Entry(DT_NEEDED, 1)};
  EXPECT_THAT(NeededNamesOf(parts.Serialize()), ElementsAre("libb.so"));
}

TYPED_TEST(ElfNeededNamesTest, DamagedImagesGiveNoNames) {
  using Parts = ElfParts<TypeParam>;
  // The largest value the layout's offset and size fields hold.
  constexpr auto kHuge = std::numeric_limits<decltype(Parts::SegmentHeader::p_offset)>::max();
  // `apply` changes one fresh set of parts, and `what` names the case when its expectation fails.
  struct Damage {
    const char* what;
    std::function<void(Parts&)> apply;
  };
  // Each value is chosen to reach a particular check. 60000 segments stay below PN_XNUM, so the
  // read has to fail; a dynamic section of 1 << 16 bytes is 4096 or 8192 entries, under the entry
  // limit, so again the read must refuse it, while kHuge exceeds that limit. With a table size of
  // 16 instead of 17, "libb.so" loses its zero byte, and the intact "liba.so" is dropped with it.
  const Damage damages[] = {
      {"bad magic", [](Parts& p) { p.header.e_ident[EI_MAG1] = 'X'; }},
      {"unknown class", [](Parts& p) { p.header.e_ident[EI_CLASS] = ELFCLASSNONE; }},
      {"the other class",
       [](Parts& p) {
         // Under the other layout e_phentsize is read from offset 42 or 54, where these images
         // hold zeros, so the segment header size does not match.
         p.header.e_ident[EI_CLASS] =
             p.header.e_ident[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
       }},
      {"foreign byte order", [](Parts& p) { p.header.e_ident[EI_DATA] = ELFDATA2MSB; }},
      {"unknown version", [](Parts& p) { p.header.e_ident[EI_VERSION] = EV_NONE; }},
      {"wrong segment header size", [](Parts& p) { p.header.e_phentsize += 1; }},
      {"no segments", [](Parts& p) { p.header.e_phnum = 0; }},
      {"extended segment count", [](Parts& p) { p.header.e_phnum = PN_XNUM; }},
      {"more segments than the file holds", [](Parts& p) { p.header.e_phnum = 60000; }},
      {"segment table past the end", [](Parts& p) { p.header.e_phoff = 1 << 20; }},
      {"segment table offset wraps", [](Parts& p) { p.header.e_phoff = kHuge - 8; }},
      {"no dynamic segment", [](Parts& p) { p.dynamic.p_type = PT_NOTE; }},
      {"dynamic section past the end", [](Parts& p) { p.dynamic.p_offset = 1 << 20; }},
      {"dynamic section offset wraps", [](Parts& p) { p.dynamic.p_offset = kHuge - 8; }},
      {"dynamic section longer than the file", [](Parts& p) { p.dynamic.p_filesz = 1 << 16; }},
      {"dynamic section absurdly long", [](Parts& p) { p.dynamic.p_filesz = kHuge; }},
      {"dynamic section shorter than one entry", [](Parts& p) { p.dynamic.p_filesz = 4; }},
      {"dynamic section ends at once", [](Parts& p) { p.entries.front().d_tag = DT_NULL; }},
      {"no string table address", [](Parts& p) { p.EntryTagged(DT_STRTAB).d_tag = DT_DEBUG; }},
      {"no string table size", [](Parts& p) { p.EntryTagged(DT_STRSZ).d_tag = DT_DEBUG; }},
      {"string table of size zero", [](Parts& p) { p.EntryTagged(DT_STRSZ).d_un.d_val = 0; }},
      {"string table absurdly large", [](Parts& p) { p.EntryTagged(DT_STRSZ).d_un.d_val = kHuge; }},
      {"string table runs past its segment",
       [](Parts& p) { p.EntryTagged(DT_STRSZ).d_un.d_val = p.load.p_filesz; }},
      {"string table below every segment",
       [](Parts& p) { p.EntryTagged(DT_STRTAB).d_un.d_ptr = Parts::kLoadAddress - 1; }},
      {"string table above every segment",
       [](Parts& p) { p.EntryTagged(DT_STRTAB).d_un.d_ptr = Parts::kLoadAddress + (1 << 20); }},
      {"string table in zero fill only", [](Parts& p) { p.load.p_filesz = Parts::kStringsOffset; }},
      {"no loadable segment", [](Parts& p) { p.load.p_type = PT_NOTE; }},
      {"loadable segment offset wraps", [](Parts& p) { p.load.p_offset = kHuge - 4; }},
      {"loadable segment outside the file", [](Parts& p) { p.load.p_offset = 1 << 20; }},
      {"name offset past the table",
       [](Parts& p) { p.entries[1].d_un.d_val = sizeof Parts::kStrings; }},
      {"name without its zero byte",
       [](Parts& p) { p.EntryTagged(DT_STRSZ).d_un.d_val = sizeof Parts::kStrings - 1; }},
      {"empty name", [](Parts& p) { p.entries[0].d_un.d_val = 0; }},
  };
  for (const Damage& damage : damages) {
    // Built anew for each case, so damages do not add up.
    Parts parts;
    damage.apply(parts);
    EXPECT_THAT(NeededNamesOf(parts.Serialize()), IsEmpty()) << damage.what;
  }
}

// The dynamic section comes last and is read in one piece, so losing even the final byte makes
// that read fail. Anything appended after it in Serialize would break this expectation.
TYPED_TEST(ElfNeededNamesTest, EveryTruncationGivesNoNames) {
  const std::string image = ElfParts<TypeParam>().Serialize();
  for (size_t length = 0; length < image.size(); ++length) {
    EXPECT_THAT(NeededNamesOf(image.substr(0, length)), IsEmpty()) << "length " << length;
  }
}

TYPED_TEST(ElfNeededNamesTest, RandomlyDamagedImagesGiveOnlyNamesFromTheImage) {
  const std::string intact = ElfParts<TypeParam>().Serialize();
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(12345);
  for (int round = 0; round < 5000; ++round) {
    std::string image = intact;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int change = 0; change < changes; ++change) {
      image[random() % image.size()] = static_cast<char>(random());
    }
    // An empty result cannot be demanded here: a change may hit a byte the parser ignores, or
    // alter a letter within a name.
    ExpectPlausibleNames(NeededNamesOf(image), image);
  }
}

TEST(ElfNeededNames, GarbageGivesNoNames) {
  std::mt19937 random(2024);
  // 63, 64 and 65 lie around the size of the 64-bit file header; 16 is exactly the identification
  // with no header fields behind it.
  for (const size_t size : {0u, 1u, 4u, 16u, 63u, 64u, 65u, 200u, 4096u}) {
    std::string garbage(size, '\0');
    for (char& byte : garbage) byte = static_cast<char>(random());
    EXPECT_THAT(NeededNamesOf(garbage), IsEmpty()) << "size " << size;
    // The same behind a valid identification, so the headers get read.
    if (size >= EI_NIDENT) {
      ElfParts<Elf64Layout> parts;
      std::memcpy(garbage.data(), parts.header.e_ident, EI_NIDENT);
      ExpectPlausibleNames(NeededNamesOf(garbage), garbage);
    }
  }
}

TEST(ElfNeededNamesFromFile, ReadsTheChainOfTheFixtureLibraries) {
  // Contains rather than an exact list, since the linker may add system libraries. The provider
  // needs the companion, the companion needs the base, and the base ends the chain.
  EXPECT_THAT(ReadElfNeededNamesFromFile(kFixtureFolder + "libdeps_provider.so"),
              Contains("libdeps_companion.so"));
  EXPECT_THAT(ReadElfNeededNamesFromFile(kFixtureFolder + "libdeps_companion.so"),
              Contains("libdeps_base.so"));
  EXPECT_THAT(ReadElfNeededNamesFromFile(kFixtureFolder + "libdeps_base.so"),
              Not(Contains(::testing::StartsWith("libdeps_"))));
}

TEST(ElfNeededNamesFromFile, TruncatedLibrariesGiveAllNamesOrNone) {
  const std::string library = ReadWholeFile(kFixtureFolder + "libdeps_provider.so");
  const std::vector<std::string> all = NeededNamesOf(library);
  // Also rules out an empty `library`, for which the size() - 1 below would wrap around.
  ASSERT_THAT(all, Contains("libdeps_companion.so"));
  for (size_t length = 0; length < library.size(); ++length) {
    const std::vector<std::string> names = NeededNamesOf(library.substr(0, length));
    // Unlike the built image, a real library can have bytes after the parts the parser reads, so a
    // long enough prefix still gives the full list. A partial list is what must not occur.
    EXPECT_TRUE(names.empty() || names == all) << "length " << length;
  }

  // The file reader bounds its reads the same way.
  const std::filesystem::path folder = MakeTempFolder();
  for (const size_t length : {size_t{0}, size_t{1}, size_t{EI_NIDENT}, sizeof(Elf64_Ehdr),
                              library.size() / 2, library.size() - 1}) {
    const std::string path = (folder / "cut.so").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << library.substr(0, length);
    const std::vector<std::string> names = ReadElfNeededNamesFromFile(path);
    EXPECT_EQ(names, NeededNamesOf(library.substr(0, length))) << "length " << length;
  }
  std::filesystem::remove_all(folder);
}

TEST(ElfNeededNamesFromFile, WhatIsNoReadableFileGivesNoNames) {
  const std::filesystem::path folder = MakeTempFolder();
  const std::string fifo = (folder / "fifo.so").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_THAT(ReadElfNeededNamesFromFile((folder / "missing.so").string()), IsEmpty());
  // Opening a folder read-only succeeds on POSIX, so this case depends on the check for a regular
  // file, not on a failing open.
  EXPECT_THAT(ReadElfNeededNamesFromFile(folder.string()), IsEmpty());
  // Nobody writes into the FIFO: a blocking open would hang here.
  EXPECT_THAT(ReadElfNeededNamesFromFile(fifo), IsEmpty());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace platform
