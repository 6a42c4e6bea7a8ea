/*
 * Builds skins in memory so that tests need no files on disk. MakeSkin packs the map's entries
 * into a ZIP and hands the bytes to Skin, while MakePng and WrapLayout produce contents for such
 * entries.
 */
#include "src/kits/dui/testing/zip_builder.h"

#include <cairo.h>
#include <zip.h>

#include <stdexcept>

#include "src/kits/dui/skin.h"

namespace dui::testing {

std::vector<uint8_t> MakeZip(const std::map<std::string, std::string>& files) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's reference to the source, so this extra one keeps the finished
  // bytes readable until zip_source_free.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (!archive)
    throw std::runtime_error("zip_open_from_source");
  for (const auto& [name, data] : files) {
    // The final 0 leaves the buffer with the caller and libzip reads it without a copy, so files
    // must stay alive until zip_close.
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

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string MakePng(int w, int h, Color c) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  // Color is 0xAARRGGBB with straight alpha: 0x80FF0000 gives red 1.0 at alpha 128/255, about 0.5.
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                        (c & 0xFF) / 255.0, (c >> 24) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(s, Append, &png);
  cairo_surface_destroy(s);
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
