// The downloader's files on Windows: UTF-8 Windows paths (non-ASCII included) for the partial
// file and the slice index, positioned writes from several threads, and the checks a Start
// makes before any network traffic.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "src/kits/teemo/file_ops.h"
#include "src/kits/teemo/partial_file.h"
#include "src/kits/teemo/slice_index.h"
#include "src/kits/teemo/teemo.h"
#include "src/platform/text.h"
#include "src/testing/test_support.h"

namespace teemo {
namespace {

namespace fs = std::filesystem;

// Every test runs in a folder named from the process id plus a non-ASCII suffix, so two test
// processes do not share files and each path built from it exercises the UTF-8 conversion. Tests
// of one process reuse the name, which works because TearDown removes the folder after each of
// them.
class TeemoFilesWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           (L"teemo_files_" + std::to_wstring(GetCurrentProcessId()) + L"_下载");
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload reports instead of throwing, so a failed cleanup does not fail the
    // test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A Windows path in the test folder, as the installer passes it: UTF-8 with backslashes.
  std::string Path(const std::wstring& name) const {
    return platform::WideToUtf8((dir_ / name).wstring());
  }

  fs::path dir_;
};

TEST_F(TeemoFilesWinTest, PartialFileTakesWritesAtOffsetsFromSeveralThreads) {
  PartialFile file;
  ASSERT_TRUE(file.Open(Path(L"组件.7z.teemo")));
  constexpr int kSlices = 8;
  constexpr size_t kSlice = 256 * 1024;
  ASSERT_TRUE(file.Reserve(kSlices * kSlice));
  EXPECT_EQ(file.Size(), static_cast<int64_t>(kSlices * kSlice));
  std::vector<std::thread> writers;
  // Starting with the last slice makes it likely that high offsets are written before low ones.
  // The slice number is captured by value because the loop changes it; the file is captured by
  // reference and outlives the threads, which are joined below.
  for (int s = kSlices - 1; s >= 0; --s) {
    writers.emplace_back([&file, s] {
      // Each slice gets its own letter, for example slice 3 is all 'd', so a block that lands at
      // the wrong offset shows up when read back.
      std::string block(kSlice, static_cast<char>('a' + s));
      EXPECT_TRUE(file.WriteAt(block.data(), block.size(), static_cast<int64_t>(s * kSlice)));
    });
  }
  for (std::thread& t : writers)
    t.join();
  std::string back(kSlice, '\0');
  for (int s = 0; s < kSlices; ++s) {
    ASSERT_EQ(file.ReadAt(back.data(), back.size(), static_cast<int64_t>(s * kSlice)),
              static_cast<int64_t>(kSlice));
    EXPECT_EQ(back, std::string(kSlice, static_cast<char>('a' + s))) << "slice " << s;
  }
  // 8 slices of 256 KiB end at 2 MiB, so a read there starts exactly at the end of the file and
  // must give 0, not -1.
  EXPECT_EQ(file.ReadAt(back.data(), back.size(), kSlices * kSlice), 0);
  // Giving back an unwritten range keeps the data around it.
  file.Release(kSlice, 2 * kSlice);
  // Byte 0 lies just outside the released range, which runs from 256 KiB to 512 KiB.
  ASSERT_EQ(file.ReadAt(back.data(), 1, 0), 1);
  EXPECT_EQ(back[0], 'a');
  // Ten bytes is a size that neither a fresh file nor the full one has, so the check after
  // reopening can tell that the file was kept.
  ASSERT_TRUE(file.Truncate(10));
  EXPECT_EQ(file.Size(), 10);
  file.Close();
  EXPECT_FALSE(file.is_open());

  // Reopening keeps what is there.
  ASSERT_TRUE(file.Open(Path(L"组件.7z.teemo")));
  EXPECT_EQ(file.Size(), 10);
}

TEST_F(TeemoFilesWinTest, SliceIndexReplacesTheOldOneAndLeavesNoTemporary) {
  std::string path = Path(L"组件.7z.efdindex");
  IndexRecord first;
  first.url = "https://127.0.0.1/a.7z";
  first.total = 1000;
  // Each slice is begin, end and bytes done. The two must join without a gap and end at the total
  // of 1000, or the index would be refused when read.
  first.slices = {{0, 500, 500}, {500, 1000, 0}};
  ASSERT_TRUE(WriteIndexFile(path, first));
  IndexRecord second = first;
  // Only the progress of the second slice differs, so reading back 250 proves that the second
  // write replaced the first.
  second.slices = {{0, 500, 500}, {500, 1000, 250}};
  ASSERT_TRUE(WriteIndexFile(path, second));
  EXPECT_FALSE(fs::exists(dir_ / L"组件.7z.efdindex~"));
  std::optional<IndexRecord> back = ReadIndexFile(path);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->slices.size(), 2u);
  EXPECT_EQ(back->slices[1].done, 250);

  // What a later resume would find goes with RemovePartialFiles.
  ASSERT_TRUE(WriteWholeFile(Path(L"组件.7z.teemo"), "partial"));
  RemovePartialFiles(Path(L"组件.7z"));
  EXPECT_FALSE(fs::exists(dir_ / L"组件.7z.teemo"));
  EXPECT_FALSE(fs::exists(dir_ / L"组件.7z.efdindex"));
  EXPECT_FALSE(ReadIndexFile(path));
}

TEST_F(TeemoFilesWinTest, WholeFilesAndReplacing) {
  std::string a = Path(L"a.bin");
  std::string b = Path(L"b.bin");
  ASSERT_TRUE(WriteWholeFile(a, "first"));
  ASSERT_TRUE(WriteWholeFile(b, "second, longer"));
  // The target already exists and is longer, so this covers both replacing it and leaving none of
  // its old content behind.
  ASSERT_TRUE(RenameOver(a, b));
  EXPECT_EQ(ReadWholeFile(b, 100), "first");
  EXPECT_FALSE(ReadWholeFile(a, 100));
  // The content is 5 bytes, so a limit of 4 must refuse the file rather than return its first 4
  // bytes.
  EXPECT_FALSE(ReadWholeFile(b, 4)) << "larger than allowed";
  EXPECT_TRUE(RemoveFile(b));
  EXPECT_TRUE(RemoveFile(b)) << "already gone counts as removed";
}

TEST_F(TeemoFilesWinTest, UsableTargets) {
  // This folder has to exist for the cases that name a folder as the target; "missing" is
  // deliberately not created.
  fs::create_directories(dir_ / L"sub");
  struct Case {
    std::string path;
    bool usable;
  } cases[] = {
      {Path(L"x.7z"), true},
      {platform::WideToUtf8(dir_.generic_wstring()) + "/x.7z", true},  // forward slashes
      {Path(L"sub"), false},                                           // a folder
      {Path(L"sub") + "\\", false},
      {Path(L"missing\\x.7z"), false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsUsableTarget(c.path), c.usable) << c.path;
}

TEST_F(TeemoFilesWinTest, StartRefusesAnUnusableTargetWithoutNetwork) {
  Teemo t;
  Task task = t.Start("http://127.0.0.1:" + std::to_string(testing_support::ClosedPort()) + "/a",
                      Path(L"missing\\a.7z"), [](Result) {});
  // A wait of zero seconds requires the future to be ready as soon as Start returns.
  ASSERT_EQ(task.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(task.get().result, Result::kInvalidTargetPath);
  // Refusing the target must not create its parent folder as a side effect.
  EXPECT_FALSE(fs::exists(dir_ / L"missing"));
}

}  // namespace
}  // namespace teemo
