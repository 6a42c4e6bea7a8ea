// PNG in and out through GDI+'s codecs.
#include "src/kits/dui/bitmap.h"

#include <shlwapi.h>
#include "src/kits/dui/gdiplus_support.h"  // windows.h before the shell's header

#include <climits>
#include <cstring>
#include <vector>

#include "src/platform/text.h"

namespace dui {

namespace {

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool PngEncoder(CLSID* clsid) {
  UINT count = 0, bytes = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0)
    return false;
  std::vector<uint8_t> buffer(bytes);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  if (Gdiplus::GetImageEncoders(count, bytes, codecs) != Gdiplus::Ok)
    return false;
  for (UINT i = 0; i < count; ++i) {
    if (codecs[i].MimeType && std::wcscmp(codecs[i].MimeType, L"image/png") == 0) {
      *clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Bitmap> DecodePng(std::span<const uint8_t> bytes) {
  // GDI+ reads any picture format; a skin's pictures are PNG files and nothing else.
  if (bytes.size() < sizeof(kPngSignature) ||
      std::memcmp(bytes.data(), kPngSignature, sizeof(kPngSignature)) != 0 ||
      bytes.size() > UINT_MAX) {
    return std::nullopt;
  }
  EnsureGdiplus();
  IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
  if (!stream)
    return std::nullopt;
  std::optional<Bitmap> out;
  {
    Gdiplus::Bitmap image(stream);
    const int w = static_cast<int>(image.GetWidth());
    const int h = static_cast<int>(image.GetHeight());
    Gdiplus::BitmapData data{};
    Gdiplus::Rect all(0, 0, w, h);
    if (image.GetLastStatus() == Gdiplus::Ok && w > 0 && h > 0 &&
        image.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &data) ==
            Gdiplus::Ok) {
      // A picture without alpha comes out with alpha 255 in this format.
      Bitmap b(w, h);
      for (int y = 0; y < h; ++y) {
        std::memcpy(b.row(y), static_cast<const uint8_t*>(data.Scan0) + y * data.Stride,
                    static_cast<size_t>(w) * 4);
      }
      image.UnlockBits(&data);
      out = std::move(b);
    }
  }
  stream->Release();
  return out;
}

bool WritePng(const Bitmap& bitmap, const std::string& path) {
  if (bitmap.empty())
    return false;
  EnsureGdiplus();
  CLSID png;
  if (!PngEncoder(&png))
    return false;
  // The encoder is given straight alpha, so what it writes does not depend on how it would
  // convert premultiplied pixels.
  std::vector<uint32_t> straight(bitmap.pixels.size());
  for (size_t i = 0; i < straight.size(); ++i)
    straight[i] = Unpremultiply(bitmap.pixels[i]);
  Gdiplus::Bitmap image(bitmap.width, bitmap.height, bitmap.width * 4, PixelFormat32bppARGB,
                        reinterpret_cast<BYTE*>(straight.data()));
  if (image.GetLastStatus() != Gdiplus::Ok)
    return false;
  const std::wstring wide = platform::Utf8ToWide(path);
  return image.Save(wide.c_str(), &png, nullptr) == Gdiplus::Ok;
}

}  // namespace dui
