#pragma once
// Names of the readiness mutexes and channels.
#include <string>

#include "src/kits/ipc/channel.h"

namespace ipc {

// "{}nimbrel_ipc_inited_{}" with "Global\" or "" and the type's name.
std::wstring ReadinessName(int type, bool global);
// The channel a type receives on: the type's name.
std::string ChannelName(int type);
// "{}-{}" with this program's full path and a fresh GUID.
std::string NewResponseChannelName();

inline ipckit::Scope ScopeOf(bool global) {
  return global ? ipckit::Scope::kGlobal : ipckit::Scope::kLocal;
}

// Readiness test: only the store, emulator, service, assistant and AI assistant types are tested
// (their readiness mutex must exist); every other type counts as ready.
bool IsTargetReady(int type, bool global);

}  // namespace ipc
