// Processes on the real Win32 API: CreateProcessW with the Windows command line as given, waits
// on the process handle, ToolHelp snapshots.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/text.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// What Terminate leaves as the exit code: the Linux build's 128 + SIGKILL, so callers see the same
// code for a killed process in both builds.
constexpr UINT kTerminatedExitCode = 137;

// An inheritable duplicate of a standard handle (nullptr when there is none), closed with its
// owner.
class InheritableHandle {
 public:
  explicit InheritableHandle(HANDLE source) {
    if (source && source != INVALID_HANDLE_VALUE) {
      DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &h_, 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
    }
  }
  ~InheritableHandle() {
    if (h_)
      CloseHandle(h_);
  }
  InheritableHandle(const InheritableHandle&) = delete;
  InheritableHandle& operator=(const InheritableHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = nullptr;
};

HANDLE OpenNulForWriting() {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                     0, nullptr);
}

DWORD ToMilliseconds(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0)
    return 0;
  if (timeout.count() >= static_cast<long long>(INFINITE) - 1)
    return INFINITE - 1;
  return static_cast<DWORD>(timeout.count());
}

}  // namespace

Process::~Process() {
  // Like closing a handle: the process keeps running.
  CloseHandle(handle_);
}

std::optional<uint32_t> Process::Wait(std::chrono::milliseconds timeout) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exit_code_)
      return exit_code_;
  }
  // Not under the lock, so Terminate from another thread is not held up by a long wait.
  const DWORD ms = timeout == std::chrono::milliseconds::max() ? INFINITE : ToMilliseconds(timeout);
  if (WaitForSingleObject(handle_, ms) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(handle_, &code))
    return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!exit_code_)
    exit_code_ = code;
  return exit_code_;
}

std::optional<uint32_t> Process::WaitForever() {
  return Wait(std::chrono::milliseconds::max());
}

bool Process::Terminate() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (exit_code_)
    return false;
  // The handle keeps the process object (and its id) alive, so this never hits another process.
  return TerminateProcess(handle_, kTerminatedExitCode) != 0;
}

std::unique_ptr<Process> StartProcess(std::wstring_view application,
                                      std::wstring_view command_line,
                                      const StartOptions& options,
                                      uint32_t* error) {
  uint32_t dummy = 0;
  if (!error)
    error = &dummy;
  const std::wstring app(application);
  // CreateProcessW may write into the command line: a private copy.
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  const std::wstring cwd =
      options.working_dir.empty() ? std::wstring() : NormalizeWindowsPath(options.working_dir);

  // Only the standard streams are inherited (a handle list), whatever else is inheritable here.
  InheritableHandle in(GetStdHandle(STD_INPUT_HANDLE));
  InheritableHandle out(GetStdHandle(STD_OUTPUT_HANDLE));
  InheritableHandle err(GetStdHandle(STD_ERROR_HANDLE));
  HANDLE nul = options.hide_output ? OpenNulForWriting() : INVALID_HANDLE_VALUE;
  HANDLE std_out = options.hide_output && nul != INVALID_HANDLE_VALUE ? nul : out.get();
  HANDLE std_err = options.hide_output && nul != INVALID_HANDLE_VALUE ? nul : err.get();
  std::vector<HANDLE> inherit;
  for (HANDLE h : {in.get(), std_out, std_err}) {
    bool seen = false;
    for (HANDLE k : inherit)
      seen = seen || k == h;
    if (h && h != INVALID_HANDLE_VALUE && !seen)
      inherit.push_back(h);
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.get();
  si.StartupInfo.hStdOutput = std_out;
  si.StartupInfo.hStdError = std_err;
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  bool have_attrs =
      !inherit.empty() && InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
      UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                inherit.size() * sizeof(HANDLE), nullptr, nullptr);
  si.lpAttributeList = have_attrs ? attrs : nullptr;

  PROCESS_INFORMATION pi{};
  const BOOL ok =
      CreateProcessW(app.empty() ? nullptr : app.c_str(), line.data(), nullptr, nullptr,
                     inherit.empty() ? FALSE : TRUE,
                     CREATE_UNICODE_ENVIRONMENT | (have_attrs ? EXTENDED_STARTUPINFO_PRESENT : 0),
                     nullptr, cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
  const DWORD last = GetLastError();
  if (have_attrs)
    DeleteProcThreadAttributeList(attrs);
  if (nul != INVALID_HANDLE_VALUE)
    CloseHandle(nul);
  if (!ok) {
    *error = last ? last : ERROR_GEN_FAILURE;
    return nullptr;
  }
  CloseHandle(pi.hThread);
  *error = 0;
  return std::unique_ptr<Process>(new Process(static_cast<pid_t>(pi.dwProcessId), pi.hProcess));
}

std::unique_ptr<Process> StartHostProcess(const fs::path& exe,
                                          const std::vector<std::string>& argv,
                                          const StartOptions& options,
                                          uint32_t* error) {
  // On Windows the host is Windows: the argv becomes a command line that the child's C runtime
  // splits back into the same argv.
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i)
      line.push_back(L' ');
    line += QuoteArgument(Utf8ToWide(argv[i]));
  }
  return StartProcess(exe.wstring(), line, options, error);
}

bool IsWindowsProgramName(const fs::path& host_path) {
  const std::wstring ext = host_path.extension().wstring();
  for (const wchar_t* e : {L".exe", L".com", L".bat", L".cmd"}) {
    if (EqualsIgnoreCase(ext, e))
      return true;
  }
  return false;
}

bool IsRunnableFile(const fs::path& host_path) {
  std::error_code ec;
  return fs::is_regular_file(host_path, ec) && IsWindowsProgramName(host_path);
}

std::vector<ProcessEntry> SnapshotProcesses() {
  std::vector<ProcessEntry> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE)
    return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    out.push_back(ProcessEntry{static_cast<pid_t>(e.th32ProcessID),
                               static_cast<pid_t>(e.th32ParentProcessID), e.szExeFile});
  }
  CloseHandle(snap);
  return out;
}

bool IsProcessRunning(std::wstring_view exe_name) {
  for (const ProcessEntry& e : SnapshotProcesses()) {
    if (EqualsIgnoreCase(e.exe_name, exe_name))
      return true;
  }
  return false;
}

uint32_t GetCurrentProcessId() {
  return ::GetCurrentProcessId();
}

uint32_t GetCurrentThreadId() {
  return ::GetCurrentThreadId();
}

size_t LiveThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return 0;
  const DWORD self = ::GetCurrentProcessId();
  size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self)
      ++count;
  }
  CloseHandle(snapshot);
  return count;
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::wstring CurrentCommandLine() {
  return ::GetCommandLineW();
}

std::vector<std::string> CurrentArguments() {
  std::vector<std::wstring> wide = SplitCommandLine(::GetCommandLineW());
  std::vector<std::string> args;
  for (size_t i = 1; i < wide.size(); ++i)
    args.push_back(WideToUtf8(wide[i]));
  return args;
}

}  // namespace platform
