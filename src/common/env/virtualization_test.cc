/*
 * Checks the virtualisation answers against machines described in JSON: processor vendor and
 * flags, firmware features, Windows version and the VT driver's answer. The tests describe a
 * machine under a MachineTest, call the function and compare its result and, where states are
 * stored, the registry values. Several answers are kept for the life of the process, so a test
 * that changes the machine midway has to call ResetVirtualizationForTesting to get a new answer;
 * one step leaves the call out to show that the old answer stays.
 */
#include "src/common/env/virtualization.h"

#include <gtest/gtest.h>

#include "src/common/base/registry_values.h"
#include "src/common/env/testing/machine.h"
#include "src/platform/paths.h"

namespace env {
namespace {

using testing::DescribeMachine;
using testing::MachineTest;

// -100 stands for a value that was never written. It has to differ from -1, which QueryVtByDriver
// can really store.
int64_t ReadState(const wchar_t* name) {
  return base::ReadRegQword(base::Hive::kLocalMachine,
                            base::ProductLocations::Instance().root_key(), name, -100);
}

TEST(VirtualizationTest, ProcessorSupportAndVtState) {
  struct Case {
    const char* machine;
    int want_support;
    int want_vt_state;
  } cases[] = {
      {R"("cpu": {"vendor": "GenuineIntel", "vmx": true, "hypervisor": false},
          "processor_features": {"21": true})",
       1, 1},
      {R"("cpu": {"vendor": "GenuineIntel", "vmx": true, "hypervisor": false},
          "processor_features": {"21": false})",
       1, 0},
      {R"("cpu": {"vendor": "AuthenticAMD", "svm": false, "hypervisor": false},
          "processor_features": {"21": true})",
       0, 0},
      {R"("cpu": {"vendor": "AuthenticAMD", "svm": true, "hypervisor": false},
          "processor_features": {"21": true})",
       1, 1},
      // A running hypervisor means on, whatever the firmware flag says.
      {R"("cpu": {"vendor": "GenuineIntel", "vmx": false, "hypervisor": true},
          "processor_features": {"21": false})",
       0, 1},
      {R"("cpu": {"vendor": "CentaurHauls", "hypervisor": false})", -1, -1},
  };
  for (const Case& c : cases) {
    // The support answer is kept once per process and nothing here resets it by hand, so each case
    // relies on its own MachineTest for a fresh start.
    MachineTest machine;
    DescribeMachine(std::string("{") + c.machine + "}");
    EXPECT_EQ(GetCpuVtSupport(), c.want_support) << c.machine;
    EXPECT_EQ(GetVtState(), c.want_vt_state) << c.machine;
  }
}

TEST(VirtualizationTest, Windows7AsksTheDriverOnce) {
  MachineTest machine;
  DescribeMachine(
      R"({"windows_version": "6.1.7601", "cpu": {"vendor": "GenuineIntel", "vmx": false},
                      "vt_driver_answer": 8192})");
  EXPECT_TRUE(IsWindows7());
  EXPECT_EQ(GetVtState(), 0);  // no support: the driver is never asked
  EXPECT_EQ(ReadState(L"VtState"), -100);

  // The step above left processor support remembered as 0, and with that the driver would not be
  // asked.
  ResetVirtualizationForTesting();
  DescribeMachine(R"({"windows_version": "6.1.7601", "cpu": {"vendor": "GenuineIntel", "vmx": true},
                      "vt_driver_answer": 8192})");
  EXPECT_EQ(GetVtState(), -1);  // the driver file is not there: nothing written
  EXPECT_EQ(ReadState(L"VtState"), -100);

  ResetVirtualizationForTesting();
  const std::wstring folder =
      base::ProductLocations::Instance().GetVersionedFolder(base::kComponentStore);
  // Only the file's presence changes here: the description and its answer 8192 are those of the
  // step before, which gave -1.
  std::ofstream(*platform::ToHostPath(platform::JoinWindowsPath(folder, L"cpuinfo_signed.sys")))
      << "sys";
  EXPECT_EQ(GetVtState(), 1);
  EXPECT_EQ(ReadState(L"VtState"), 1);
  DescribeMachine(R"({"windows_version": "6.1.7601", "cpu": {"vendor": "GenuineIntel", "vmx": true},
                      "vt_driver_answer": 4096})");
  EXPECT_EQ(GetVtState(), 1);  // asked at most once per process

  ResetVirtualizationForTesting();
  DescribeMachine(R"({"windows_version": "6.1.7601", "cpu": {"vendor": "GenuineIntel", "vmx": true},
                      "vt_driver_answer": 4660})");
  EXPECT_EQ(QueryVtByDriver(), -1);  // unexpected word: -1, and it is stored
  // A missing driver file also gave -1 above but wrote nothing, so the registry value is what
  // tells the two cases apart. It also shows that the 1 stored earlier was overwritten.
  EXPECT_EQ(ReadState(L"VtState"), -1);
}

