// The system clipboard: the text as CF_UNICODETEXT and, for programs that paste 8-bit text, as
// CF_TEXT in the ANSI code page. The clipboard keeps it after this process exits.
#include <windows.h>

#include <cstring>
#include <string>

#include "src/platform/clipboard.h"
#include "src/platform/text.h"

namespace platform {

namespace {

ClipboardResult Failed(ClipboardStep step) {
  ClipboardResult r;
  r.step = step;
  r.error = GetLastError();
  if (r.error == 0)
    r.error = ERROR_GEN_FAILURE;
  return r;
}

// Hands a copy of the bytes to the clipboard; the memory belongs to it once that succeeded.
bool PutData(UINT format, const void* data, size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory)
    return false;
  void* p = GlobalLock(memory);
  if (!p) {
    GlobalFree(memory);
    return false;
  }
  std::memcpy(p, data, size);
  GlobalUnlock(memory);
  if (!SetClipboardData(format, memory)) {
    const DWORD error = GetLastError();
    GlobalFree(memory);
    SetLastError(error);
    return false;
  }
  return true;
}

}  // namespace

ClipboardResult SetClipboardText(std::string_view text) {
  const std::wstring wide = Utf8ToWide(text);
  const int ansi_size =
      WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(ansi_size > 0 ? ansi_size : 1), '\0');
  if (ansi_size > 0) {
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), ansi_size, nullptr, nullptr);
  }
  if (!OpenClipboard(nullptr))
    return Failed(ClipboardStep::kOpen);
  if (!EmptyClipboard()) {
    ClipboardResult r = Failed(ClipboardStep::kOpen);
    CloseClipboard();
    return r;
  }
  if (!PutData(CF_UNICODETEXT, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t)) ||
      !PutData(CF_TEXT, ansi.data(), ansi.size())) {
    ClipboardResult r = Failed(ClipboardStep::kSetData);
    CloseClipboard();
    return r;
  }
  CloseClipboard();
  ClipboardResult ok;
  ok.ok = true;
  return ok;
}

}  // namespace platform
