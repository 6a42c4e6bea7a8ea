// Resources on the real Win32 API: PE resources of the executable (nimbrel_add_resources() writes
// them into a .rc file), then the tables registered at run time.
#include <windows.h>
// After windows.h, whose FindResource macro it takes back.
#include "src/platform/resources.h"

#include "src/platform/resources_internal.h"
#include "src/platform/text.h"

namespace platform {

std::optional<std::span<const uint8_t>> FindResource(std::string_view type, int id) {
  if (id > 0 && id <= 0xFFFF) {
    const std::wstring wide_type = Utf8ToWide(ToUpperAscii(type));
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC info = FindResourceW(self, MAKEINTRESOURCEW(id), wide_type.c_str());
    HGLOBAL loaded = info ? LoadResource(self, info) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data) {
      // Mapped with the image: valid for the life of the process, never freed.
      return std::span<const uint8_t>(static_cast<const uint8_t*>(data),
                                      SizeofResource(self, info));
    }
  }
  return internal::FindRegisteredResource(type, id);
}

}  // namespace platform
