#include <gtest/gtest.h>

#include "src/kits/wintoast/wintoast.h"

namespace WinToastLib {
namespace {

TEST(WinToastTemplateTest, ExpireTimeoutFollowsDurationAndExpiration) {
  struct Case {
    WinToastTemplate::Duration duration;
    int64_t expiration;
    int32_t expected;
  } cases[] = {
      {WinToastTemplate::Duration::kSystem, 0, -1},
      {WinToastTemplate::Duration::kShort, 0, 7000},
      {WinToastTemplate::Duration::kLong, 0, 25000},
      {WinToastTemplate::Duration::kLong, 3000, 3000},
  };
  for (const Case& c : cases) {
    WinToastTemplate t(WinToastTemplate::Type::kText02);
    t.SetDuration(c.duration);
    t.SetExpiration(c.expiration);
    EXPECT_EQ(WinToast::ExpireTimeoutMs(t), c.expected);
  }
}

TEST(WinToastTemplateTest, ToastXmlCarriesTheTemplateAndOptions) {
  WinToastTemplate t(WinToastTemplate::Type::kImageAndText03);
  t.SetTextField(L"Pelivo开始下载", 0);
  t.SetTextField(L"second", 1);
  t.SetDuration(WinToastTemplate::Duration::kLong);
  t.SetAudioPath(L"ms-winsoundevent:Notification.Default");
  EXPECT_EQ(WinToast::ToastXml(t),
            L"<toast duration=\"long\"><visual><binding template=\"ToastImageAndText03\">"
            L"<image id=\"1\" src=\"\"/><text id=\"1\">Pelivo开始下载</text>"
            L"<text id=\"2\">second</text></binding></visual>"
            L"<audio src=\"ms-winsoundevent:Notification.Default\"/></toast>");
}

// A text that looks like markup must stay text: the caller's words never add elements.
TEST(WinToastTemplateTest, ToastXmlEscapesTextsAndOptions) {
  struct Case {
    WinToastTemplate::Type type;
    std::wstring text;
    WinToastTemplate::AudioOption audio;
    std::wstring scenario;
    std::wstring expected;
  } cases[] = {
      {WinToastTemplate::Type::kText01, L"a<b>&\"c'", WinToastTemplate::AudioOption::kDefault,
       L"Default",
       L"<toast><visual><binding template=\"ToastText01\"><text id=\"1\">"
       L"a&lt;b&gt;&amp;&quot;c&apos;</text></binding></visual><audio/></toast>"},
      {WinToastTemplate::Type::kText01, L"</text><text id=\"2\">x",
       WinToastTemplate::AudioOption::kSilent, L"reminder",
       L"<toast scenario=\"reminder\"><visual><binding template=\"ToastText01\"><text id=\"1\">"
       L"&lt;/text&gt;&lt;text id=&quot;2&quot;&gt;x</text></binding></visual>"
       L"<audio silent=\"true\"/></toast>"},
  };
  for (const Case& c : cases) {
    WinToastTemplate t(c.type);
    t.SetTextField(c.text, 0);
    t.SetAudioOption(c.audio);
    t.SetScenario(c.scenario);
    EXPECT_EQ(WinToast::ToastXml(t), c.expected);
  }
}

}  // namespace
}  // namespace WinToastLib
