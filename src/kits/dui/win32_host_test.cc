// The Win32 window host under a real window system (Wine on a private X server in the tests):
// the window Windows sees, input as Windows delivers it, the loop's posted work and timers, also
// inside a modal loop of the system's own, and modal boxes.
#include "src/kits/dui/win32_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "src/kits/dui/window.h"

namespace dui {
namespace {

constexpr char kLayout[] = R"(<Window size="300,120" caption="0,0,0,30" roundcorner="8,8">
  <VerticalLayout bkcolor="#ffffffff">
    <HorizontalLayout height="40">
      <Button name="btn" width="80" text="OK" bkcolor="#ff2080ff"/>
      <Button name="other" width="80" text="Other"/>
    </HorizontalLayout>
    <Edit name="edit" height="30"/>
  </VerticalLayout>
</Window>)";

HWND Hwnd(const Window& w) {
  return static_cast<HWND>(w.host()->native_handle());
}

// Screen pixels of a layout point.
LPARAM ClientPoint(const Window& w, Point pt) {
  const double s = w.scale();
  return MAKELPARAM(static_cast<int>(pt.x * s), static_cast<int>(pt.y * s));
}

// Runs what the window's loop runs (input, posted work, timers, painting) until done() or about
// five seconds have passed.
bool PumpUntil(Window& w, const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) {
    w.host()->ProcessEvents();
    w.PumpForTesting();
    if (w.dirty())
      w.host()->Present();
    Sleep(10);
  }
  return done();
}

class Win32HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayAvailable())
      GTEST_SKIP() << "no window system (Wine needs an X display)";
    window_ = std::make_unique<Window>(nullptr);
    ASSERT_TRUE(window_->LoadXml(kLayout));
    window_->SetClassName("nimbrel_dui_test");
    ASSERT_TRUE(window_->Create(nullptr, "测试窗口", HostKind::kSystem));
    window_->SetNotifyHook([this](const Notify& n) {
      if (n.type == "click" && n.sender)
        clicks_.push_back(n.sender->name());
    });
    window_->CenterWindow();
    window_->Show(true);
  }

  std::unique_ptr<Window> window_;
  std::vector<std::string> clicks_;
};

TEST_F(Win32HostTest, WindowIsBorderlessOfItsClassWithItsTitleAndSize) {
  HWND hwnd = Hwnd(*window_);
  ASSERT_TRUE(hwnd);
  EXPECT_EQ(FindWindowW(L"nimbrel_dui_test", nullptr), hwnd);
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  EXPECT_STREQ(title, L"测试窗口");
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  EXPECT_FALSE(style & WS_CAPTION) << "the skin draws the caption";
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_SYSMENU) << "Alt+F4 and the system menu stay";
  RECT rc{};
  GetClientRect(hwnd, &rc);
  EXPECT_EQ(rc.right, static_cast<LONG>(300 * window_->scale() + 0.5));
  EXPECT_EQ(rc.bottom, static_cast<LONG>(120 * window_->scale() + 0.5));
  // The round corners are cut out of the window.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(hwnd, region), ERROR);
  EXPECT_FALSE(PtInRegion(region, 0, 0));
  EXPECT_TRUE(PtInRegion(region, rc.right / 2, rc.bottom / 2));
  DeleteObject(region);
  EXPECT_TRUE(ShowWindowOfClass("nimbrel_dui_test"));
  EXPECT_FALSE(ShowWindowOfClass("nimbrel_dui_no_such_class"));
}

TEST_F(Win32HostTest, MouseAndKeysAsWindowsDeliversThem) {
  HWND hwnd = Hwnd(*window_);
  Control* btn = window_->FindControl("btn");
  ASSERT_TRUE(btn);
  window_->EnsureLayout();
  const LPARAM at = ClientPoint(*window_, btn->pos().center());
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, at);
  PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
  ASSERT_TRUE(PumpUntil(*window_, [&] { return !clicks_.empty(); }));
  EXPECT_EQ(clicks_, std::vector<std::string>{"btn"});

  // Typing into the edit: characters beyond ASCII and beyond the basic plane, Backspace.
  auto* edit = window_->Find<Edit>("edit");
  ASSERT_TRUE(edit);
  window_->SetFocus(edit);
  for (wchar_t c : std::wstring(L"a中\xD83D\xDE00z"))
    PostMessageW(hwnd, WM_CHAR, c, 0);
  PostMessageW(hwnd, WM_KEYDOWN, VK_BACK, 0);
  ASSERT_TRUE(PumpUntil(*window_, [&] { return edit->GetText() == "a中😀"; })) << edit->GetText();

  // Tab walks the focus to a button, Space presses it.
  clicks_.clear();
  window_->SetFocus(nullptr);
  PostMessageW(hwnd, WM_KEYDOWN, VK_TAB, 0);
  PostMessageW(hwnd, WM_KEYDOWN, VK_SPACE, 0);
  PostMessageW(hwnd, WM_KEYUP, VK_SPACE, 0);
  ASSERT_TRUE(PumpUntil(*window_, [&] { return !clicks_.empty(); }));
  EXPECT_EQ(clicks_.front(), "btn");
}

