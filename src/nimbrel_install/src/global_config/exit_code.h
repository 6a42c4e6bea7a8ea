#pragma once
// The process exit code of a run. Values are stable: scripts and
// the store read them, so new ones are only appended.
#include <cstdint>

namespace nimbrel {

enum ExitCode : int32_t {
  kExitSuccess = 0,
  kExitListRequestFailed = 1,      // component list: every libcurl attempt and the fallback failed
  kExitDownloadFailed = 2,         // a component download failed, fallback included
  kExitSetupFailed = 3,            // a component's Setup.exe failed to start or returned non-zero
  kExitRegistryWriteFailed = 4,    // a registry value of the pre- or post-registration
  kExitListUnusable = 6,           // component list answer not JSON, code not 0, bad data, no items
  kExitMd5Mismatch = 7,            // a downloaded archive's MD5 differs from the list
  kExitUnpackLibraryFailed = 8,    // writing the 7-Zip library failed
  kExitFileMissing = 9,            // a file that should exist did not appear in time
  kExitUnpackFailed = 10,          // an archive could not be unpacked (three attempts)
  kExitStageFailed = 11,           // a stage failed without a cause of its own (no cached list)
  kExitDiskFull = 12,              // the disk of the download folder is full
  kExitAnotherInstaller = 101,     // another installer is running
  kExitCancelled = 102,            // stopped by the user or the store
  kExitStopTimeout = 103,          // the pipeline did not stop within 3 s of the stop request
  kExitRequestBodyFailed = 104,    // the component list request body could not be serialised
  kExitFrontEndUnavailable = 105,  // a window front end without a reachable display
};

}  // namespace nimbrel
