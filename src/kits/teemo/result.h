// Results of a teemo download. The numbers are stable: callers store and compare them, so new
// values are only ever appended.
#ifndef SRC_KITS_TEEMO_RESULT_H_
#define SRC_KITS_TEEMO_RESULT_H_

#include <string_view>

namespace teemo {

enum class Result : int {
  kSuccess = 0,     // the whole file is at the target path
  kInvalidUrl = 1,  // empty after trimming, malformed, or not http(s)
  kInvalidTargetPath =
      2,                 // empty, a directory, missing parent, or the partial file cannot be opened
  kAlreadyRunning = 3,   // Start while a task runs or is paused
  kInitFailed = 4,       // libcurl handles could not be created
  kFileOpenFailed = 5,   // the partial file could not be (re)opened or sized
  kFileWriteFailed = 6,  // writing the partial file failed (disk full, I/O error)
  kFileRenameFailed = 7,  // the finished partial file could not become the target
  kNetworkError = 8,      // transport failure after the retries of a slice
  kHttpError = 9,         // the server answered with a status of 400 or above
  kBadResponse = 10,      // a malformed answer (range start or length that makes no sense)
  kRemoteChanged = 11,    // the remote file kept changing under the download
  kStopped = 12,          // Stop() ended the task; partial data is kept for a later resume
  kIncomplete = 13,       // the stream ended before all bytes arrived
  kTooLarge = 14,         // the file is (or grew) larger than Options::max_file_size
};

inline int ToInt(Result r) {
  return static_cast<int>(r);
}

// Short English name for logs, e.g. "stopped".
std::string_view ResultName(Result r);

}  // namespace teemo

#endif  // SRC_KITS_TEEMO_RESULT_H_
