// Help and notices as a person meets them: the feedback link of the installer window with the
// support group and the clipboard, and the desktop notification of a run with install tips.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "src/common/base/product_locations.h"
#include "src/kits/dui/skin.h"
#include "src/kits/dui/testing/layout_points.h"
#include "src/kits/dui/window.h"
#include "src/kits/wintoast/testing/private_bus.h"
#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/platform/paths.h"
#include "src/testing/test_support.h"
#include "tests/e2e/window_scenario.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using dui::testing::LayoutPoints;
using nimbrel::kExitSuccess;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr char kGroupLink[] = "https://support.example.com/join?group=123456789";

std::string ReadClipboard() {
  return testing_support::RunCommandStdout("timeout 10 xclip -o -selection clipboard 2>/dev/null")
      .output;
}

class HelpScenario : public WindowScenario {
 protected:
  void SetUp() override {
    WindowScenario::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    opened_ = work_ / "opened.txt";
    const fs::path opener = work_ / "opener.sh";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n";
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    opener_.emplace("NIMBREL_OPENER", opener.c_str());
  }

  fs::path opened_;
  std::optional<testing_support::ScopedEnvVar> opener_;
};

// The feedback link opens the tip box; its group button opens the server's group link and, with
// the diagnosis option on (its default), leaves three lines on the clipboard that outlive the
// installer.
TEST_F(HelpScenario, FeedbackLinkJoinsTheGroupAndCopiesTheDiagnosisText) {
  if (access("/usr/bin/xclip", X_OK) != 0)
    GTEST_SKIP() << "xclip not installed";
  // The first archive arrives late: the installing card, which has the link, stays meanwhile.
  WriteScenario({{{"path", "/files/*"}, {"times", 1}, {"delay_ms", 20000}}});
  // A 7-Zip library where a store of an earlier install keeps it: the package can be packed
  // before this run writes its own.
  base::ProductLocations& locations = base::ProductLocations::Instance();
  locations.ResetForTesting();
  locations.Init(L"Nimbrel");
  const fs::path store = Host(locations.GetVersionedFolder(base::kComponentStore));
  fs::create_directories(store);
  fs::copy_file(SEVENZIP_PLUGIN_PATH, store / "7za.dll");
  // A large log that takes seconds to pack (noise does not compress).
  const fs::path product_temp =
      Host(platform::GetKnownFolderPath(platform::KnownFolder::kTemp) + L"\\Zedmont\\Nimbrel");
  fs::create_directories(product_temp);
  {
    std::ofstream log(product_temp / "launcher.log", std::ios::binary);
    std::mt19937_64 noise(23);
    std::vector<uint64_t> block(1 << 16);
    for (int i = 0; i < 120; ++i) {  // 60 MiB, within the bound of one source
      for (uint64_t& v : block)
        v = noise();
      log.write(reinterpret_cast<const char*>(block.data()), block.size() * sizeof(uint64_t));
    }
  }
  const pid_t pid = Start({"--auto-authorize=1"});
  auto w = x_.FindWindow("Pelivo", 30s);
  ASSERT_TRUE(w) << ReadFile(work_ / "installer.out");
  // The group comes from the server; the link is clicked once it has answered.
  for (int i = 0; i < 100 && CountRequests("/pcplvopen/pcplv_recall") == 0; ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(ClickAt(*w, InstallerLayout(false).Center("install_btn")));
  std::this_thread::sleep_for(500ms);

  const LayoutPoints installing(dui::Skin::FromResource("ZIPRES", 102), "nimbrel_install_ui.xml",
                                [](dui::Window& lw) {
                                  lw.FindControl("main_display_card")->SetVisible(false);
                                  lw.FindControl("install_start_card")->SetVisible(false);
                                  lw.FindControl("installing_display_card")->SetVisible(true);
                                  lw.FindControl("installing_card")->SetVisible(true);
                                });
  ASSERT_TRUE(ClickAt(*w, installing.Center("feedback_label")));
  auto box = FindBox(*w, "Pelivo");
  ASSERT_TRUE(box) << "no feedback tip box";
  const LayoutPoints tip(dui::Skin::FromResource("ZIPRES", 102),
                         "nimbrel_install_feedback_box.xml");
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(ClickAt(*box, tip.Center("joinkt_btn")));

  ASSERT_TRUE(WaitForText(opened_, kGroupLink, 10000)) << ReadFile(opened_);
  std::string text;
  for (int i = 0; i < 50 && (text = ReadClipboard()).empty(); ++i)
    std::this_thread::sleep_for(100ms);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m,
                               std::regex("Diagnosis Path: (nimbrel/diagnosis/\\d{4}/\\d{2}/\\d{2}/"
                                          "[0-9a-f]{32}/[^\\n]+\\.7z)\\n"
                                          "Channel Id: 80000\\n"
                                          "code-0-d0-0-d1-0-d2-0-d3-0")))
      << text;
  const std::string remote_path = m[1];

  // The person closes the installer at once, while the package is still being packed; the
  // package the clipboard names still arrives, exactly once, and nothing of it stays behind.
  ASSERT_TRUE(ClickAt(*w, installing.Center("close_btn")));
  auto quit = FindBox(*w, "Pelivo");
  ASSERT_TRUE(quit) << "no quit box";
  ASSERT_TRUE(ClickAt(*quit, MessageBoxLayout().Center("confirm_btn")));
  EXPECT_NE(Wait(pid, 150s), -1) << ReadFile(work_ / "installer.out");
  EXPECT_TRUE(WaitEvent("dt_clck", "install_feedback_tip_card", "joinkt_btn"));
  std::vector<std::string> uploaded;
  for (const nlohmann::json& r : Requests()) {
    if (r.value("path", "") == "/upload/callback_log")
      uploaded.push_back(r["params"].value("remote_path", ""));
  }
  EXPECT_THAT(uploaded, ::testing::ElementsAre(remote_path)) << Log();
  for (const auto& e : fs::directory_iterator(product_temp))
    EXPECT_THAT(e.path().filename().string(), Not(::testing::StartsWith("NimbrelDiagnosis")));
  // The clipboard keeps the text after the installer is gone.
  EXPECT_EQ(ReadClipboard(), text);
}

