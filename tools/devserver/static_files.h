#pragma once
// Files under DIR/files served at /files/... with single byte ranges, If-Range (ETag or
// Last-Modified) and the transfer faults of the scenario.
#include <httplib.h>

#include <atomic>
#include <filesystem>

#include "tools/devserver/scenario.h"

namespace devserver {

struct ByteRange {
  unsigned long long first = 0;
  unsigned long long last = 0;  // inclusive
};

enum class RangeResult { kNone, kOk, kUnsatisfiable };
// Parses one "bytes=a-b" / "bytes=a-" / "bytes=-n" range against the size; several ranges or a
// malformed header count as none (the whole file is sent).
RangeResult ParseRange(const std::string& header, unsigned long long size, ByteRange* out);

// Serves the file (already confined to the files folder) into res.
void ServeFile(const std::filesystem::path& file,
               const httplib::Request& req,
               httplib::Response& res,
               const ScenarioAction& action,
               const std::atomic<bool>& stopping);

// Sleeps up to ms, returning early when the server stops.
void InterruptibleSleep(int ms, const std::atomic<bool>& stopping);

}  // namespace devserver
