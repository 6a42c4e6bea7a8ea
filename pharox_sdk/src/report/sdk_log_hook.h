#pragma once
// Levelled log lines of the SDK's storage and transport. The client routes them to its own log
// with SetSdkLogHook; until then they go to the product log.
#include <fmt/format.h>

#include <string_view>

namespace pharox {

// Levels: 0, 1 info, 2 warning, 3 error.
using SdkLogHook =
    void (*)(int level, const char* file, const char* function, int line, std::string_view message);

// nullptr restores the default (the product log).
void SetSdkLogHook(SdkLogHook hook);

// Events the SDK gives up on for good (they can never be sent): the product says so in its own
// log, which the SDK's debug-only log is not.
using DroppedEventHook = void (*)(std::string_view event_code, std::string_view reason);
void SetDroppedEventHook(DroppedEventHook hook);
void NotifyDroppedEvent(std::string_view event_code, std::string_view reason);
void SdkLogWrite(int level,
                 const char* file,
                 const char* function,
                 int line,
                 std::string_view message);

}  // namespace pharox

#define PHAROX_LOG(level, ...) \
  ::pharox::SdkLogWrite(level, __FILE__, __FUNCTION__, __LINE__, fmt::format(__VA_ARGS__))
