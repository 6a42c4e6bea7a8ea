/*
 * Maps numeric client types to their names through a fixed table that is searched from the top.
 */
#include "src/common/ipc/client_type.h"

namespace ipc {

namespace {

struct Row {
  int id;
  std::string_view name;
};

constexpr Row kRows[] = {
    {kClientUnknown, "UNKNOWN"},
    {kClientAppStore, "AppStore"},
    {kClientEmulator, "Emulator"},
    {kClientService, "Service"},
    {kClientUpdate, "Update"},
    {kClientUninstall, "Uninstall"},
    {kClientAssistant, "Assistant"},
    {kClientReserved10007, "UNKNOWN"},
    {kClientInstaller, "Installer"},
    {kClientLauncher, "Launcher"},
    {kClientVirtualFileSystem, "VirtualFileSystem"},
    {kClientInstallerDownloader, "InstallerDownloader"},
    {kClientRecorder, "Recorder"},
    {kClientCrashReporter, "CrashReporter"},
    {kClientAiAssistant, "kAiAssistant"},
    {kClientPcplvSdk, "PcplvSdk"},
    {kClientPartnerSdk, "PartnerSdk"},
    {kClientPartnerLauncher, "PartnerLauncher"},
    {kClientPartnerBox, "PartnerBox"},
    {kClientPartnerStore, "PartnerStore"},
    {kClientPartnerAssistant, "PartnerAssistant"},
    {kClientNetbar, "Netbar"},
};
// Adding or removing a row stops the build until this count is changed as well.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 22);

}  // namespace

// A type without a row gets "UNKNOWN", the same text as kClientUnknown and kClientReserved10007,
// so the result cannot tell these cases apart. The returned view points at a string literal and
// stays valid for the whole run.
std::string_view ClientTypeName(int type) {
  for (const Row& row : kRows) {
    if (row.id == type)
      return row.name;
  }
  return "UNKNOWN";
}

}  // namespace ipc
