/*
 * Runs the record against real files in a scratch folder, to show that a library is held only
 * while both its path and its file's identity match a recorded line.
 */
#include "isolation/quarantine_record.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/scratch_folder.h"

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

TEST(QuarantineRecordTest, HoldsALibraryUntilItsFileChangesOrTheRecordIsCleared) {
  ScratchFolder folder;
  const std::string library = folder.path() + "/libfaulty.so";
  const std::string other = folder.path() + "/libgood.so";
  WriteFile(library, "first build");
  WriteFile(other, "good");
  const QuarantineRecord record(folder.path() + "/record");

  EXPECT_FALSE(record.Holds(library));
  record.Add(library);
  EXPECT_TRUE(record.Holds(library));
  EXPECT_FALSE(record.Holds(other));

  // A new build of the library is not the one that was quarantined.
  WriteFile(library, "second, longer build");
  EXPECT_FALSE(record.Holds(library));

  // Added again under the new identity, so the last check can pass only because Clear removed the
  // line.
  record.Add(library);
  record.Clear();
  EXPECT_FALSE(record.Holds(library));
}

}  // namespace
