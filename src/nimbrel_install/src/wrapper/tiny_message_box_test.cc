/*
 * Drives the two modal boxes without a display and checks what they return, what they report and
 * which feedback entry they call. A test hands its actions to the box observer and then calls the
 * blocking Show function. The observer runs inside the modal loop, clicks controls by their layout
 * names, and its last action closes the box so that the call returns. Meanwhile the event sink and
 * the replaced feedback entries record into the fixture, and tests that loop over cases drain or
 * clear those records so one case does not leak into the next. The template formatter is tested
 * last, without the fixture.
 */
#include "src/nimbrel_install/src/wrapper/tiny_message_box.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "src/common/base/product_locations.h"
#include "src/kits/dui/offscreen_host.h"
#include "src/kits/dui/window.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/nimbrel_install/src/wrapper/installer_skin.h"
#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace nimbrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::Pair;

struct Event {
  std::string name;
  EventParams params;
  // An event without an element_id gives an empty string here, so it shows up in a comparison as
  // "name:" instead of throwing.
  std::string Element() const {
    auto it = params.find("element_id");
    return it == params.end() ? "" : it->second;
  }
};

// The defaulted equality lets whole calls be compared at once. A "page" call carries no link, so
// its link stays empty.
struct EntryCall {
  std::string kind;  // "join" or "page"
  std::string link;
  bool with_diagnosis = false;
  bool operator==(const EntryCall&) const = default;
};

// Boxes run offscreen, their events and feedback entries recorded.
class BoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(InstallerSkin(), nullptr) << "the skin resource is linked in";
    base::ProductLocations::Instance().ResetForTesting();
    base::ProductLocations::Instance().Init(L"Nimbrel");
    // From here on reports reach the sink on the caller's thread, in order.
    EventReporter::SetSinkForTesting([this](const std::string& name, const EventParams& params) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({name, params});
    });
    // The marker report and the flush push pending events through to the sink, and TakeEvents then
    // drops them. Without this a test comparing the complete event list would find "warm_up" in
    // front, and reading its card_id with at() would throw.
    EventReporter::Report("warm_up", {});
    ASSERT_TRUE(EventReporter::Flush(std::chrono::seconds(5)));
    TakeEvents();
    // Both members are filled because an empty one means the real entry, which a click in a test
    // must not reach.
    SetBoxFeedbackEntriesForTesting({
        [this](const std::string& link, bool diagnosis) {
          entries_.push_back({"join", link, diagnosis});
        },
        [this](bool diagnosis) {
          entries_.push_back({"page", "", diagnosis});
        },
    });
  }
  // The sink and both entries capture this fixture, and observers capture locals of the test body.
  // All are global hooks, so they are cleared before the fixture is destroyed and its members go
  // away.
  void TearDown() override {
    SetBoxObserverForTesting(nullptr);
    SetBoxFeedbackEntriesForTesting({});
    EventReporter::SetSinkForTesting(nullptr);
    base::ProductLocations::Instance().ResetForTesting();
  }

  // Drains the record: move construction leaves events_ empty, so a second call returns only what
  // arrived in between. The returned vector is built before the lock is released.
  std::vector<Event> TakeEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(events_);
  }
  // Runs the message box; `act` runs inside its modal loop.
  int RunMessageBox(std::function<void(dui::Window&)> act,
                    const std::string& confirm = "退出",
                    const std::string& cancel = "取消",
                    dui::Window* owner = nullptr) {
    // Set before the Show call, because that call does not return until the box is closed. `act`
    // must therefore end by closing the box.
    SetBoxObserverForTesting(std::move(act));
    return ShowTinyMessageBox(owner, kCardQuitInstall, "installing_card", RunOutcome(), "退出安装",
                              "确定吗？", group_, confirm, cancel);
  }
  // A failed assertion here returns from Click only; the calling lambda carries on with its next
  // statement.
  static void Click(dui::Window& box, const char* name) {
    ASSERT_TRUE(box.ClickForTesting(box.FindControl(name))) << name;
  }

  // Members are built in this order and destroyed in reverse, so config_ exists only while the
  // prefix, the environment change and the offscreen hosts are in place.
  platform::ScopedPrefixForTesting prefix_;
  testing_support::ScopedEnvVar no_display_{"DISPLAY", nullptr};
  dui::ScopedOffscreenHostsForTesting offscreen_;
  GlobalConfig config_{std::vector<std::string>{}};
  // The boxes take this by reference from the tests; the number reappears in the expected texts
  // and the link in the expected join calls.
  data::FeedbackGroup group_{"123456", "https://group.example/join"};
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<EntryCall> entries_;
};

