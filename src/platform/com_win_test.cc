#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <thread>

#include "src/platform/com.h"

namespace platform {
namespace {

// The thread becomes a single-threaded apartment, and is none again once undone.
TEST(ThreadComWinTest, SingleThreadedApartmentUntilUndone) {
  std::thread([] {
    ASSERT_TRUE(HasCom());
    ASSERT_TRUE(InitializeThreadCom());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    UninitializeThreadCom();
    const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(again, S_OK) << "the apartment was left behind";
    if (SUCCEEDED(again))
      CoUninitialize();
  }).join();
}

}  // namespace
}  // namespace platform
