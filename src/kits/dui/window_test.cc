// Notifications, close requests, timers, posted messages and the modal loop.
#include "src/kits/dui/window.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "src/kits/dui/offscreen_host.h"
#include "src/kits/dui/testing/zip_builder.h"

namespace dui {
namespace {

// The row mixes an enabled option and button with a disabled button, a hidden one and a label. The
// click and keyboard tests below depend on which of these react, and on the order opt, btn, edit.
const char kBody[] =
    "<VerticalLayout name=\"root\">"
    "<HorizontalLayout height=\"40\">"
    "<Option name=\"opt\" width=\"16\" height=\"16\" padding=\"4,4,0,0\"/>"
    "<Button name=\"btn\" width=\"60\" text=\"OK\"/>"
    "<Button name=\"off\" width=\"60\" enabled=\"false\"/>"
    "<Button name=\"hidden\" width=\"60\" visible=\"false\"/>"
    "<Label name=\"lbl\" width=\"40\"/>"
    "</HorizontalLayout>"
    "<Edit name=\"edit\" height=\"30\"/>"
    "</VerticalLayout>";

// Gives each test a loaded window on an offscreen host and a log of its notifications. A test that
// installs its own notify hook replaces this one, so events_ then stays empty.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<Window>(testing::MakeSkin(
        {{"w.xml", testing::WrapLayout("size=\"300,100\" caption=\"0,0,0,30\"", kBody)}}));
    ASSERT_TRUE(window_->Load("w.xml"));
    ASSERT_TRUE(window_->Create(nullptr, "test", HostKind::kOffscreen));
    // An entry is the type and the sender's name, then the option state or the timer id where it
    // applies, such as "click:btn", "click:opt:off" or "timer:lbl:101010".
    window_->SetNotifyHook([this](const Notify& n) {
      std::string entry = n.type + ":" + (n.sender ? n.sender->name() : "");
      // The state is read while the notification runs, so the log shows whether the option had
      // already toggled at that moment.
      if (auto* opt = dynamic_cast<Option*>(n.sender)) {
        entry += opt->IsSelected() ? ":on" : ":off";
      }
      if (n.type == "timer")
        entry += ":" + std::to_string(n.timer_id);
      // Left out so that the log holds what a test causes, not what building the window sends.
      if (n.type != "windowinit")
        events_.push_back(entry);
    });
  }

  std::unique_ptr<Window> window_;
  std::vector<std::string> events_;
};

// Two clicks give four entries. Each click still carries the old state, and the selectchanged
// after it carries the new one.
TEST_F(WindowTest, OptionClickArrivesBeforeTheToggle) {
  auto* opt = window_->Find<Option>("opt");
  ASSERT_TRUE(opt);
  ASSERT_TRUE(window_->ClickForTesting(opt));
  ASSERT_TRUE(window_->ClickForTesting(opt));
  EXPECT_EQ(events_, (std::vector<std::string>{"click:opt:off", "selectchanged:opt:on",
                                               "click:opt:on", "selectchanged:opt:off"}));
  // Selecting from code with false as the second argument sends no selectchanged, so the count
  // stays at four.
  opt->Selected(true, false);
  EXPECT_EQ(events_.size(), 4u);
}

// The result of ClickForTesting tells whether the mouse hits the control, not whether the control
// reacts. The disabled button and the label are hit and return true, yet btn alone logs a click;
// the hidden button cannot be hit.
TEST_F(WindowTest, OnlyEnabledVisibleButtonsClick) {
  EXPECT_TRUE(window_->ClickForTesting(window_->FindControl("btn")));
  EXPECT_TRUE(window_->ClickForTesting(window_->FindControl("off")));
  EXPECT_FALSE(window_->ClickForTesting(window_->FindControl("hidden")));
  EXPECT_TRUE(window_->ClickForTesting(window_->FindControl("lbl")));
  EXPECT_EQ(events_, (std::vector<std::string>{"click:btn"}));
  // Press inside, release outside: no click.
  Rect rc = window_->FindControl("btn")->pos();
  window_->InjectMouseDown(rc.center());
  window_->InjectMouseUp({rc.right + 50, rc.bottom + 40});
  EXPECT_EQ(events_.size(), 1u);
}

