#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/common/base/product_locations.h"
#include "src/common/env/device_id.h"
#include "src/common/feedback/diagnosis.h"

namespace feedback {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

class DiagnosisWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::ProductLocations::Instance().Init(L"Nimbrel");
    env::SetPharoxDeviceIdProvider([] { return std::string("0123456789abcdef0123456789abcdef"); });
    dir_ = fs::temp_directory_path() / ("diagnosis_test_" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void Write(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << "x";
  }
  static fs::path TempRoot() {
    return fs::path(base::ProductLocations::Instance().GetTempFolder(base::kTempRoot));
  }
  fs::path dir_;
};

// A log folder on the real file system: only log names count, subfolders included.
TEST_F(DiagnosisWinTest, CollectsOnlyLogNamesOfAFolderTree) {
  for (const char* name : {"a.txt", "b.log", "tombstone_01", "c.xlog", "sub\\d.log", "sub\\e.dmp"})
    Write(dir_ / "logs" / name);
  std::vector<std::string> names;
  for (const PackageFile& f : CollectLogSource((dir_ / "logs").wstring(), L"[nbox]"))
    names.push_back(f.name);
  EXPECT_THAT(names, UnorderedElementsAre("[nbox]b.log", "[nbox]tombstone_01", "[nbox]c.xlog",
                                          "[nbox]d.log"));
  EXPECT_TRUE(CollectLogSource((dir_ / "missing").wstring(), L"[x]").empty());
}

// With no 7-Zip library anywhere nothing is packed, and the work folder still goes.
TEST_F(DiagnosisWinTest, WithoutPluginNothingIsPackedAndTheWorkFolderGoes) {
  Write(TempRoot() / "NimbrelDiagnosis" / "old" / "file.log");
  const std::wstring archive = (TempRoot() / "NimbrelDiagnosis-17972213400000000.7z").wstring();
  EXPECT_FALSE(BuildDiagnosisPackage(archive, {}));
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(TempRoot() / "NimbrelDiagnosis"));
}

TEST_F(DiagnosisWinTest, RemotePathNamesTheDeviceAndTime) {
  const std::string path = BuildRemotePath(17972213400000000);
  EXPECT_EQ(path.rfind("nimbrel/diagnosis/2026/12/1", 0), 0u) << path;
  EXPECT_NE(path.find("/0123456789abcdef0123456789abcdef/17972213400000000.7z"), std::string::npos)
      << path;
}

}  // namespace
}  // namespace feedback
