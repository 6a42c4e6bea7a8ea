/*
 * Reads a file in binary mode, so its bytes arrive unchanged.
 */
#include "src/testing/test_support.h"

#include <fstream>
#include <sstream>

namespace testing_support {

std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testing_support
