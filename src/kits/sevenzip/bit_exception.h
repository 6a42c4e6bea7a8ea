#pragma once
// The one exception type of the archive kit: a numeric code (an errno value from the plugin or
// libarchive, -1 when none applies) and a message.
#include <stdexcept>
#include <string>

namespace sevenzip {

class BitException : public std::runtime_error {
 public:
  BitException(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

  int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace sevenzip
