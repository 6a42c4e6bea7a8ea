/*
 * Maps each result code to a fixed English name; the views point at string literals, so they stay
 * valid for the life of the program.
 */
#include "src/kits/teemo/result.h"

namespace teemo {

std::string_view ResultName(Result r) {
  // Without a default label, compilers can warn when a new enumerator has no case here.
  switch (r) {
    case Result::kSuccess:
      return "success";
    case Result::kInvalidUrl:
      return "invalid url";
    case Result::kInvalidTargetPath:
      return "invalid target path";
    case Result::kAlreadyRunning:
      return "already running";
    case Result::kInitFailed:
      return "init failed";
    case Result::kFileOpenFailed:
      return "file open failed";
    case Result::kFileWriteFailed:
      return "file write failed";
    case Result::kFileRenameFailed:
      return "file rename failed";
    case Result::kNetworkError:
      return "network error";
    case Result::kHttpError:
      return "http error";
    case Result::kBadResponse:
      return "bad response";
    case Result::kRemoteChanged:
      return "remote changed";
    case Result::kStopped:
      return "stopped";
    case Result::kIncomplete:
      return "incomplete";
    case Result::kTooLarge:
      return "too large";
  }
  // Reached only by a number cast to Result that matches no enumerator.
  return "unknown";
}

}  // namespace teemo
