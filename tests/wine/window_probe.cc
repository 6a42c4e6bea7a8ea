// A top-level window the way the installer makes its own (a WS_POPUP of class "nimbrel_install"
// whose caption style is taken off again, so there is no system frame), painted in one known
// colour, reporting on stdout what reaches it. The end-to-end scenarios use it to see how Wine
// puts such a window on X before the installer's own window is there, and to drive the shell's
// folder picker with real input.
//   window_probe [--title T] [--class C] [--size WxH] [--keep-caption] [--browse] [--run PROGRAM]
//                [--refuse-close]
// Lines written: "ready", "click X Y", "key VK", "syskey VK", "char N", "activate N", "focus",
// "close", "browse PATH" or "browse cancel", "exit". --browse shows the folder picker (owned by
// the window, empty title, the installer's flags) once the window is up, and again on the key B.
// The key R runs PROGRAM as the installer runs a component's setup ("run start", "run exit N
// foreground 0|1") on a thread of its own, the window staying responsive.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

constexpr UINT kBrowseMessage = WM_APP + 1;
constexpr UINT kRunMessage = WM_APP + 2;
constexpr COLORREF kFill = RGB(0x20, 0x80, 0xC0);
constexpr COLORREF kMark = RGB(0xF0, 0xF0, 0x10);

bool g_refuse_close = false;
std::wstring g_run;

std::string Utf8(const wchar_t* wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Browse(HWND owner) {
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.lpszTitle = L"";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_NEWDIALOGSTYLE;  // 0x43
  Say("browse open");
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (!chosen) {
    Say("browse cancel");
    return;
  }
  wchar_t path[MAX_PATH] = {};
  const bool ok = SHGetPathFromIDListW(chosen, path);
  CoTaskMemFree(chosen);
  Say("browse %s", ok ? Utf8(path).c_str() : "(no path)");
}

// As the installer starts a component's setup: the shell's "open", shown normally, waited for.
void Run(HWND owner) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = owner;
  info.lpVerb = L"open";
  info.lpFile = g_run.c_str();
  info.nShow = SW_SHOWNORMAL;
  Say("run start");
  if (!ShellExecuteExW(&info) || !info.hProcess) {
    Say("run fail %lu", GetLastError());
    return;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  Say("run exit %lu foreground %d", code, GetForegroundWindow() == owner ? 1 : 0);
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      HBRUSH fill = CreateSolidBrush(kFill);
      FillRect(dc, &r, fill);
      DeleteObject(fill);
      // A mark in the top-left corner: a picture taken upside down or offset shows it elsewhere.
      RECT mark{0, 0, 40, 20};
      HBRUSH brush = CreateSolidBrush(kMark);
      FillRect(dc, &mark, brush);
      DeleteObject(brush);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      Say("click %d %d", static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
      return 0;
    case WM_KEYDOWN:
      Say("key %u", static_cast<unsigned>(wp));
      if (wp == 'B')
        PostMessageW(hwnd, kBrowseMessage, 0, 0);
      if (wp == 'R' && !g_run.empty())
        CreateThread(
            nullptr, 0,
            [](void* w) -> DWORD {
              Run(static_cast<HWND>(w));
              return 0;
            },
            hwnd, 0, nullptr);
      return 0;
    case WM_SYSKEYDOWN:
      Say("syskey %u", static_cast<unsigned>(wp));
      break;  // DefWindowProc turns Alt+F4 into SC_CLOSE
    case WM_CHAR:
      Say("char %u", static_cast<unsigned>(wp));
      return 0;
    case WM_ACTIVATE:
      Say("activate %u", static_cast<unsigned>(LOWORD(wp)));
      break;
    case WM_SETFOCUS:
      Say("focus");
      break;
    case kBrowseMessage:
      Browse(hwnd);
      return 0;
    case WM_CLOSE:
      Say("close");
      if (g_refuse_close)
        return 0;
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// As the installer brings its window up: in front, with the keyboard.
void BringToFront(HWND hwnd) {
  ShowWindow(hwnd, SW_SHOW);
  const DWORD mine = GetCurrentThreadId();
  const DWORD theirs = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  if (theirs && theirs != mine)
    AttachThreadInput(theirs, mine, TRUE);
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
  if (theirs && theirs != mine)
    AttachThreadInput(theirs, mine, FALSE);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring title = L"nimbrel window probe";
  std::wstring klass = L"nimbrel_install";
  int width = 664, height = 480;
  bool keep_caption = false, browse = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring flag = argv[i];
    if (flag == L"--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (flag == L"--class" && i + 1 < argc) {
      klass = argv[++i];
    } else if (flag == L"--size" && i + 1 < argc) {
      if (std::swscanf(argv[++i], L"%dx%d", &width, &height) != 2)
        return 2;
    } else if (flag == L"--keep-caption") {
      keep_caption = true;
    } else if (flag == L"--browse") {
      browse = true;
    } else if (flag == L"--run" && i + 1 < argc) {
      g_run = argv[++i];
    } else if (flag == L"--refuse-close") {
      g_refuse_close = true;
    } else {
      std::fputs(
          "usage: window_probe [--title T] [--class C] [--size WxH] [--keep-caption] "
          "[--browse] [--run PROGRAM] [--refuse-close]\n",
          stderr);
      return 2;
    }
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    return 3;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = klass.c_str();
  if (!RegisterClassExW(&wc))
    return 4;
  const DWORD style = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
  HWND hwnd = CreateWindowExW(0, klass.c_str(), title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              width, height, nullptr, nullptr, instance, nullptr);
  if (!hwnd)
    return 5;
  if (!keep_caption) {
    // The skin draws its own caption: no system frame around the client area.
    SetWindowLongW(
        hwnd, GWL_STYLE,
        (GetWindowLongW(hwnd, GWL_STYLE) & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    SetWindowPos(hwnd, nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOACTIVATE);
  }
  // Centred on the work area, as the installer's windows are.
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  SetWindowPos(hwnd, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  BringToFront(hwnd);
  UpdateWindow(hwnd);
  Say("ready");
  if (browse)
    PostMessageW(hwnd, kBrowseMessage, 0, 0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  Say("exit");
  CoUninitialize();
  return 0;
}
