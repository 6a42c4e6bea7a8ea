#pragma once
// Processes started by Windows path with a Windows command line, waits and exit codes, and a
// snapshot of running processes (/proc on Linux, a ToolHelp snapshot on Windows).
// pid_t in both builds: mingw-w64's <sys/types.h> has it too (64 bits there), wide enough for a
// Windows process id, so callers share one type.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include "src/platform/scoped_fd.h"
#endif

namespace platform {

// CommandLineToArgvW rules: quotes group, 2n backslashes + quote -> n backslashes and a quote
// toggles, 2n+1 backslashes + quote -> n backslashes and a literal quote, "" inside quotes is a
// literal quote that also closes the quoted part. The first argument (the program) only knows
// quotes: it ends at the next quote when it starts with one, else at the first blank.
std::vector<std::wstring> SplitCommandLine(std::wstring_view command_line);
// The inverse for one argument (quotes only when needed).
std::wstring QuoteArgument(std::wstring_view arg);

struct StartOptions;

class Process {
 public:
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Exit code when the process ended within the timeout (nullopt otherwise). A process killed by
  // a signal reports 128 + the signal number.
  std::optional<uint32_t> Wait(std::chrono::milliseconds timeout);
  std::optional<uint32_t> WaitForever();
  bool Terminate();  // SIGKILL; TerminateProcess with exit code 137 (128 + SIGKILL) on Windows

 private:
  friend std::unique_ptr<Process> StartHostProcess(const std::filesystem::path&,
                                                   const std::vector<std::string>&,
                                                   const StartOptions&,
                                                   uint32_t*);
#ifdef _WIN32
  friend std::unique_ptr<Process> StartProcess(std::wstring_view,
                                               std::wstring_view,
                                               const StartOptions&,
                                               uint32_t*);
  // The Windows build holds the process HANDLE (void*, so this header needs no <windows.h>); it
  // keeps the id from being reused while this object lives.
  Process(pid_t pid, void* handle) : pid_(pid), handle_(handle) {}
  const pid_t pid_;
  void* const handle_;
  std::mutex mutex_;  // guards exit_code_
  std::optional<uint32_t> exit_code_;
#else
  Process(pid_t pid, ScopedFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  bool ReapLocked(bool block);

  const pid_t pid_;
  const ScopedFd pidfd_;  // invalid when the kernel has no pidfd; waits then poll waitpid
  std::mutex mutex_;      // guards exit_code_ and reaping, so Terminate never signals a reused pid
  std::optional<uint32_t> exit_code_;
#endif
};

struct StartOptions {
  std::wstring working_dir;  // Windows path; empty: inherit
  bool hide_output = false;  // child's stdout/stderr go to /dev/null
};

// CreateProcess: application is the Windows path of the executable (may be empty: then the first
// argument of the command line names it). The command line is split with SplitCommandLine and
// passed as argv (argv[0] included). Error codes are Win32-like (2 not found, 5 not executable,
// 193 not a program). As on Windows, a program file (IsWindowsProgramName) runs whatever its mode
// bits: a script through the interpreter of its "#!" line, an ELF file after it was given the
// execute bits that match its read bits.
//
// Every child starts with the standard streams only, whatever else this process has open.
std::unique_ptr<Process> StartProcess(std::wstring_view application,
                                      std::wstring_view command_line,
                                      const StartOptions& options,
                                      uint32_t* error);
// The same for a host executable and a ready UTF-8 argv (argv[0] included), for host tools such
// as the desktop opener. options.working_dir is still a Windows path.
std::unique_ptr<Process> StartHostProcess(const std::filesystem::path& exe,
                                          const std::vector<std::string>& argv,
                                          const StartOptions& options,
                                          uint32_t* error);

// .exe, .com, .bat or .cmd (any case): files that Windows runs as programs.
bool IsWindowsProgramName(const std::filesystem::path& host_path);
// A regular file that StartProcess runs rather than hands to a document opener: executable by
// its mode, or a Windows program file.
bool IsRunnableFile(const std::filesystem::path& host_path);

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent_pid = 0;
  std::wstring exe_name;  // file name of the executable, e.g. "NimbrelStore.exe"
};
std::vector<ProcessEntry> SnapshotProcesses();
// Case-insensitive match on the executable's file name.
bool IsProcessRunning(std::wstring_view exe_name);

uint32_t GetCurrentProcessId();
uint32_t GetCurrentThreadId();
// Threads of this process that are alive now (the caller's included).
size_t LiveThreadCount();

// This program's command line for the log: Windows' own text (GetCommandLineW); on POSIX the
// arguments joined by blanks.
std::wstring CurrentCommandLine();
// Whether standard output is a terminal (a console on Windows) rather than a file or a pipe.
bool StandardOutputIsTerminal();
// This program's arguments after its name, as UTF-8 (POSIX: the bytes it was given).
std::vector<std::string> CurrentArguments();

}  // namespace platform
