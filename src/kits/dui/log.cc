/*
 * Hands each log line to the installed sink, or to standard error while none is set. One
 * non-recursive mutex covers both replacing and calling the sink, so a sink must not call Log or
 * SetLogSink itself.
 */
#include "src/kits/dui/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace dui {

namespace {

std::mutex g_mutex;
LogSink& Sink() {
  // Allocated once and not deleted, so logging still works during static destruction.
  static LogSink* sink = new LogSink();
  return *sink;
}

}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Sink() = std::move(sink);
}

void Log(std::string_view line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (Sink()) {
    Sink()(line);
  } else {
    std::fprintf(stderr, "dui: %.*s\n", static_cast<int>(line.size()), line.data());
  }
}

}  // namespace dui
