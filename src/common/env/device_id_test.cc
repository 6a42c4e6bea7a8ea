#include "src/common/env/device_id.h"

#include <gtest/gtest.h>

#include "src/common/env/testing/machine.h"
#include "src/platform/paths.h"
#include "src/platform/shared_library.h"

namespace env {
namespace {

namespace fs = std::filesystem;
using testing::MachineTest;
using testing::ScopedEnv;

// Copies the stand-in library (built beside this test) into `dir` as "zorvid.dll"; each copy is
// a separate file, so each test gets a fresh library state.
fs::path PlaceLibrary(const fs::path& dir) {
  fs::create_directories(dir);
  fs::copy_file(platform::GetModuleHostPath().parent_path() / FAKE_ZORVID_NAME, dir / "zorvid.dll",
                fs::copy_options::overwrite_existing);
  return dir / "zorvid.dll";
}

// The counters of the copy the wrapper loaded: loading the same file again gives the same
// library, state included.
struct FakeCounters {
  explicit FakeCounters(const fs::path& lib)
      : library(platform::SharedLibrary::Load(lib, nullptr)) {}
  // Gives -1 when the library or the export is missing, which no expected count or flag equals.
  int Call(const char* name) const {
    auto f = library ? library->SymbolAs<int (*)()>(name) : nullptr;
    return f ? f() : -1;
  }
  std::string Params() const {
    auto f = library ? library->SymbolAs<const char* (*)()>("fake_zorvid_params") : nullptr;
    return f ? f() : "";
  }
  std::optional<platform::SharedLibrary> library;
};

TEST(DeviceIdTest, NoLibraryGivesAnEmptyId) {
  MachineTest machine;
  EXPECT_EQ(GetDeviceId(), "");
  EXPECT_EQ(LoadDeviceIdLibrary(std::nullopt), kDeviceIdNullDirectory);
  EXPECT_EQ(LoadDeviceIdLibrary(machine.prefix()), kDeviceIdMissing);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // load. The status then moves from missing to load failed for the same folder.
  std::ofstream(machine.prefix() / "zorvid.dll") << "not a shared object";
  EXPECT_EQ(LoadDeviceIdLibrary(machine.prefix()), kDeviceIdLoadFailed);
}

TEST(DeviceIdTest, FirstAttemptInitialisesAndTheIdIsCached) {
  MachineTest machine;
  // Set before the first GetDeviceId, because the GUID is handed over only at initialisation.
  SetPharoxDeviceIdProvider([] { return std::string("0123456789abcdef0123456789abcdef"); });
  fs::path lib = PlaceLibrary(machine.prefix() / "module");
  EXPECT_EQ(GetDeviceId(), "zv-0123456789abcdef");
  FakeCounters fake(lib);
  ASSERT_TRUE(fake.library);
  EXPECT_EQ(fake.Call("fake_zorvid_init_calls"), 1);
  EXPECT_EQ(fake.Call("fake_zorvid_last_flag"), 1);
  EXPECT_EQ(fake.Params(), R"({"GUID":"0123456789abcdef0123456789abcdef"})");
  EXPECT_EQ(GetDeviceId(), "zv-0123456789abcdef");
  EXPECT_EQ(fake.Call("fake_zorvid_init_calls"), 1);  // not entered again
  EXPECT_EQ(fake.Call("fake_zorvid_read_calls"), 1);
}

TEST(DeviceIdTest, SecondAttemptWithFlagZero) {
  MachineTest machine;
  ScopedEnv fail("FAKE_ZORVID_FAIL_FLAG", "1");
  fs::path lib = PlaceLibrary(machine.prefix() / "module");
  EXPECT_EQ(GetDeviceId(), "zv-0123456789abcdef");
  FakeCounters fake(lib);
  // Both calls are counted in the module folder's copy: the first attempt loaded it before its
  // init was refused, and the second reused it with flag 0.
  EXPECT_EQ(fake.Call("fake_zorvid_init_calls"), 2);
  EXPECT_EQ(fake.Call("fake_zorvid_last_flag"), 0);
}

TEST(DeviceIdTest, LibraryBesideTheExecutable) {
  MachineTest machine;
  // With no copy placed in the module folder, the first attempt ends as missing and the second one
  // loads this file.
  PlaceLibrary(machine.prefix() / "exe");
  EXPECT_EQ(GetDeviceId(), "zv-0123456789abcdef");
}

TEST(DeviceIdTest, EmptyIdIsAskedAgain) {
  MachineTest machine;
  ScopedEnv id("FAKE_ZORVID_ID", "<empty>");
  fs::path lib = PlaceLibrary(machine.prefix() / "module");
  EXPECT_EQ(GetDeviceId(), "");
  EXPECT_EQ(GetDeviceId(), "");
  FakeCounters fake(lib);
  // Initialisation succeeded and is not repeated, while the empty id is not kept, so each of the
  // two calls reads the record anew.
  EXPECT_EQ(fake.Call("fake_zorvid_init_calls"), 1);
  EXPECT_EQ(fake.Call("fake_zorvid_read_calls"), 2);
}

TEST(DeviceIdTest, ParameterText) {
  // Covers the three escapes at once: quote and backslash get a backslash, the newline its
  // four-digit form.
  EXPECT_EQ(BuildDeviceIdParams({{"GUID", "a\"b\\c\n"}}), R"({"GUID":"a\"b\\c\u000a"})");
  EXPECT_EQ(BuildDeviceIdParams({{"A", "1"}, {"B", ""}}), R"({"A":"1","B":""})");
  EXPECT_EQ(BuildDeviceIdParams({}), "{}");
}

}  // namespace
}  // namespace env
