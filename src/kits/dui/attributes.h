#pragma once
// Parsers for the attribute values of layout files. Malformed input yields nullopt, never throws.
#include <optional>
#include <string>
#include <string_view>

#include "src/kits/dui/geometry.h"

namespace dui {

// "l,t,r,b" (missing trailing numbers count as 0).
std::optional<Rect> ParseRect(std::string_view value);
// "cx,cy".
std::optional<Size> ParseSize(std::string_view value);
std::optional<int> ParseInt(std::string_view value);
// "true"/"false" (also "1"/"0").
std::optional<bool> ParseBool(std::string_view value);
// "#AARRGGBB", "0xAARRGGBB" or "AARRGGBB"; six digits mean opaque RGB.
std::optional<Color> ParseColor(std::string_view value);

// An image reference: a plain path, or DuiLib's "file='img/a.png' dest='l,t,r,b'" form.
struct ImageRef {
  std::string file;
  std::optional<Rect> dest;  // relative to the control, when given
  bool operator==(const ImageRef&) const = default;
};
ImageRef ParseImageRef(std::string_view value);

}  // namespace dui
