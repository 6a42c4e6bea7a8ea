#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "src/nimbrel_install/src/global_config/install_config_reader.h"
#include "src/platform/prefix.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out;
};

Result Tailor(const std::string& args) {
  Result r{-1, ""};
  FILE* p = popen((std::string(TAILOR_EXE) + " " + args + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(TailorTest, EmbedReplacesAnExistingBlockAndShowPrintsIt) {
  platform::ScopedPrefixForTesting prefix;
  fs::path dir = prefix.path();
  const std::string image(1000, 'I');
  std::ofstream(dir / "in.exe", std::ios::binary) << image;
  std::ofstream(dir / "a.json") << R"({"channel_id":1})" << "\n";
  std::ofstream(dir / "b.json") << R"({"channel_id":22,"app_id":"x"})";

  ASSERT_EQ(Tailor("embed --config " + (dir / "a.json").string() + " --in " +
                   (dir / "in.exe").string() + " --out " + (dir / "one.exe").string())
                .code,
            0);
  ASSERT_EQ(Tailor("embed --config " + (dir / "b.json").string() + " --in " +
                   (dir / "one.exe").string() + " --out " + (dir / "two.exe").string())
                .code,
            0);
  Result shown = Tailor("show " + (dir / "two.exe").string());
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out, "{\"channel_id\":22,\"app_id\":\"x\"}\n");

  // Replaced, not stacked: the image is followed by exactly one block.
  std::string json;
  uint64_t block = 0;
  ASSERT_EQ(nimbrel::ReadInstallBlock(dir / "two.exe", &json, &block), nimbrel::BlockReadResult::kOk);
  EXPECT_EQ(fs::file_size(dir / "two.exe"), image.size() + block);
  EXPECT_EQ(block % 8, 0u);
}

TEST(TailorTest, ShowAndEmbedFailures) {
  platform::ScopedPrefixForTesting prefix;
  fs::path dir = prefix.path();
  std::ofstream(dir / "plain.exe") << "no block here at all, just bytes of an image....";
  Result none = Tailor("show " + (dir / "plain.exe").string());
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.out.find("compare magic failed."), std::string::npos);
  std::ofstream(dir / "bad.json") << "{not json";
  EXPECT_EQ(Tailor("embed --config " + (dir / "bad.json").string() + " --in " +
                   (dir / "plain.exe").string() + " --out " + (dir / "o.exe").string())
                .code,
            1);
  EXPECT_FALSE(fs::exists(dir / "o.exe"));
  EXPECT_NE(Tailor("embed --config").code, 0);
}

}  // namespace
