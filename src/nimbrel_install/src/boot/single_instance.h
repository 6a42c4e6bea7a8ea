#pragma once
#include <cstdint>
#include <string>

namespace nimbrel {

// The single-instance mutex name for the run.
std::wstring SingleInstanceMutexName(int32_t install_action, uint64_t channel_id, bool elevated);
// True when another installer holds the mutex; otherwise creates it and keeps it for life.
bool IsAnotherInstallerRunning(int32_t install_action, uint64_t channel_id);

}  // namespace nimbrel
