#pragma once
// The crash line, shared by both systems' handlers.
#include <cstddef>
#include <cstdint>

namespace nimbrel::internal {

struct CrashLineFields {
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  uint64_t pid = 0;
  uint64_t tid = 0;
  unsigned long code = 0;
  uint64_t address = 0;
};

// The logger's record line for the handler, line feed included. No allocation, no locale, no
// lock: safe inside a signal or exception handler. Cut at size; returns the length written.
size_t FormatCrashLine(const CrashLineFields& fields, char* buf, size_t size);

}  // namespace nimbrel::internal
