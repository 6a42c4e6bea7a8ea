/*
 * Switches the calling thread to the first UTF-8 locale that the system has, for character
 * handling alone, and switches back on destruction.
 */
#include "src/kits/sevenzip/plugin/utf8_locale.h"

#include <locale.h>

#include <initializer_list>

namespace sevenzip::plugin {

ScopedUtf8Locale::ScopedUtf8Locale() {
  locale_t locale = static_cast<locale_t>(0);
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
    if (locale)
      break;
  }
  // With none of the names installed, the thread keeps its locale and the destructor does nothing.
  if (!locale)
    return;
  locale_ = locale;
  previous_ = uselocale(locale);
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
  if (!locale_)
    return;
  // The thread must leave the locale before it is freed.
  uselocale(static_cast<locale_t>(previous_));
  freelocale(static_cast<locale_t>(locale_));
}

}  // namespace sevenzip::plugin
