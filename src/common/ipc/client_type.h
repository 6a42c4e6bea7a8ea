#pragma once
// Numeric identities of the product's processes. Each type owns one receiving channel and one
// readiness mutex, both named after the type's name.
#include <string_view>

namespace ipc {

enum ClientType : int {
  kClientUnknown = 0,
  kClientAppStore = 10001,  // the store client
  kClientEmulator = 10002,
  kClientService = 10003,
  kClientUpdate = 10004,
  kClientUninstall = 10005,
  kClientAssistant = 10006,
  kClientReserved10007 = 10007,
  kClientInstaller = 10008,  // this program, normal run
  kClientLauncher = 10009,
  kClientVirtualFileSystem = 10010,
  kClientInstallerDownloader = 10011,  // this program when it only downloads
  kClientRecorder = 10013,
  kClientCrashReporter = 10014,
  kClientAiAssistant = 10015,
  kClientPcplvSdk = 20001,  // the store's SDK inside other programs
  kClientPartnerSdk = 20002,
  kClientPartnerLauncher = 30001,
  kClientPartnerBox = 40001,
  kClientPartnerStore = 50001,
  kClientPartnerAssistant = 60001,
  kClientNetbar = 70001,
};

// The type's name; "UNKNOWN" for any id outside the table.
std::string_view ClientTypeName(int type);

}  // namespace ipc
