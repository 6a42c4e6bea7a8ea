#pragma once
// Crash logger: one "Crash!!!" line for every exception (first-chance ones included): on Windows
// every exception a vectored handler sees, and a std::terminate; on Linux every fatal signal and
// every C++ throw. Nothing else: no dump, and the run goes on as it would have.
#include <filesystem>

namespace nimbrel {

// Registers the handlers; lines go to the given log file (appended).
void InstallCrashLogger(const std::filesystem::path& log_file);

// Windows exception codes the lines carry.
constexpr unsigned long kCxxExceptionCode = 0xE06D7363;     // a C++ throw
constexpr unsigned long kGccCxxExceptionCode = 0x20474343;  // a C++ throw of a GCC (mingw) build
constexpr unsigned long kAccessViolationCode = 0xC0000005;
constexpr unsigned long kIllegalInstructionCode = 0xC000001D;
constexpr unsigned long kIntegerDivideByZeroCode = 0xC0000094;
constexpr unsigned long kBreakpointCode = 0x80000003;
constexpr unsigned long kFatalAppExitCode = 0x40000015;

}  // namespace nimbrel
