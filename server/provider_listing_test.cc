/*
 * Checks the text format of the listing with outcomes built by hand, so no library is loaded.
 * Lines are compared whole, with their TABs and line ends.
 */
#include "server/provider_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ProviderListingTest, OneLineOfFiveTabSeparatedFieldsPerOutcome) {
  // An outcome is written as path, state, generation, name, version and detail, while the line
  // puts the state last, followed by the detail. With an empty detail the word stands alone, as
  // for libf.so.
  const struct {
    LoadOutcome outcome;
    std::string line;
  } cases[] = {
      {{"/p/libone.so", LoadState::kLoaded, "OESV4", "One", "4.0", ""},
       "/p/libone.so\tOESV4\tOne\t4.0\tloaded\n"},
      {{"/p/libgone.so", LoadState::kMissingFile, "", "", "", "named by /p/plugin.ini"},
       "/p/libgone.so\t-\t-\t-\tmissing: named by /p/plugin.ini\n"},
      {{"/p/libx.so", LoadState::kUntrusted, "", "", "", "file is writable by others"},
       "/p/libx.so\t-\t-\t-\tuntrusted: file is writable by others\n"},
      {{"/p/libt.so", LoadState::kNotALibrary, "", "", "", "/p/libt.so: invalid ELF header"},
       "/p/libt.so\t-\t-\t-\tnot-a-library: /p/libt.so: invalid ELF header\n"},
      {{"/p/libn.so", LoadState::kNoInformationExport, "OESV3", "", "", "OES_GetProviderInfo"},
       "/p/libn.so\tOESV3\t-\t-\tno-information-export: OES_GetProviderInfo\n"},
      {{"/p/libf.so", LoadState::kAdapterLoadFailed, "OESV2", "", "", ""},
       "/p/libf.so\tOESV2\t-\t-\tload-failed\n"},
      {{"/q/libone.so", LoadState::kDuplicateName, "OESGJB", "One", "5", "/p/libone.so"},
       "/q/libone.so\tOESGJB\tOne\t5\tduplicate-name: /p/libone.so\n"},
      // A provider's texts cannot add a field or a line.
      {{"/p/libodd.so", LoadState::kLoaded, "OESV4", "Two\tWords\n", "1\x1b", ""},
       "/p/libodd.so\tOESV4\tTwo\\tWords\\n\t1\\x1b\tloaded\n"},
  };
  // In the last case the TAB, the newline and the control byte come out as backslash texts, so the
  // line keeps four real TABs and one line end.
  for (const auto& c : cases) {
    EXPECT_EQ(ProviderListingLine(c.outcome), c.line);
  }
}

TEST(ProviderListingTest, HintsComeFirstAsCommentLines) {
  const std::vector<LoadOutcome> outcomes = {
      {"/a.so", LoadState::kLoaded, "OESV4", "A", "1", ""},
      {"/b.so", LoadState::kMissingFile, "", "", "", ""},
  };
  // The TAB in the second note is escaped as in an outcome's field, and both lists keep their
  // order.
  EXPECT_EQ(ProviderListing({"/p/plugin.ini: PluginLib1= is not read", "second\tnote"}, outcomes),
            "# /p/plugin.ini: PluginLib1= is not read\n"
            "# second\\tnote\n"
            "/a.so\tOESV4\tA\t1\tloaded\n"
            "/b.so\t-\t-\t-\tmissing\n");
}

}  // namespace