TEST_F(Win32HostTest, CloseRequestsGoThroughTheHookAndNotWhileABoxIsUp) {
  std::vector<int> asked;
  window_->SetCloseHook([&](int result) {
    asked.push_back(result);
    return false;  // swallowed, as while installing
  });
  PostMessageW(Hwnd(*window_), WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil(*window_, [&] { return !asked.empty(); }));
  EXPECT_EQ(asked, std::vector<int>{0});
  EXPECT_TRUE(IsWindow(Hwnd(*window_)));

  // A modal box disables its owner: Windows delivers the owner nothing, closing included.
  window_->PostTask([&] {
    Window box(nullptr);
    ASSERT_TRUE(box.LoadXml(R"(<Window size="120,60"><VerticalLayout/></Window>)"));
    ASSERT_TRUE(box.Create(window_.get(), "box", HostKind::kSystem));
    EXPECT_EQ(GetWindow(Hwnd(box), GW_OWNER), Hwnd(*window_));
    box.PostTask([&] {
      EXPECT_FALSE(IsWindowEnabled(Hwnd(*window_)));
      SendMessageW(Hwnd(*window_), WM_CLOSE, 0, 0);
      box.Close(5);
    });
    EXPECT_EQ(box.ShowModal(), 5);
    EXPECT_TRUE(IsWindowEnabled(Hwnd(*window_)));
    window_->SetCloseHook({});
    window_->Close(1);
  });
  EXPECT_EQ(window_->ShowModal(), 1);
  EXPECT_EQ(asked, std::vector<int>{0}) << "the owner's close came while the box was up";
}

// A window drag or a shell dialog runs a loop of the system's own until it ends. Work posted from
// other threads and the kit's timers still run meanwhile, as they do on Windows.
TEST_F(Win32HostTest, PostedWorkAndTimersRunInsideASystemModalLoop) {
  std::atomic<int> posted{0};
  int timer_fires = 0;
  window_->SetNotifyHook([&](const Notify& n) {
    if (n.type == "timer")
      ++timer_fires;
  });
  Control* btn = window_->FindControl("btn");
  ASSERT_TRUE(window_->SetTimer(btn, 7, 20));
  const DWORD ui_thread = GetCurrentThreadId();
  Poster poster = window_->poster();
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i)
      poster.PostTask([&] {
        EXPECT_EQ(GetCurrentThreadId(), ui_thread);
        ++posted;
      });
  });
  // The system's loop: only GetMessage and DispatchMessage, nothing of the kit.
  const UINT_PTR end_timer = SetTimer(nullptr, 0, 1500, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == end_timer)
      break;
    DispatchMessageW(&msg);
  }
  KillTimer(nullptr, end_timer);
  worker.join();
  EXPECT_EQ(posted.load(), 50);
  EXPECT_GE(timer_fires, 10) << "a 20 ms timer over 1.5 s";
}

TEST_F(Win32HostTest, ThePictureReachesTheScreen) {
  ASSERT_TRUE(PumpUntil(*window_, [&] { return !window_->dirty(); }));
  Control* btn = window_->FindControl("btn");
  HDC dc = GetDC(Hwnd(*window_));
  const Point c = btn->pos().center();
  COLORREF got = CLR_INVALID;
  // The X server may show the window a moment after it is mapped.
  for (int i = 0; i < 100; ++i) {
    window_->Invalidate();
    PumpUntil(*window_, [&] { return !window_->dirty(); });
    got = GetPixel(dc, static_cast<int>(c.x * window_->scale()) - 20,
                   static_cast<int>(c.y * window_->scale()));
    if (got == RGB(0x20, 0x80, 0xff))
      break;
    Sleep(20);
  }
  ReleaseDC(Hwnd(*window_), dc);
  EXPECT_EQ(got, RGB(0x20, 0x80, 0xff));
}

// On a high-density screen (the run's machine set to NIMBREL_TEST_DPI) the window is drawn at its
// scale: the same layout, more device pixels, input mapped back to layout pixels.
TEST_F(Win32HostTest, WindowScalesWithTheScreensDpi) {
  const char* dpi = std::getenv("NIMBREL_TEST_DPI");
  if (!dpi)
    GTEST_SKIP() << "runs on a machine set to another DPI (NIMBREL_TEST_DPI)";
  const double scale = Win32Host::ScaleForDpi(static_cast<unsigned>(std::atoi(dpi)));
  ASSERT_GT(scale, 1.0);
  EXPECT_EQ(window_->scale(), scale);
  RECT rc{};
  GetClientRect(Hwnd(*window_), &rc);
  EXPECT_EQ(rc.right, static_cast<LONG>(300 * scale + 0.5));
  EXPECT_EQ(rc.bottom, static_cast<LONG>(120 * scale + 0.5));
  window_->EnsureLayout();
  Control* other = window_->FindControl("other");
  const LPARAM at = ClientPoint(*window_, other->pos().center());
  PostMessageW(Hwnd(*window_), WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(Hwnd(*window_), WM_LBUTTONUP, 0, at);
  ASSERT_TRUE(PumpUntil(*window_, [&] { return !clicks_.empty(); }));
  EXPECT_EQ(clicks_, std::vector<std::string>{"other"});
}

TEST(Win32HostScaleTest, DpiInQuarterSteps) {
  struct Case {
    unsigned dpi;
    double scale;
  } cases[] = {{96, 1.0}, {72, 1.0}, {120, 1.25}, {144, 1.5}, {192, 2.0}, {1000, 4.0}};
  for (const Case& c : cases)
    EXPECT_EQ(Win32Host::ScaleForDpi(c.dpi), c.scale) << c.dpi;
}

}  // namespace
}  // namespace dui
