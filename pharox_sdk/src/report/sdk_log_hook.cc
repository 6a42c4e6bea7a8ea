#include "pharox_sdk/src/report/sdk_log_hook.h"

#include <atomic>

#include "src/common/base/logger.h"

namespace pharox {

namespace {

std::atomic<SdkLogHook> g_hook{nullptr};

}  // namespace

void SetSdkLogHook(SdkLogHook hook) {
  g_hook.store(hook, std::memory_order_release);
}

void SdkLogWrite(int level,
                 const char* file,
                 const char* function,
                 int line,
                 std::string_view message) {
  if (SdkLogHook hook = g_hook.load(std::memory_order_acquire)) {
    hook(level, file, function, line, message);
    return;
  }
  base::Logger::Instance().WriteLine(function, message);
}

}  // namespace pharox
