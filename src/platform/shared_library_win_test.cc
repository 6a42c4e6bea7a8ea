// LoadLibraryW on the real Win32 API: a DLL built beside the test program is loaded, its export
// found, and it is unloaded with its owner.
#include <windows.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/platform/shared_library.h"
#include "src/platform/testing/win_test_util.h"
#include "src/platform/text.h"

namespace platform {
namespace {

using testing::BesideThisProgram;
using ::testing::HasSubstr;
using testing::ScratchDir;

// GetModuleHandleW adds no reference, so asking does not keep the DLL loaded.
bool IsLoaded(const std::wstring& path) {
  return GetModuleHandleW(path.c_str()) != nullptr;
}

TEST(SharedLibraryWinTest, LoadsFindsSymbolsAndUnloadsWithItsOwner) {
  const std::wstring dll = BesideThisProgram(L"platform_test_library.dll");
  // The DLL must start out unloaded, or its absence at the end would say nothing about the owner's
  // destructor.
  ASSERT_FALSE(IsLoaded(dll));
  {
    std::string error;
    std::optional<SharedLibrary> lib = SharedLibrary::Load(dll, &error);
    ASSERT_TRUE(lib) << error;
    auto answer = lib->SymbolAs<int (*)()>("platform_test_library_answer");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer(), 42);
    EXPECT_FALSE(lib->Symbol("no_such_symbol", &error));
    EXPECT_THAT(error, HasSubstr("no_such_symbol"));

    SharedLibrary moved = std::move(*lib);
    // The optional still holds an object, but its handle went to moved, which alone frees the DLL
    // at the end of the block.
    EXPECT_FALSE(lib->loaded());
    EXPECT_TRUE(moved.loaded());
    EXPECT_TRUE(IsLoaded(dll));
  }
  EXPECT_FALSE(IsLoaded(dll));
}

TEST(SharedLibraryWinTest, FailuresCarryTheLoadersReason) {
  ScratchDir dir(L"dll");
  const std::wstring not_a_dll = dir.File(L"notes.dll");
  // The file exists but is not a PE image, so the loader gets further than with a missing file and
  // reports a different code.
  std::ofstream(std::filesystem::path(not_a_dll)) << "this is no library\n";
  struct Case {
    std::wstring file;
    DWORD code;
  } cases[] = {
      {dir.File(L"missing.dll"), ERROR_MOD_NOT_FOUND},
      {not_a_dll, ERROR_BAD_EXE_FORMAT},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(SharedLibrary::Load(c.file, &error));
    EXPECT_THAT(error, HasSubstr(WideToUtf8(c.file)));
    // The numeric code is matched because the system's text depends on the Windows language.
    EXPECT_THAT(error, HasSubstr("error " + std::to_string(c.code))) << error;
  }
  SharedLibrary empty;
  std::string error;
  // Without a handle, Symbol fails before it reaches GetProcAddress and supplies its own message.
  EXPECT_FALSE(empty.Symbol("anything", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace platform
