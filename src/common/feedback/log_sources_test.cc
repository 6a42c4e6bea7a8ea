#include "src/common/feedback/log_sources.h"

#include <gtest/gtest.h>

#include "src/platform/text.h"

namespace feedback {
namespace {

// Near misses matter most here: "b.log.1" has the extension in the wrong place, "old_tombstone"
// has the word but not at the start, and "catalog" and "log" lack the dot. A bare ".log" counts as
// a log.
TEST(LogSourcesTest, FileFilter) {
  struct Case {
    const char* name;
    bool accepted;
  } cases[] = {
      {"b.log", true},    {"c.xlog", true},    {"tombstone_01", true},
      {"logcatd", true},  {"logcatd.3", true}, {"context_menu_ext.txt", true},
      {"a.txt", false},   {"b.log.1", false},  {"old_tombstone", false},
      {"catalog", false}, {"log", false},      {".log", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsDiagnosisLogName(c.name), c.accepted) << c.name;
}

// Covers too few parts, too many parts, an empty part, and stray characters before or after an
// otherwise good version.
TEST(LogSourcesTest, VersionFolderPattern) {
  struct Case {
    const wchar_t* name;
    bool matches;
  } cases[] = {
      {L"5.1.2.3", true},   {L"10.0.19045.1", true}, {L"tmp", false},
      {L"5.1.2", false},    {L"5.1.2.3.4", false},   {L"5.1.2.3a", false},
      {L"v5.1.2.3", false}, {L"5..2.3", false},      {L"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsVersionFolderName(c.name), c.matches) << platform::WideToUtf8(c.name);
}

}  // namespace
}  // namespace feedback