std::wstring ToastShortcut() {
  return platform::GetKnownFolderPath(platform::KnownFolder::kRoamingAppData) +
         L"\\Microsoft\\Windows\\Start Menu\\Programs\\Pelivo安装器.lnk";
}

// A private session bus with a real notification daemon on the private display.
class ToastScenario : public WindowScenario {
 protected:
  void SetUp() override {
    WindowScenario::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    if (!wintoast::testing::PrivateBus::Available() || access("/usr/bin/dunst", X_OK) != 0)
      GTEST_SKIP() << "needs dbus-daemon and dunst";
    ASSERT_TRUE(bus_.Start(work_));
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str());
    dunst_ = SpawnProcess({"/usr/bin/dunst"}, work_ / "dunst.out");
    ASSERT_GT(dunst_, 0);
    // dunst is there once it answers on the bus.
    for (int i = 0; i < 100 && Dunstctl("count displayed").exit_code != 0; ++i)
      std::this_thread::sleep_for(100ms);
    ASSERT_EQ(Dunstctl("count displayed").exit_code, 0) << ReadFile(work_ / "dunst.out");
  }
  void TearDown() override {
    if (dunst_ > 0) {
      kill(dunst_, SIGTERM);
      waitpid(dunst_, nullptr, 0);
    }
    WindowScenario::TearDown();
  }
  static testing_support::CommandResult Dunstctl(const std::string& args) {
    return testing_support::RunCommandStdout("timeout 10 dunstctl " + args + " 2>/dev/null");
  }
  // Summaries of every notification shown so far.
  std::vector<std::string> Summaries() {
    Dunstctl("close-all");
    std::this_thread::sleep_for(300ms);
    std::vector<std::string> out;
    const nlohmann::json history =
        nlohmann::json::parse(Dunstctl("history").output, nullptr, false);
    if (!history.is_object())
      return out;
    for (const nlohmann::json& n : history["data"][0])
      out.push_back(n["summary"]["data"].get<std::string>() + "|" +
                    n["appname"]["data"].get<std::string>() + "|" +
                    n["body"]["data"].get<std::string>());
    return out;
  }

  wintoast::testing::PrivateBus bus_;
  std::optional<testing_support::ScopedEnvVar> bus_env_;
  pid_t dunst_ = -1;
};

TEST_F(ToastScenario, InstallTipsShowOneToastWhenTheDownloadStarts) {
  const RunResult r = RunInstaller({"--show-install-tips=1"});
  ASSERT_EQ(r.exit_code, kExitSuccess) << r.output;
  EXPECT_THAT(Summaries(), ::testing::ElementsAre("Pelivo开始下载|Pelivo安装器|"
                                                  "Pelivo将为您在电脑上启动手机软件，请稍候"));
  EXPECT_THAT(Log(), Not(HasSubstr("WinToast::initialize fail")));
  // The application id's shortcut is in the user's Start menu.
  EXPECT_TRUE(fs::exists(Host(ToastShortcut())));
}

TEST_F(ToastScenario, WithoutInstallTipsNoToastAndNoShortcut) {
  const RunResult r = RunInstaller({});
  ASSERT_EQ(r.exit_code, kExitSuccess) << r.output;
  EXPECT_THAT(Summaries(), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(Host(ToastShortcut())));
}

// No session bus at all: the install goes on and the log says why there was no toast.
TEST_F(InstallScenario, InstallTipsWithoutSessionBusInstallAnyway) {
  testing_support::ScopedEnvVar no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  testing_support::ScopedEnvVar no_runtime("XDG_RUNTIME_DIR", (work_ / "no-runtime").c_str());
  const RunResult r = RunInstaller({"--show-install-tips=1"});
  EXPECT_EQ(r.exit_code, kExitSuccess) << r.output;
  EXPECT_THAT(Log(), HasSubstr("WinToast::initialize fail"));
}

}  // namespace
}  // namespace e2e