// The button is hot under the mouse and pushed while held. Dragging 200 pixels away clears both
// bits even though the mouse button is still down, and the release out there leaves the state at
// 0.
TEST_F(WindowTest, HotAndPushedStatesFollowTheMouse) {
  Control* btn = window_->FindControl("btn");
  // Positions are valid after a layout, and nothing has asked for one yet at this point.
  window_->EnsureLayout();
  Point c = btn->pos().center();
  window_->InjectMouseMove(c);
  EXPECT_EQ(btn->state(), static_cast<uint32_t>(kStateHot));
  window_->InjectMouseDown(c);
  EXPECT_TRUE(btn->state() & kStatePushed);
  window_->InjectMouseMove({c.x + 200, c.y});
  EXPECT_EQ(btn->state(), 0u);
  window_->InjectMouseUp({c.x + 200, c.y});
  EXPECT_EQ(btn->state(), 0u);
}

// Typing "D:" and a backslash, then one backspace, leaves "D:". Once the edit is disabled it
// ignores text, although it was the control that had been clicked.
TEST_F(WindowTest, TypingGoesToTheFocusedEdit) {
  auto* edit = window_->Find<Edit>("edit");
  ASSERT_TRUE(window_->ClickForTesting(edit));
  window_->InjectText("D:");
  window_->InjectText("\\");
  window_->InjectBackspace();
  EXPECT_EQ(edit->GetText(), "D:");
  edit->SetEnabled(false);
  window_->InjectText("x");
  EXPECT_EQ(edit->GetText(), "D:");
}

TEST_F(WindowTest, CloseHookCanSwallowTheRequest) {
  int asked = 0;
  // The first request has result 1 and asked is 1, so the hook returns false and the window stays
  // open. On the second, asked is 2 and the hook lets it through.
  window_->SetCloseHook([&](int result) {
    ++asked;
    return result != 1 || asked > 1;
  });
  window_->Close(1);
  // Close queues the request, so the hook has not run until the posts are pumped.
  window_->PumpForTesting();
  EXPECT_FALSE(window_->IsClosed());
  // Requested before the loop starts: ShowModal must still find the queued request, or it would
  // not return.
  window_->Close(1);
  EXPECT_EQ(window_->ShowModal(), 1);
  EXPECT_EQ(asked, 2);
}

// Runs on the real clock with a 5 ms period. The third firing kills the timer from inside its own
// notification and closes the window, so the timer list must cope with being changed during a
// callback.
TEST_F(WindowTest, TimersNotifyUntilKilled) {
  Control* lbl = window_->FindControl("lbl");
  ASSERT_TRUE(lbl->SetTimer(7, 5));
  int fired = 0;
  window_->SetNotifyHook([&](const Notify& n) {
    if (n.type != "timer")
      return;
    EXPECT_EQ(n.sender, lbl);
    EXPECT_EQ(n.timer_id, 7u);
    if (++fired == 3) {
      lbl->KillTimer(7);
      window_->Close(5);
    }
  });
  EXPECT_EQ(window_->ShowModal(), 5);
  EXPECT_EQ(fired, 3);
  // With its one timer killed, the window has no next due time.
  EXPECT_FALSE(window_->NextTimer());
}

// A worker posts 100 numbered payloads and then 1041, which closes the window. Posts arrive in the
// order they were sent, so all 100 numbers are in before the loop ends.
TEST_F(WindowTest, PostedMessagesArriveOnTheUiThread) {
  const auto ui_thread = std::this_thread::get_id();
  std::vector<int> got;
  window_->SetMessageHook([&](uint32_t id, std::any& payload) {
    EXPECT_EQ(std::this_thread::get_id(), ui_thread);
    // any_cast needs the exact type that was posted, here shared_ptr<int>; another type would
    // throw.
    if (id == 1040)
      got.push_back(*std::any_cast<std::shared_ptr<int>>(payload));
    if (id == 1041)
      window_->Close(2);
  });
  Poster poster = window_->poster();
  std::thread worker([poster] {
    for (int i = 0; i < 100; ++i)
      EXPECT_TRUE(poster.PostMessage(1040, std::make_shared<int>(i)));
    EXPECT_TRUE(poster.PostMessage(1041));
  });
  EXPECT_EQ(window_->ShowModal(), 2);
  worker.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(got[i], i);
}