TEST(VirtualizationTest, ProbeWritesStatesOnlyWhenKnown) {
  struct Case {
    const char* machine;
    int64_t want_hyperv;  // -100: not written
    int64_t want_vt;
    const char* want_hyperv_text;
    const char* want_vt_text;
  } cases[] = {
      {R"("wmi": false, "cpu": {"vendor": "CentaurHauls"})", -100, -100, "", ""},
      {R"("wmi": false, "cpu": {"vendor": "GenuineIntel", "vmx": true},
          "processor_features": {"21": true})",
       -100, 1, "", "1"},
      {R"("cpu": {"vendor": "GenuineIntel", "vmx": true, "hypervisor": false},
          "processor_features": {"21": false})",
       0, 0, "0", "0"},
      {R"("cpu": {"vendor": "CentaurHauls", "hypervisor": true})", 1, 1, "1", "1"},
  };
  for (const Case& c : cases) {
    MachineTest machine;
    DescribeMachine(std::string(R"({"opengl": null, )") + c.machine + "}");
    RunEnvironmentProbe();
    // With WMI off the hypervisor answer is undetermined and HyperVState stays unwritten, while
    // VtState can still be known, as in the second case.
    EXPECT_EQ(ReadState(L"HyperVState"), c.want_hyperv) << c.machine;
    EXPECT_EQ(ReadState(L"VtState"), c.want_vt) << c.machine;
    EXPECT_EQ(GetHypervEnableText(), c.want_hyperv_text);
    EXPECT_EQ(GetVtEnableText(), c.want_vt_text);
    // The opengl entry is null in every case, yet the record must still be marked as fetched.
    EXPECT_TRUE(GetGraphicInfoDetector().Snapshot().fetched);
  }
}

TEST(VirtualizationTest, EnvStatusGoesToTheSink) {
  MachineTest machine;
  DescribeMachine(R"({"cpu": {"vendor": "AuthenticAMD", "svm": true, "hypervisor": true},
                      "processor_features": {"20": true, "21": false},
                      "dmi": {"board_vendor": "ACME BOARD CO."}})");
  ReportEnvStatus("NimbrelInstaller.exe");  // no sink: nothing happens
  std::string event;
  EnvEventParams params;
  SetEnvStatusSink([&](std::string_view e, const EnvEventParams& p) {
    event = e;
    params = p;
  });
  ReportEnvStatus("NimbrelInstaller.exe");
  EXPECT_EQ(event, "env_status");
  // vt_state is 0 although a hypervisor is running, a combination for which GetVtState gives 1:
  // the event follows feature 21 alone. The board vendor has lost its blanks.
  EXPECT_EQ(params, (EnvEventParams{{"source", "NimbrelInstaller.exe"},
                                    {"hyperv_state", "1"},
                                    {"vt_state", "0"},
                                    {"vt_support", "1"},
                                    {"ept_state", "1"},
                                    {"base_board_vendor", "ACMEBOARDCO."}}));
}

}  // namespace
}  // namespace env