TEST_F(BoxTest, MessageBoxResultsAndReports) {
  struct Case {
    const char* button;  // nullptr: the window manager's close (title bar, Alt+F4)
    int result;
  } cases[] = {{"confirm_btn", 1}, {"cancel_btn", 2}, {"close_btn", 8}, {nullptr, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button ? c.button : "window manager");
    bool disabled = false;
    int result = RunMessageBox([&](dui::Window& box) {
      if (!c.button) {
        // The window manager's close passes 0, and the box must still return 8, not 0.
        box.Close(0);
        return;
      }
      Click(box, c.button);
      // Read right after the click, inside the callback, where the reference to the box is still
      // valid.
      disabled = !box.FindControl(c.button)->IsEnabled();
    });
    EXPECT_EQ(result, c.result);
    if (c.button) {
      EXPECT_TRUE(disabled) << "a second click must not report again";
    }

    std::vector<std::string> seen;
    for (const Event& e : TakeEvents()) {
      seen.push_back(e.name + ":" + e.Element());
      EXPECT_EQ(e.params.at("card_id"), kCardQuitInstall);
      EXPECT_EQ(e.params.at("source_card_id"), "installing_card");
    }
    // The order counts: three exposures when the box is built, then the click, then three exposure
    // ends when it is destroyed. That makes seven entries for a button and six for the window
    // manager's close, which reports no click.
    std::vector<std::string> expected = {"dt_imp:close_btn", "dt_imp:confirm_btn",
                                         "dt_imp:cancel_btn"};
    if (c.button)
      expected.push_back(std::string("dt_clck:") + c.button);
    for (const char* b : {"close_btn", "confirm_btn", "cancel_btn"})
      expected.push_back(std::string("dt_imp_end:") + b);
    EXPECT_EQ(seen, expected);
  }
  EXPECT_TRUE(entries_.empty());
}

