/*
 * Table test of the filter: each row becomes a packet that is filtered as type 10008 with pid
 * 4242, and the returned reason is compared.
 */
#include "src/common/ipc/filter.h"

#include <gtest/gtest.h>

namespace ipc {
namespace {

constexpr int kOwnType = 10008;
constexpr int64_t kOwnPid = 4242;

// The optional fields let a row leave a packet field out: an absent target pid must not act like
// 0, while an absent self flag must act like false.
struct Case {
  const char* name;
  int to;
  std::optional<int64_t> to_pid;
  std::optional<int64_t> from_pid;
  std::optional<bool> handle_self;
  std::optional<std::string_view> expected;
};

// Rows that break several rules fix the order: type 10001 with target pid 77 and our own sender
// pid fails all three filters, yet must report the client reason.
TEST(FilteredTest, ThreeFiltersInOrder) {
  const Case cases[] = {
      {"for us, any process", kOwnType, 0, 1, false, std::nullopt},
      {"for us, our pid", kOwnType, kOwnPid, 1, std::nullopt, std::nullopt},
      {"another type", 10001, 0, 1, false, kFilterClient},
      {"another type wins over pid", 10001, 77, kOwnPid, false, kFilterClient},
      {"another pid", kOwnType, 77, 1, false, kFilterPid},
      {"no target pid", kOwnType, std::nullopt, 1, false, kFilterPid},
      {"pid wins over self", kOwnType, 77, kOwnPid, false, kFilterPid},
      {"self", kOwnType, 0, kOwnPid, false, kFilterSelf},
      {"self without the flag", kOwnType, 0, kOwnPid, std::nullopt, kFilterSelf},
      {"self allowed", kOwnType, kOwnPid, kOwnPid, true, std::nullopt},
      {"no sender pid", kOwnType, 0, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    IpcPacket p;
    p.from = 10001;
    p.to = c.to;
    p.to_process_id = c.to_pid;
    p.from_process_id = c.from_pid;
    p.handle_self_ipc = c.handle_self;
    EXPECT_EQ(Filtered(p, kOwnType, kOwnPid), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ipc
