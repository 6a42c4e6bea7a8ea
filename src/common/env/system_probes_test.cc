/*
 * Checks the probes whose answers come from the product's install folder and registry values, and
 * the cleaning of wmic output in both encodings. Each registry or folder test starts from a
 * MachineTest, so defaults are seen before anything is written. The wmic test works on literal
 * bytes and needs no machine.
 */
#include "src/common/env/system_probes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/common/base/registry_values.h"
#include "src/common/env/testing/machine.h"
#include "src/common/env/virtualization.h"
#include "src/common/env/wmi.h"
#include "src/platform/process.h"

namespace env {
namespace {

using testing::MachineTest;

constexpr wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

TEST(SystemProbesTest, InstallTimeIsTheInstallFolderCreation) {
  MachineTest machine;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const uint64_t created = GetPlvInstallTime();  // the getter creates the default folder
  // Five seconds of slack either way absorb coarse file times. Adding to both sides avoids an
  // unsigned underflow, and an unreadable time of 0 fails here.
  EXPECT_GE(created + 5, static_cast<uint64_t>(now));
  EXPECT_LE(created, static_cast<uint64_t>(now) + 5);
}

TEST(SystemProbesTest, RegistryBackedTexts) {
  MachineTest machine;
  // Defaults while neither value is stored; the later expectations show that both getters read the
  // registry afresh.
  EXPECT_EQ(GetMediaChannelText(), "2000");
  EXPECT_EQ(GetExperimentIdText(), "0");
  const std::wstring root = base::ProductLocations::Instance().root_key();
  base::WriteRegQword(base::Hive::kLocalMachine, root, L"ChannelId", 2016);
  base::WriteRegText(base::Hive::kLocalMachine, root, L"ExperimentId", L"exp-7");
  EXPECT_EQ(GetMediaChannelText(), "2016");
  EXPECT_EQ(GetExperimentIdText(), "exp-7");
}

TEST(WmiTest, WmicOutputInEitherEncoding) {
  const std::string ascii = "Manufacturer    \r\r\nACME BOARD CO.  \r\r\n\r\r\n";
  EXPECT_EQ(CleanWmicManufacturer(ascii), "ACMEBOARDCO.");
  // What wmic writes into a pipe: UTF-16LE behind a byte-order mark.
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes its byte followed by a zero byte, which is its UTF-16LE form.
  for (char c : std::string("Manufacturer  \r\nIntel Corporation  \r\n"))
    utf16 += std::string{c, '\0'};
  EXPECT_EQ(CleanWmicManufacturer(utf16), "IntelCorporation");
  EXPECT_EQ(CleanWmicManufacturer(""), "");
  EXPECT_EQ(CleanWmicManufacturer("\xFF\xFE"), "");
}

}  // namespace
}  // namespace env