// Enter answers with the default button and Esc with cancel (close without one), reported as
// those buttons' clicks; a button the person tabbed to takes Enter itself.
TEST_F(BoxTest, KeysAnswerTheBox) {
  struct Case {
    const char* name;
    std::vector<std::pair<dui::Key, uint32_t>> keys;
    const char* cancel;
    int result;
    const char* clicked;
  } cases[] = {
      {"enter", {{dui::Key::kReturn, 0}}, "取消", kBoxConfirm, "confirm_btn"},
      {"esc", {{dui::Key::kEscape, 0}}, "取消", kBoxCancel, "cancel_btn"},
      {"esc without cancel", {{dui::Key::kEscape, 0}}, "", kBoxClose, "close_btn"},
      // The last button in layout order is cancel.
      {"shift+tab to cancel, enter",
       {{dui::Key::kTab, dui::kModShift}, {dui::Key::kReturn, 0}},
       "取消",
       kBoxCancel,
       "cancel_btn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeEvents();
    const int result = RunMessageBox(
        [&](dui::Window& box) {
          // Keys go in one after another inside the same loop, so Shift+Tab has moved the focus to
          // cancel before Return arrives; Return alone would answer confirm.
          for (const auto& [key, mods] : c.keys)
            box.InjectKey(key, mods);
        },
        "退出", c.cancel);
    EXPECT_EQ(result, c.result);
    // The element check in the loop passes when no click was reported at all, so the count is
    // needed to prove there was exactly one.
    int clicks = 0;
    for (const Event& e : TakeEvents()) {
      if (e.name == "dt_clck") {
        ++clicks;
        EXPECT_EQ(e.Element(), c.clicked);
      }
    }
    EXPECT_EQ(clicks, 1);
  }
}

TEST_F(BoxTest, OwnerTakesNoInputWhileTheBoxRuns) {
  dui::Window owner(InstallerSkin());
  ASSERT_TRUE(owner.Load("nimbrel_install_messagebox.xml"));
  ASSERT_TRUE(owner.Create(nullptr, "owner"));
  auto* host = dynamic_cast<dui::OffscreenHost*>(owner.host());
  ASSERT_NE(host, nullptr);
  // Starts as true so that the test fails if the observer never runs.
  bool input_during = true;
  int result = RunMessageBox(
      [&](dui::Window& box) {
        input_during = host->input_enabled();
        Click(box, "confirm_btn");
      },
      "退出", "取消", &owner);
  EXPECT_EQ(result, kBoxConfirm);
  EXPECT_FALSE(input_during);
  // Input must come back once the box has returned, or the owner would stay dead after its first
  // question.
  EXPECT_TRUE(host->input_enabled());
}

TEST_F(BoxTest, TextsAndButtons) {
  struct Case {
    std::string confirm, cancel;
    bool confirm_shown, cancel_shown;
    // Confirm sits at 20 while cancel is shown and at 130 when it stands alone, a shift of 110.
    // Hiding confirm itself leaves its padding at 20.
    int confirm_left_padding;
  } cases[] = {
      {"退出", "取消", true, true, 20},
      {"确定", "", true, false, 130},  // one button, moved right
      {"", "取消", false, true, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.confirm + "/" + c.cancel);
    RunMessageBox(
        [&](dui::Window& box) {
          auto* confirm = box.Find<dui::Button>("confirm_btn");
          auto* cancel = box.Find<dui::Button>("cancel_btn");
          EXPECT_EQ(confirm->IsVisible(), c.confirm_shown);
          EXPECT_EQ(cancel->IsVisible(), c.cancel_shown);
          EXPECT_EQ(confirm->padding(), (dui::Rect{c.confirm_left_padding, 0, 0, 0}));
          if (c.confirm_shown) {
            EXPECT_EQ(confirm->GetText(), c.confirm);
          }
          if (c.cancel_shown) {
            EXPECT_EQ(cancel->GetText(), c.cancel);
          }
          EXPECT_EQ(box.FindControl("title_label")->GetText(), "退出安装");
          EXPECT_EQ(box.FindControl("content_label")->GetText(), "确定吗？");
          EXPECT_EQ(box.FindControl("feedback_label")->GetText(), "加群反馈：123456");
          Click(box, "close_btn");
        },
        c.confirm, c.cancel);
  }
}

// The feedback link joins the group with diagnosis and leaves the box open; the box keeps the
// group it was opened with even when the caller's group changes meanwhile.
TEST_F(BoxTest, FeedbackLinkKeepsTheBoxOpenWithTheGroupItWasOpenedWith) {
  bool open_after = false;
  int result = RunMessageBox([&](dui::Window& box) {
    // The box was given group_ by reference, so this overwrites the caller's object while the box
    // is open. The label and both joins must still use the first number and link.
    group_ = {"999", "https://later.example/join"};
    Click(box, "feedback_label");
    Click(box, "feedback_icon");
    // Lets queued work run first, so that a close requested by either feedback click would be seen
    // by the check below.
    box.PumpForTesting();
    open_after = !box.IsClosed() && box.FindControl("feedback_label")->IsEnabled();
    EXPECT_EQ(box.FindControl("feedback_label")->GetText(), "加群反馈：123456");
    Click(box, "cancel_btn");
  });
  EXPECT_TRUE(open_after);
  EXPECT_EQ(result, kBoxCancel);
  EXPECT_THAT(entries_, ElementsAre(EntryCall{"join", "https://group.example/join", true},
                                    EntryCall{"join", "https://group.example/join", true}));
  std::vector<std::string> clicks;
  for (const Event& e : TakeEvents()) {
    if (e.name == "dt_clck")
      clicks.push_back(e.Element());
  }
  EXPECT_THAT(clicks, ElementsAre("feedback_label", "feedback_icon", "cancel_btn"));
}

TEST_F(BoxTest, FeedbackTipBoxChannelsCarryTheOptionState) {
  struct Case {
    const char* button;
    // Each click flips the option: one leaves it off, and three go off, on, off, so both end in
    // "disable" and a false diagnosis flag.
    int toggles;  // clicks on diagnosis_option first (it starts selected)
    int result;
    std::vector<EntryCall> entries;
    const char* setup;  // nullptr: no "setup"
  } cases[] = {
      {"joinkt_btn", 0, 1, {{"join", "https://group.example/join", true}}, "enable"},
      {"joinkt_btn", 1, 1, {{"join", "https://group.example/join", false}}, "disable"},
      {"forum_btn", 0, 2, {{"page", "", true}}, "enable"},
      {"forum_btn", 3, 2, {{"page", "", false}}, "disable"},
      {"close_btn", 1, 8, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " after " + std::to_string(c.toggles));
    // Entry calls pile up in the fixture and nothing else empties them between cases.
    entries_.clear();
    SetBoxObserverForTesting([&](dui::Window& box) {
      EXPECT_EQ(box.FindControl("content_label")->GetText(),
                "若您在使用过程中遇到问题，请加入官方KT群：123456，工作人员将会为您解决问题。");
      for (int i = 0; i < c.toggles; ++i)
        Click(box, "diagnosis_option");
      Click(box, c.button);
    });
    EXPECT_EQ(
        ShowFeedbackTipBox(nullptr, "installing_card", OutcomeOf(kExitDownloadFailed), group_),
        c.result);
    EXPECT_EQ(entries_, c.entries);

    std::vector<Event> events = TakeEvents();
    // Three exposures, one click and three ends. The total stays seven even after three toggles,
    // so clicking the option reports nothing itself. The assertion also protects the fixed indexes
    // below.
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[0].name + ":" + events[0].Element(), "dt_imp:close_btn");
    EXPECT_EQ(events[1].Element(), "joinkt_btn");
    EXPECT_EQ(events[2].Element(), "forum_btn");
    const Event& click = events[3];
    EXPECT_EQ(click.name, "dt_clck");
    EXPECT_EQ(click.Element(), c.button);
    EXPECT_THAT(click.params,
                IsSupersetOf({Pair("card_id", kCardFeedbackTip),
                              Pair("source_card_id", "installing_card"), Pair("error_code", "2")}));
    if (c.setup) {
      EXPECT_EQ(click.params.at("setup"), c.setup);
    } else {
      // Closing reports no option state, even though this case has toggled the option.
      EXPECT_EQ(click.params.count("setup"), 0u);
    }
    EXPECT_EQ(events[6].name + ":" + events[6].Element(), "dt_imp_end:forum_btn");
  }
}

TEST_F(BoxTest, FeedbackTipBoxWindowManagerCloseIsEight) {
  SetBoxObserverForTesting([](dui::Window& box) { box.Close(0); });
  EXPECT_EQ(ShowFeedbackTipBox(nullptr, "installing_card", RunOutcome(), group_), kBoxClose);
  EXPECT_TRUE(entries_.empty());
}

// Needs no fixture, as the function only works on its two strings. Two placeholders for one number
// fail as a whole, so "{} and {}" comes back untouched and not as "1 and {}"; a template without a
// placeholder just ignores the number.
TEST(FormatGroupTemplateTest, BracesNeverBreakTheText) {
  struct Case {
    const char* text_template;
    const char* number;
    const char* expected;
  } cases[] = {
      {"加群反馈：{}", "123456", "加群反馈：123456"},
      {"加群反馈：{}", "{0}{}", "加群反馈：{0}{}"},  // the number is a value, never a format
      {"加群反馈：{", "1", "加群反馈：{"},           // a broken template stays as it is
      {"{} and {}", "1", "{} and {}"},
      {"no placeholder", "1", "no placeholder"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatGroupTemplate(c.text_template, c.number), c.expected) << c.text_template;
}

}  // namespace
}  // namespace nimbrel
