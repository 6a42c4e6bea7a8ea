/*
 * Builds test input in memory: ZIP archives through libzip, PNG pictures chunk by chunk with zlib,
 * and layout text. Archive entries go from a map into a buffer that is read back after the archive
 * is closed, and a skin is loaded from those bytes. PNG pixels pass from raw rows through
 * compression into checksummed chunks.
 */
#include "src/kits/dui/testing/zip_builder.h"

#include <zip.h>
#include <zlib.h>

#include <stdexcept>

#include "src/kits/dui/skin.h"

namespace dui::testing {

std::vector<uint8_t> MakeZip(const std::map<std::string, std::string>& files) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // Closing the archive gives up its reference to the buffer; this extra one keeps the bytes
  // readable afterwards, until zip_source_free.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (!archive)
    throw std::runtime_error("zip_open_from_source");
  for (const auto& [name, data] : files) {
    // The final 0 leaves the data with the map: libzip reads it only in zip_close and does not
    // free it.
    zip_source_t* src = zip_source_buffer(archive, data.data(), data.size(), 0);
    zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  if (zip_close(archive) != 0)
    throw std::runtime_error("zip_close");
  std::vector<uint8_t> bytes;
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(zip_source_tell(out)));
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

namespace {

void PutBig32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
  // The length counts the data alone, the checksum covers type and data: an empty IEND has length
  // 0 and a CRC over 4 bytes.
  PutBig32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  PutBig32(out, static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

// Written here with zlib rather than by the kit's own PNG writer, which is under test.
std::string MakePng(int w, int h, Color c, bool alpha) {
  std::string ihdr;
  PutBig32(ihdr, static_cast<uint32_t>(w));
  PutBig32(ihdr, static_cast<uint32_t>(h));
  ihdr += std::string(alpha ? "\x08\x06" : "\x08\x02", 2);  // 8-bit RGBA or RGB
  ihdr += std::string("\x00\x00\x00", 3);
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < w; ++x) {
      // Turns ARGB into PNG's order: 0x80FF0000 becomes FF 00 00 80, or FF 00 00 without alpha.
      for (int shift : {16, 8, 0, 24}) {
        if (shift != 24 || alpha)
          raw.push_back(static_cast<char>((c >> shift) & 0xFF));
      }
    }
  }
  uLongf size = compressBound(raw.size());
  std::string idat(size, '\0');
  compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           raw.size());
  idat.resize(size);
  std::string png("\x89PNG\r\n\x1A\n", 8);
  PutChunk(png, "IHDR", ihdr);
  PutChunk(png, "IDAT", idat);
  PutChunk(png, "IEND", "");
  return png;
}

std::shared_ptr<Skin> MakeSkin(const std::map<std::string, std::string>& files) {
  return Skin::FromBytes(MakeZip(files));
}

std::string WrapLayout(const std::string& window_attrs, const std::string& body) {
  return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Window " + window_attrs + ">\n" +
         body + "\n</Window>\n";
}

}  // namespace dui::testing
