#pragma once
// The SDK log's one system-specific fact, chosen in CMake (log_posix.cc, log_win.cc).

namespace pharox {

struct LogClockTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The local wall-clock time, to the millisecond.
LogClockTime LocalLogClockTime();

}  // namespace pharox
