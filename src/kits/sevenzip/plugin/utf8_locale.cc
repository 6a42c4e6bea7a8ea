#include "src/kits/sevenzip/plugin/utf8_locale.h"

#include <initializer_list>

namespace sevenzip::plugin {

ScopedUtf8Locale::ScopedUtf8Locale() {
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    locale_ = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
    if (locale_)
      break;
  }
  if (locale_)
    previous_ = uselocale(locale_);
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
  if (!locale_)
    return;
  uselocale(previous_);
  freelocale(locale_);
}

}  // namespace sevenzip::plugin
