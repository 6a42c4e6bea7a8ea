#pragma once
// The one exception type of the archive kit: a numeric code (an errno value from the plugin or
// libarchive, -1 when none applies) and a message.
#include <cerrno>
#include <stdexcept>
#include <string>

// A file that is not a plugin: Linux's code, with its value where errno.h has none (MinGW).
#ifndef ELIBBAD
#define ELIBBAD 80
#endif

namespace sevenzip {

class BitException : public std::runtime_error {
 public:
  BitException(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

  int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace sevenzip
