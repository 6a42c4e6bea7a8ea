// The system clipboard: what we put there is what another reader takes out, in both formats.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "src/platform/clipboard.h"
#include "src/platform/text.h"

namespace platform {
namespace {

std::string ReadFormat(UINT format) {
  if (!OpenClipboard(nullptr))
    return "<open failed>";
  std::string out = "<absent>";
  if (HANDLE data = GetClipboardData(format)) {
    if (const void* p = GlobalLock(data)) {
      out = format == CF_UNICODETEXT ? WideToUtf8(static_cast<const wchar_t*>(p))
                                     : std::string(static_cast<const char*>(p));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return out;
}

TEST(ClipboardWinTest, TextIsThereInBothFormats) {
  const std::string text = "Diagnosis Path: a/b.7z\nChannel Id: 2000\nerror 7";
  ClipboardResult r = SetClipboardText(text);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ReadFormat(CF_UNICODETEXT), text);
  EXPECT_EQ(ReadFormat(CF_TEXT), text);
  // A second text replaces the first; UTF-8 arrives as the same characters.
  ASSERT_TRUE(SetClipboardText("下载 ok").ok);
  EXPECT_EQ(ReadFormat(CF_UNICODETEXT), "下载 ok");
}

TEST(ClipboardWinTest, HeldClipboardFailsAtOpen) {
  ASSERT_TRUE(SetClipboardText("before").ok);
  // The clipboard is opened by one window at a time; another thread holding it keeps us out.
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE events[2] = {held, release};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* arg) -> DWORD {
        auto* signals = static_cast<HANDLE*>(arg);
        HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     nullptr, nullptr);
        const BOOL opened = OpenClipboard(owner);
        SetEvent(signals[0]);
        WaitForSingleObject(signals[1], INFINITE);
        if (opened)
          CloseClipboard();
        DestroyWindow(owner);
        return opened ? 0 : 1;
      },
      events, 0, nullptr);
  WaitForSingleObject(held, INFINITE);
  ClipboardResult r = SetClipboardText("during");
  SetEvent(release);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  CloseHandle(held);
  CloseHandle(release);
  ASSERT_EQ(code, 0u) << "the holder could not open the clipboard";
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.step, ClipboardStep::kOpen);
  EXPECT_NE(r.error, 0u);
  EXPECT_EQ(ReadFormat(CF_UNICODETEXT), "before");
}

}  // namespace
}  // namespace platform
