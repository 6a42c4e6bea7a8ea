// The pipeline on machines the Linux personality describes: a registry that refuses a value, a
// drive with little free space.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "src/common/base/registry_values.h"
#include "src/nimbrel_install/src/impl/install.h"
#include "src/nimbrel_install/src/impl/testing/install_fixture.h"
#include "src/platform/prefix.h"

namespace nimbrel {
namespace {

class InstallMachineTest : public testing::InstallFixture {};

// The machine hive refuses one value from now on, as a hive without write access would.
void DenyMachineValue(const std::string& folded_name) {
  base::WriteRegText(platform::Hive::kLocalMachine, L"SOFTWARE\\Probe", L"x", L"y");
  SQLite::Database db((platform::PrefixDir() / "registry" / "machine.db").string(),
                      SQLite::OPEN_READWRITE);
  db.exec("CREATE TRIGGER deny BEFORE INSERT ON vals WHEN NEW.folded = '" + folded_name +
          "' BEGIN SELECT RAISE(ABORT, 'access denied'); END;");
}

// A registration value the hive refuses fails the install with its code and leaves no keys.
TEST_F(InstallMachineTest, RefusedRegistrationValueEndsWithFourAndCleansUp) {
  for (const char* value : {"UNINSTALLSTRING", "URL PROTOCOL"}) {
    SCOPED_TRACE(value);
    Reset();
    Configure({});
    list_->server = List({Comp("store", 1, "store bytes")});
    base::WriteRegText(platform::Hive::kLocalMachine, RootKey(), L"InstallPath", L"C:\\old");
    base::WriteRegText(platform::Hive::kCurrentUser, RootKey(), L"x", L"y");
    DenyMachineValue(value);
    auto install = MakeInstall();
    EXPECT_EQ(install->Run().code, kExitRegistryWriteFailed);
    EXPECT_EQ(install->state(), kStateFailed);
    ASSERT_FALSE(store_->statuses().empty());
    EXPECT_EQ(store_->statuses().back(), "InstallError");
    EXPECT_EQ(base::ReadRegText(platform::Hive::kLocalMachine, RootKey(), L"InstallPath", L""),
              L"");
    EXPECT_EQ(base::ReadRegText(platform::Hive::kCurrentUser, RootKey(), L"x", L""), L"");
    EXPECT_EQ(EventParam("installer_install_complete", "result"), "-1");
  }
}

// An archive that declares more than the drive has free is not unpacked at all.
TEST_F(InstallMachineTest, ArchiveLargerThanTheFreeSpaceFailsBeforeUnpacking) {
  struct Case {
    uint64_t declared;
    int32_t code;
    int extractions;
  } cases[] = {{10ull << 30, kExitUnpackFailed, 0}, {1ull << 30, kExitSuccess, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    Reset();
    std::ofstream(prefix_->path() / "drives.json") << R"({"C": {"free_bytes": 2147483648}})";
    Configure({});
    list_->server = List({Comp("store", 1, "store bytes")});
    unpacker_->declared_size = c.declared;
    auto install = MakeInstall();
    const RunOutcome outcome = install->Run();
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(unpacker_->extractions.load(), c.extractions);
    if (c.code != kExitSuccess) {
      EXPECT_EQ(outcome.detail[0], ENOSPC);
    }
  }
}

// The downloader's digest of a fresh download is the one compared; only archives that were
}  // namespace
}  // namespace nimbrel
