#include "pharox_sdk/src/report/ini_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "src/platform/paths.h"
#include "src/platform/prefix.h"

namespace pharox {
namespace {

class IniCacheTest : public ::testing::Test {
 protected:
  std::filesystem::path Host(const std::wstring& file) { return *platform::ToHostPath(file); }
  void WriteText(const std::wstring& file, const std::string& text) {
    std::filesystem::create_directories(Host(file).parent_path());
    std::ofstream(Host(file), std::ios::binary) << text;
  }
  std::string ReadText(const std::wstring& file) {
    std::ifstream in(Host(file), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  platform::ScopedPrefixForTesting prefix_;
  const std::wstring file_ = L"C:\\Users\\test\\cfg\\app.ini";
};

TEST_F(IniCacheTest, ReadsLikeTheProfileFunctions) {
  WriteText(file_, "[Other]\r\nlogid=9\r\n[NimbrelInstaller.exe]\r\n  LogId = 17  \r\nlong=" +
                       std::string(300, 'x') + "\r\n");
  struct Case {
    const char* section;
    const char* key;
    std::string expected;
  } cases[] = {
      {"nimbrelinstaller.exe", "logid", "17"},  // names ignore case, values are trimmed
      {"Other", "logid", "9"},
      {"Other", "missing", ""},
      {"Missing", "logid", ""},
      {"NimbrelInstaller.exe", "long", std::string(259, 'x')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadIniValue(file_, c.section, c.key), c.expected) << c.key;
  EXPECT_EQ(ReadIniValue(L"C:\\no\\such.ini", "a", "b"), "");
}

TEST_F(IniCacheTest, WritingKeepsTheRestOfTheFile) {
  WriteText(file_, "; note\n[A]\nx=1\ny=2\n\n[B]\nz=3\n");
  ASSERT_TRUE(WriteIniValues(file_, "a", {{"Y", "20"}, {"w", "new"}}));
  ASSERT_TRUE(WriteIniValues(file_, "C", {{"k", "v"}}));
  EXPECT_EQ(ReadText(file_),
            "; note\r\n[A]\r\nx=1\r\ny=20\r\nw=new\r\n\r\n[B]\r\nz=3\r\n[C]\r\nk=v\r\n");
}

TEST_F(IniCacheTest, IncrementCountsFromTheFileAndFlushesOnlyWrittenValues) {
  IniCache cache;
  const std::wstring shared = L"C:\\Users\\test\\cfg\\shared.ini";
  WriteText(shared, "[seq_time]\r\ntimestamp=5\r\n");
  EXPECT_EQ(cache.Read(shared, "seq_time", "timestamp"), "5");
  // Another program changes the shared file; a flush must not put the old value back.
  WriteText(shared, "[seq_time]\r\ntimestamp=6\r\n");

  EXPECT_EQ(cache.Increment(file_, "exe", "logid"), 1u);  // missing file counts from 0
  EXPECT_EQ(cache.Increment(file_, "exe", "logid"), 2u);
  EXPECT_EQ(ReadIniValue(file_, "exe", "logid"), "2");
  EXPECT_EQ(ReadIniValue(shared, "seq_time", "timestamp"), "6");
  // Cached: the file is read once.
  WriteText(file_, "[exe]\r\nlogid=100\r\n");
  EXPECT_EQ(cache.Increment(file_, "exe", "logid"), 3u);

  IniCache fresh;
  WriteText(file_, "[exe]\r\nlogid=garbage\r\n");
  EXPECT_EQ(fresh.Increment(file_, "exe", "logid"), 1u);
}

TEST_F(IniCacheTest, ConcurrentIncrementsNeverRepeatAValue) {
  IniCache cache;
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::vector<uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        seen[t].push_back(cache.Increment(file_, "exe", "logid"));
    });
  }
  for (auto& thread : threads)
    thread.join();
  std::set<uint64_t> all;
  for (const auto& values : seen)
    all.insert(values.begin(), values.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*all.rbegin(), static_cast<uint64_t>(kThreads * kEach));
  EXPECT_EQ(ReadIniValue(file_, "exe", "logid"), std::to_string(kThreads * kEach));
}

}  // namespace
}  // namespace pharox
