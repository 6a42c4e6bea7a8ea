/*
 * Holds two process-wide callbacks as atomic function pointers, so they can be replaced while
 * other threads log. Without a log hook, lines go to the product log; without a dropped-event
 * hook, the notice is discarded.
 */
#include "pharox_sdk/src/report/sdk_log_hook.h"

#include <atomic>

#include "src/common/base/logger.h"

namespace pharox {

namespace {

std::atomic<SdkLogHook> g_hook{nullptr};
std::atomic<DroppedEventHook> g_dropped{nullptr};

}  // namespace

void SetSdkLogHook(SdkLogHook hook) {
  g_hook.store(hook, std::memory_order_release);
}

void SetDroppedEventHook(DroppedEventHook hook) {
  g_dropped.store(hook, std::memory_order_release);
}

void NotifyDroppedEvent(std::string_view event_code, std::string_view reason) {
  if (DroppedEventHook hook = g_dropped.load(std::memory_order_acquire))
    hook(event_code, reason);
}

void SdkLogWrite(int level,
                 const char* file,
                 const char* function,
                 int line,
                 std::string_view message) {
  // Loaded once, so a concurrent reset to nullptr cannot fall between test and call.
  if (SdkLogHook hook = g_hook.load(std::memory_order_acquire)) {
    hook(level, file, function, line, message);
    return;
  }
  base::Logger::Instance().WriteLine(function, message);
}

}  // namespace pharox