// The use count shows who holds the payload: 2 while a copy waits in the queue, 1 after the window
// is destroyed. A refused post must not keep a copy either, so the count stays at 1.
TEST_F(WindowTest, PostingToAGoneWindowFailsAndFreesThePayload) {
  Poster poster = window_->poster();
  auto payload = std::make_shared<int>(1);
  EXPECT_TRUE(poster.PostMessage(1040, payload));
  EXPECT_EQ(payload.use_count(), 2);
  window_.reset();  // the queued copy goes with the window
  EXPECT_EQ(payload.use_count(), 1);
  EXPECT_FALSE(poster.PostMessage(1040, payload));
  EXPECT_EQ(payload.use_count(), 1);
  EXPECT_FALSE(poster.PostTask([] {}));
}

// The box runs a nested loop inside a task of its owner's loop. The task that closes the box is
// posted to the owner, so if the nested loop did not serve the owner's mailbox, the box would stay
// open and the test would hang.
TEST_F(WindowTest, ModalBoxKeepsItsOwnersMessagesFlowing) {
  std::vector<std::string> order;
  window_->SetMessageHook(
      [&](uint32_t id, std::any&) { order.push_back("owner:" + std::to_string(id)); });
  window_->PostTask([&] {
    Window box(
        testing::MakeSkin({{"b.xml", testing::WrapLayout("size=\"50,50\"", "<VerticalLayout/>")}}));
    ASSERT_TRUE(box.Load("b.xml"));
    ASSERT_TRUE(box.Create(window_.get(), "box", HostKind::kOffscreen));
    // Posters are taken by copy into the thread, which therefore touches neither window object
    // directly.
    Poster owner = window_->poster();
    Poster self = box.poster();
    std::thread t([owner, self] {
      owner.PostMessage(7);
      owner.PostTask([self] { self.Close(8); });
    });
    order.push_back("box:" + std::to_string(box.ShowModal()));
    t.join();
    window_->Close(1);
  });
  EXPECT_EQ(window_->ShowModal(), 1);
  EXPECT_EQ(order, (std::vector<std::string>{"owner:7", "box:8"}));
}

// At 59999 ms the 60000 ms timer must stay silent, and one more millisecond makes it due.
TEST_F(WindowTest, FakeClockMakesALongTimerDueWithoutWaiting) {
  FakeClock clock;
  // Installed before SetTimer, so that the due time is counted on the fake clock and not on the
  // real one.
  ScopedClockForTesting use(&clock);
  Control* lbl = window_->FindControl("lbl");
  ASSERT_TRUE(lbl->SetTimer(101010, 60000));
  window_->PumpForTesting();
  clock.Advance(std::chrono::milliseconds(59999));
  window_->PumpForTesting();
  EXPECT_TRUE(events_.empty());
  clock.Advance(std::chrono::milliseconds(1));
  window_->PumpForTesting();
  EXPECT_EQ(events_, (std::vector<std::string>{"timer:lbl:101010"}));
  // The next period counts from when it fired.
  clock.Advance(std::chrono::milliseconds(60000));
  window_->PumpForTesting();
  EXPECT_EQ(events_.size(), 2u);
}

// The loop sleeps while the fake clock stands still, so the advance itself has to wake it;
// otherwise ShowModal would not return.
TEST_F(WindowTest, ModalLoopWakesWhenAnotherThreadAdvancesTheFakeClock) {
  FakeClock clock;
  ScopedClockForTesting use(&clock);
  Control* lbl = window_->FindControl("lbl");
  ASSERT_TRUE(lbl->SetTimer(1, 60000));
  window_->SetNotifyHook([&](const Notify& n) {
    if (n.type == "timer")
      window_->Close(4);
  });
  std::atomic<bool> waiting{false};
  // The flag is set by a posted task, so the worker advances the clock once the loop is already
  // running.
  window_->PostTask([&] { waiting = true; });
  std::thread worker([&] {
    while (!waiting)
      std::this_thread::yield();
    clock.Advance(std::chrono::seconds(60));  // the loop sleeps on no real-time timeout
  });
  EXPECT_EQ(window_->ShowModal(), 4);
  worker.join();
}

