#include "src/nimbrel_install/src/boot/boot.h"

#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "pharox_sdk/src/report/pharox_client.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/base/task_runner.h"
#include "src/common/data/config_table.h"
#include "src/common/env/graphic_info.h"
#include "src/common/env/probe_tasks.h"
#include "src/common/env/virtualization.h"
#include "src/common/feedback/diagnosis.h"
#include "src/common/ipc/client_type.h"
#include "src/common/ipc/ipc_context.h"
#include "src/common/net/tls_options.h"
#include "src/nimbrel_install/src/boot/crash_logger.h"
#include "src/nimbrel_install/src/boot/firewall.h"
#include "src/nimbrel_install/src/boot/single_instance.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/nimbrel_install/src/report/setup_reporting.h"
#include "src/nimbrel_install/src/tool/self_update.h"
#include "src/nimbrel_install/src/wrapper/install_wrapper.h"
#include "src/nimbrel_install/src/wrapper/window_front_ends.h"
#include "src/platform/com.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

constexpr char kFirewallRuleName[] = "Nimbrel Installer";
// How long the end of a run waits for work still on background threads.
constexpr std::chrono::milliseconds kBootTaskBound{10000};
// How long the end of a run waits for a diagnosis package the user was just told about.
constexpr std::chrono::milliseconds kDiagnosisBound{120000};

// Threads the entry starts; never destroyed, so a task that outlives the bound finds it.
base::TaskRunner& BootTasks() {
  static base::TaskRunner* tasks = new base::TaskRunner();
  return *tasks;
}

// Whether Initialize got COM for the main thread, for Uninitialize to give it back.
bool& ComInitialized() {
  static bool initialized = false;
  return initialized;
}

void StartLoggerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { base::Logger::Instance().Start("nimbrel_install"); });
}

}  // namespace

std::optional<ExitCode> Initialize() {
  StartLoggerOnce();
  NLOG("[cmd]: {}", platform::WideToUtf8(platform::CurrentCommandLine()));
  auto& locations = base::ProductLocations::Instance();
  locations.Init(L"Nimbrel");
  // The first list request waits for the graphics record; its probe runs a child process, so it
  // starts as soon as the registry places are known.
  env::StartGraphicsFetchOnce();
  GlobalConfig& config = MutableConfig();
  config.Init();
  RecordInstallSource(config);
  AddFirewallRule(kFirewallRuleName, platform::GetModuleFileNameW());
  SetupReporting();
  config_table::SetDeviceIdProvider([] { return pharox::PharoxClient::PharoxDeviceId(); });
  if (!config.disable_self_update && IsNeedSelfUpdate()) {
    EventReporter::ReportUpdate(0, true);
    // A successor without the publisher's signature fails in Update and is never started.
    const bool handed_over = Update() && Launch();
    EventReporter::ReportUpdate(1, handed_over);
    if (handed_over) {
      NLOG("self update, exit...");
      return kExitSuccess;
    }
  }
  InstallCrashLogger(base::Logger::Instance().path());
  // The kit reads the skin from the program's resources when a window first needs it.
  if (!LoadInstallerSkin())
    NLOG("skin package: resource ZIPRES/102 missing");
  if (!platform::HasCom())
    NLOG("COM initialisation: not needed on this platform");
  else if (platform::InitializeThreadCom())
    ComInitialized() = true;
  else
    NLOG("fatal: CoInitializeEx fail");
  ipc::IpcContext::Instance().Init(config.install_action == 1 ? ipc::kClientInstallerDownloader
                                                              : ipc::kClientInstaller);
  // Checked even when the product looks installed: the registry says so from the moment the
  // first installer writes its pre-registration, while its setups still run and need the
  // "install-resources" folder removed below.
  if (IsAnotherInstallerRunning(config.install_action, config.channel_id)) {
    if (config.install_mode != kInstallModeSilent)
      ShowAnotherInstallerRunning(OutcomeOf(kExitAnotherInstaller));
    EventReporter::ReportError(OutcomeOf(kExitAnotherInstaller));
    return kExitAnotherInstaller;
  }
  locations.RemoveTempFolder(base::kTempInstallResources);
  feedback::RemoveStaleDiagnosisFiles();
  return std::nullopt;
}

void Uninitialize() {
  // The package named on the user's clipboard still reaches the service; its upload reports
  // through the transport and the log, which stop below.
  if (!feedback::WaitForDiagnosisWorkers(kDiagnosisBound))
    NLOG("diagnosis upload still running after {} ms", kDiagnosisBound.count());
  // Probes and reports still on their own threads finish (bounded) and their events reach the
  // event store before the transport stops.
  if (!env::WaitForProbes(kBootTaskBound))
    NLOG("environment probes still running after {} ms", kBootTaskBound.count());
  if (!BootTasks().Wait(kBootTaskBound))
    NLOG("background report still running after {} ms", kBootTaskBound.count());
  if (!WaitForWindowTasks(kBootTaskBound))
    NLOG("window fetches still running after {} ms", kBootTaskBound.count());
  if (!EventReporter::Flush(kBootTaskBound))
    NLOG("early reports still running after {} ms", kBootTaskBound.count());
  ipc::IpcContext::Instance().Stop();
  if (std::exchange(ComInitialized(), false))
    platform::UninitializeThreadCom();
  RemoveFirewallRule(kFirewallRuleName);
  ShutdownReporting();
  // Everything the run started has ended by now; what is left would run under static
  // destruction. The log's own writer is one of them.
  NLOG("threads at exit: {}", platform::LiveThreadCount());
  base::Logger::Instance().Stop();
}

bool BackgroundWorkLeft() {
  return BootTasks().running() > 0 || WindowTasksRunning() || env::ProbesRunning() ||
         !EventReporter::Flush({}) || ipc::IpcContext::Instance().HandlersRunning() ||
         feedback::DiagnosisWorkersRunning();
}

ExitCode RunInstaller() {
  if (std::optional<ExitCode> ended = Initialize()) {
    Uninitialize();
    return *ended;
  }
  const GlobalConfig& config = Config();
  auto& locations = base::ProductLocations::Instance();
  const std::wstring svid = platform::Utf8ToWide(pharox::PharoxClient::PharoxDeviceId());
  base::WriteRegText(platform::Hive::kLocalMachine, locations.GetEnvKey(), L"svid", svid);
  base::WriteRegText(platform::Hive::kCurrentUser, locations.GetEnvKey(), L"svid", svid);
  BootTasks().PostTask([] { env::ReportEnvStatus("NimbrelInstaller.exe"); });

  std::string no_window;
  if (config.install_mode != kInstallModeSilent && !WindowFrontEndsAvailable(&no_window)) {
    NLOG("no display available for the installer window");
    std::cerr << "NimbrelInstaller: " << no_window << "; --mode=2 installs silently\n";
    Uninitialize();
    return kExitFrontEndUnavailable;
  }
  ExitCode code = kExitSuccess;
  {
    net::EnsureCurlGlobalInit();
    std::shared_ptr<InstallWrapper> front_end;
    if (config.install_mode == kInstallModeSilent)
      front_end = std::make_shared<InstallSilent>();
    else
      front_end = MakeWindowFrontEnd(config.install_ui);
    front_end->SetInstall(std::make_unique<Install>(front_end));
    // Store messages reach the front end only while it is fully built.
    InstallNotifyRegistration registration(*front_end);
    code = front_end->Exec();
  }
  Uninitialize();
  return code;
}

}  // namespace nimbrel
