#pragma once
// Runs the logger for a test and hands back what it wrote.
#include <fstream>
#include <sstream>
#include <string>

#include "src/common/base/logger.h"

namespace nimbrel::testing {

class LogCapture {
 public:
  LogCapture() { base::Logger::Instance().Start("test_capture"); }
  ~LogCapture() { base::Logger::Instance().Stop(); }
  std::string Finish() {
    auto path = base::Logger::Instance().path();
    base::Logger::Instance().Stop();
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

}  // namespace nimbrel::testing
