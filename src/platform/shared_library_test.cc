/*
 * Loads a small test library and follows it through lookup, move and unload, then checks that
 * failed loads and lookups are reported. Whether the library is resident is asked of the loader
 * itself, not of the SharedLibrary object.
 */
#include "src/platform/shared_library.h"

#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform {
namespace {

using ::testing::HasSubstr;

bool IsLoaded(const char* path) {
  // RTLD_NOLOAD returns a handle only if the library is already loaded. That handle counts as a
  // reference, so it must be closed or the probe itself would keep the library in memory.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle)
    dlclose(handle);
  return handle != nullptr;
}

TEST(SharedLibraryTest, LoadsFindsSymbolsAndUnloadsWithItsOwner) {
  // If something else already held the library, the unload check at the end could not succeed.
  ASSERT_FALSE(IsLoaded(PLATFORM_TEST_LIBRARY));
  {
    std::string error;
    std::optional<SharedLibrary> lib = SharedLibrary::Load(PLATFORM_TEST_LIBRARY, &error);
    ASSERT_TRUE(lib) << error;
    auto answer = lib->SymbolAs<int (*)()>("platform_test_library_answer");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer(), 42);
    EXPECT_FALSE(lib->Symbol("no_such_symbol", &error));
    EXPECT_THAT(error, HasSubstr("no_such_symbol"));

    SharedLibrary moved = std::move(*lib);
    // The optional still holds an object after the move, but one without a handle.
    EXPECT_FALSE(lib->loaded());
    EXPECT_TRUE(moved.loaded());
    EXPECT_TRUE(IsLoaded(PLATFORM_TEST_LIBRARY));
  }
  EXPECT_FALSE(IsLoaded(PLATFORM_TEST_LIBRARY));
}

TEST(SharedLibraryTest, FailuresCarryTheLoadersReason) {
  std::string error;
  EXPECT_FALSE(SharedLibrary::Load("/no/such/dir/lib.so", &error));
  EXPECT_THAT(error, HasSubstr("/no/such/dir/lib.so"));
  error.clear();
  EXPECT_FALSE(SharedLibrary::Load(PLATFORM_TEST_CHILD, &error));  // an executable, not a library
  EXPECT_FALSE(error.empty());
  SharedLibrary empty;
  EXPECT_FALSE(empty.Symbol("anything", &error));
}

}  // namespace
}  // namespace platform
