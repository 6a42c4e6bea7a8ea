/*
 * Registers a one-entry table at static initialisation and looks it up through the public
 * FindResource.
 */
#include "src/platform/resources.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

const unsigned char kBlob[] = "hello";
// The end pointer is exclusive, and + 5 leaves out the literal's closing zero.
const ResourceEntry kEntries[] = {{"CUSTOM", 7, kBlob, kBlob + 5}};
const ResourceRegistrar kRegistrar(kEntries, 1);

TEST(ResourcesTest, FindsByTypeAndId) {
  auto r = FindResource("CUSTOM", 7);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(r->begin(), r->end()), "hello");
  EXPECT_FALSE(FindResource("CUSTOM", 8));
  EXPECT_FALSE(FindResource("ZIPRES", 7));
}

}  // namespace
}  // namespace platform
