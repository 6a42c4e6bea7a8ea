#pragma once
// Outcome of one plugin operation: code 0 is success, otherwise an errno-style code and a text.
#include <string>
#include <utility>

namespace sevenzip::plugin {

struct SzError {
  int code = 0;
  std::string message;

  bool ok() const { return code == 0; }
  static SzError Ok() { return {}; }
  // A failure always carries a non-zero code.
  static SzError Fail(int code, std::string message) {
    return {code != 0 ? code : -1, std::move(message)};
  }
};

}  // namespace sevenzip::plugin