TEST_F(WindowTest, KeysGoToTheFocusedControlFirstThenTheHook) {
  // Takes the up arrow and declines the rest, while recording every key it is offered.
  struct KeyControl : Control {
    std::vector<Key> got;
    bool OnKey(Key key, uint32_t) override {
      got.push_back(key);
      return key == Key::kUp;
    }
  };
  std::vector<std::pair<Key, uint32_t>> hooked;
  // The hook declines Tab alone, which lets the window's own focus movement be seen as the last
  // step.
  window_->SetKeyHook([&](Key key, uint32_t mods) {
    hooked.emplace_back(key, mods);
    return key != Key::kTab;
  });
  EXPECT_TRUE(window_->InjectKey(Key::kReturn));  // no focus: the hook
  KeyControl focused;
  // Attached to the window but not part of its control tree, so a Tab from it starts at the first
  // stop, opt.
  focused.SetWindow(window_.get(), nullptr);
  window_->SetFocus(&focused);
  EXPECT_TRUE(window_->InjectKey(Key::kUp));                 // taken by the control
  EXPECT_TRUE(window_->InjectKey(Key::kEscape, kModShift));  // left to the hook
  EXPECT_TRUE(window_->InjectKey(Key::kTab));                // neither: the window's keyboard order
  EXPECT_EQ(window_->focus(), window_->FindControl("opt"));
  window_->SetFocus(nullptr);
  EXPECT_EQ(focused.got, (std::vector<Key>{Key::kUp, Key::kEscape, Key::kTab}));
  EXPECT_EQ(hooked, (std::vector<std::pair<Key, uint32_t>>{
                        {Key::kReturn, 0}, {Key::kEscape, kModShift}, {Key::kTab, 0}}));
}

TEST_F(WindowTest, IconComesFromAPngResourceWithStraightAlpha) {
  auto* host = dynamic_cast<OffscreenHost*>(window_->host());
  ASSERT_TRUE(host);
  // Neither failed call may leave anything on the host, which is checked before the good icon is
  // set.
  EXPECT_FALSE(window_->SetIcon("ICON", 99));  // missing
  EXPECT_FALSE(window_->SetIcon("ICON", 8));   // not a picture
  EXPECT_TRUE(host->icon().empty());
  ASSERT_TRUE(window_->SetIcon("ICON", 7));
  const std::vector<uint32_t>& icon = host->icon();
  // Width and height come first, then 4 x 4 pixels, 18 values in all. Index 2 is the first pixel
  // and index 17 the last.
  ASSERT_EQ(icon.size(), 2u + 16u);
  EXPECT_EQ(icon[0], 4u);
  EXPECT_EQ(icon[1], 4u);
  EXPECT_EQ(icon[2], 0x80ff0000u);   // half-transparent red, not premultiplied
  EXPECT_EQ(icon[17], 0xff0000ffu);  // opaque blue
  EXPECT_EQ(window_->icon(), icon);
}

// No host exists yet when the icon is set, so the window has to keep it and hand it over in
// Create. The 18 values are the same 4 x 4 icon as above.
TEST(WindowIconTest, IconSetBeforeCreateReachesTheHost) {
  Window w(testing::MakeSkin({{"w.xml", testing::WrapLayout("size=\"10,10\"", "<Control/>")}}));
  ASSERT_TRUE(w.Load("w.xml"));
  ASSERT_TRUE(w.SetIcon("ICON", 7));
  ASSERT_TRUE(w.Create(nullptr, "t", HostKind::kOffscreen));
  EXPECT_EQ(dynamic_cast<OffscreenHost*>(w.host())->icon().size(), 18u);
}

// Bringing a minimized window forward must also clear the minimized flag, and ask the host exactly
// once.
TEST_F(WindowTest, BringToFrontShowsAndRestores) {
  auto* host = dynamic_cast<OffscreenHost*>(window_->host());
  window_->Minimize();
  window_->BringToFront();
  EXPECT_TRUE(host->shown());
  EXPECT_EQ(host->brought_to_front(), 1);
  EXPECT_FALSE(window_->IsMinimizedForTesting());
}

}  // namespace
}  // namespace dui

