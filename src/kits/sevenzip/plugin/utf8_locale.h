#pragma once
// libarchive converts entry names through the current locale's character set; in the "C" locale
// non-ASCII names would fail. This switches the calling thread (only) to a UTF-8 locale. (On
// Windows libarchive converts names through UTF-16 without the locale: nothing to switch.)

namespace sevenzip::plugin {

class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale();
  ~ScopedUtf8Locale();
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  void* locale_ = nullptr;  // locale_t
  void* previous_ = nullptr;
};

}  // namespace sevenzip::plugin
