#pragma once
// libarchive converts entry names through the current locale's character set; in the "C" locale
// non-ASCII names would fail. This switches the calling thread (only) to a UTF-8 locale.
#include <locale.h>

namespace sevenzip::plugin {

class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale();
  ~ScopedUtf8Locale();
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  locale_t locale_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace sevenzip::plugin