namespace dui {
namespace {

// The window's picture as bytes, for telling two renderings apart.
std::vector<unsigned char> Pixels(Window& w) {
  Bitmap b = w.Render();
  const auto* data = reinterpret_cast<const unsigned char*>(b.pixels.data());
  // A pixel takes four bytes. The bytes are copied out because the bitmap ends with this function.
  return std::vector<unsigned char>(data, data + b.pixels.size() * 4);
}

// A path too long for its edit keeps its end (the folder the product goes into) in sight.
TEST(EditTest, LongPathIsElidedInTheMiddle) {
  Window w(testing::MakeSkin(
      {{"w.xml", testing::WrapLayout("size=\"200,30\"", "<Edit name=\"edit\" height=\"30\"/>")}}));
  ASSERT_TRUE(w.Load("w.xml"));
  ASSERT_TRUE(w.Create(nullptr, "t", HostKind::kOffscreen));
  // The 120 letters cannot fit into 200 pixels, so something has to be left out.
  const std::string base = "D:\\" + std::string(120, 'x') + "\\";
  auto* edit = w.Find<Edit>("edit");
  edit->SetText(base + "Nimbrel");
  const auto with_product = Pixels(w);
  // Differs from the first path in its last folder alone, so equal pictures would mean the end is
  // not shown.
  edit->SetText(base + "Another");
  EXPECT_NE(Pixels(w), with_product) << "the end of the path is cut off";
  // Ends like the first path, so the difference has to come from the letters nearer the start.
  edit->SetText("D:\\" + std::string(120, 'y') + "\\Nimbrel");
  EXPECT_NE(Pixels(w), with_product) << "the start of the path is cut off";
}

}  // namespace
}  // namespace dui

namespace dui {
namespace {

// A keyboard-only person: Tab and Shift+Tab walk the controls a person can reach, in layout
// order and round the end; Space and Enter press; Space is text in an edit; the focus shows.
TEST_F(WindowTest, KeyboardWalksPressesAndShowsTheFocus) {
  const auto before = Pixels(*window_);
  // Presses Tab, expects it to be handled and returns the name of the control that now has the
  // focus.
  auto tab = [&](uint32_t mods = 0) {
    EXPECT_TRUE(window_->InjectKey(Key::kTab, mods));
    return window_->focus() ? window_->focus()->name() : std::string("<none>");
  };
  // "off" is disabled and "hidden" is hidden: both are skipped.
  EXPECT_EQ(tab(), "opt");
  EXPECT_NE(Pixels(*window_), before) << "the focus is not drawn";
  EXPECT_EQ(tab(), "btn");
  EXPECT_EQ(tab(), "edit");
  EXPECT_EQ(tab(), "opt");
  EXPECT_EQ(tab(kModShift), "edit");
  EXPECT_EQ(tab(kModShift), "btn");

  // The focus is on btn here. Return and Space each give one click, so two equal entries are
  // expected.
  events_.clear();
  EXPECT_TRUE(window_->InjectKey(Key::kReturn));
  EXPECT_TRUE(window_->InjectKey(Key::kSpace));
  EXPECT_EQ(events_, (std::vector<std::string>{"click:btn", "click:btn"}));

  events_.clear();
  EXPECT_EQ(tab(kModShift), "opt");
  EXPECT_TRUE(window_->InjectKey(Key::kSpace));
  EXPECT_TRUE(window_->Find<Option>("opt")->IsSelected());
  EXPECT_EQ(events_, (std::vector<std::string>{"click:opt:off", "selectchanged:opt:on"}));

  // Going back from opt, the first stop, wraps round to edit, the last one.
  EXPECT_EQ(tab(kModShift), "edit");
  window_->InjectText("a");
  // The edit reports the space as handled and inserts it itself, between the two typed letters.
  EXPECT_TRUE(window_->InjectKey(Key::kSpace));
  window_->InjectText("b");
  EXPECT_EQ(window_->FindControl("edit")->GetText(), "a b");
}

}  // namespace
}  // namespace dui
