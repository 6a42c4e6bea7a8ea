/*
 * Supplies demo app data and icons that need no binary assets in the source tree. The catalogue is
 * a JSON text that AppDetailAnswer narrows to the one package a request names. The icons its
 * entries point to are drawn pixel by pixel, packed into PNG by hand with zlib and written below
 * the files directory. Catalogue and icon table are tied together by file name.
 */
#include "tools/devserver/demo_content.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

namespace devserver {

// The icon file names must match the table in WriteDemoIcons, or the entries point to files that
// are not created there.
const char kDemoAppCatalogue[] = R"({"code":0,"data":{"apps":{
  "com.zedmont.demo":{"pkg_name":"com.zedmont.demo","app_name":"星港物语","icon":"{{https}}/files/icons/com.zedmont.demo.png","downloader_icon":"{{https}}/files/icons/com.zedmont.demo.downloader.png","game_type":1,"developer":"Zedmont"},
  "com.zedmont.puzzle":{"pkg_name":"com.zedmont.puzzle","app_name":"Puzzle Isles","icon":"{{https}}/files/icons/com.zedmont.puzzle.png","downloader_icon":"{{https}}/files/icons/com.zedmont.puzzle.downloader.png","game_type":0}
}}})";

// Returns the catalogue with "apps" cut down to the requested package. An unknown package, or a
// body that is not JSON or lacks a string pkg_name, gives an empty "apps" object and keeps the
// other fields.
std::string AppDetailAnswer(const std::string& catalogue, const std::string& request_body) {
  nlohmann::json answer = nlohmann::json::parse(catalogue, nullptr, /*allow_exceptions=*/false);
  // Parsing without exceptions yields a discarded value on bad input, which fails is_object(). A
  // catalogue of another shape is returned unchanged.
  if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_object() ||
      !answer["data"].contains("apps") || !answer["data"]["apps"].is_object())
    return catalogue;
  nlohmann::json request = nlohmann::json::parse(request_body, nullptr, /*allow_exceptions=*/false);
  std::string pkg;
  if (request.is_object() && request.contains("pkg_name") && request["pkg_name"].is_string())
    pkg = request["pkg_name"].get<std::string>();
  nlohmann::json& apps = answer["data"]["apps"];
  nlohmann::json kept = nlohmann::json::object();
  if (!pkg.empty() && apps.contains(pkg))
    kept[pkg] = apps[pkg];
  apps = std::move(kept);
  // Non-ASCII names stay as UTF-8, and invalid bytes are replaced instead of making dump throw.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Appends the value most significant byte first, the order PNG requires: 96 becomes 00 00 00 60.
void PutU32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length field counts the data alone, while the CRC covers the four type bytes plus the data.
void PutChunk(std::string* out, const char* type, const std::string& data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out->append(body);
  PutU32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                          static_cast<uInt>(body.size()))));
}

// Coverage (0..1) of pixel (x, y) by the shape, from 4x4 samples.
template <typename Inside>
double Coverage(int x, int y, Inside inside) {
  // Samples sit at offsets .125, .375, .625 and .875 on both axes; an edge crossing half of them
  // gives 8/16 = 0.5, which smooths the outline.
  int hits = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      hits += inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4) ? 1 : 0;
  return hits / 16.0;
}

}  // namespace

std::string DrawIconPng(int size, uint32_t argb) {
  const double s = size;
  const double radius = s / 5;
  auto in_square = [&](double px, double py) {
    // dx and dy measure how far the point lies in a corner zone and are 0 elsewhere. At size 96
    // the radius is 19.2: the point (0.125, 0.125) gives 19.075 twice, a squared sum of about 728
    // against 368.64, so it is outside.
    double dx = std::max({radius - px, px - (s - radius), 0.0});
    double dy = std::max({radius - py, py - (s - radius), 0.0});
    return dx * dx + dy * dy <= radius * radius;
  };
  auto in_disc = [&](double px, double py) {
    double dx = px - s / 2, dy = py - s / 2;
    return dx * dx + dy * dy <= (s / 4) * (s / 4);
  };
  // The top byte of argb is not used; alpha comes from the square's coverage.
  const double rgb[3] = {static_cast<double>((argb >> 16) & 0xFF),
                         static_cast<double>((argb >> 8) & 0xFF), static_cast<double>(argb & 0xFF)};
  std::string raw;
  raw.reserve(static_cast<size_t>(size) * (size * 4 + 1));
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < size; ++x) {
      double light = Coverage(x, y, in_disc) * 0.6;
      // Blends towards white inside the disc: at full coverage a channel of 43 becomes 43 + 212 *
      // 0.6, stored as 170.
      for (double c : rgb)
        raw.push_back(static_cast<char>(c + (255 - c) * light));
      raw.push_back(static_cast<char>(255 * Coverage(x, y, in_square)));
    }
  }
  // compressBound gives the worst-case size; compress2 then overwrites packed_size with the real
  // length, to which the buffer is cut.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9);
  packed.resize(packed_size);

  std::string header;
  PutU32(&header, static_cast<uint32_t>(size));
  PutU32(&header, static_cast<uint32_t>(size));
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  PutChunk(&png, "IHDR", header);
  PutChunk(&png, "IDAT", packed);
  PutChunk(&png, "IEND", "");
  return png;
}

void WriteDemoIcons(const std::filesystem::path& files_dir) {
  struct Icon {
    const char* name;
    int size;
    uint32_t argb;
  };
  const Icon icons[] = {
      {"com.zedmont.demo.png", 96, 0xFF2B6CD8},
      {"com.zedmont.demo.downloader.png", 48, 0xFF2B6CD8},
      {"com.zedmont.puzzle.png", 96, 0xFFE0782A},
      {"com.zedmont.puzzle.downloader.png", 48, 0xFFE0782A},
  };
  std::error_code ec;
  std::filesystem::create_directories(files_dir / "icons", ec);
  for (const Icon& icon : icons) {
    auto file = files_dir / "icons" / icon.name;
    // Existing files are kept, so a replaced icon survives restarts; after a change to the drawing
    // code, old icons must be deleted to be redrawn.
    if (!std::filesystem::exists(file))
      std::ofstream(file, std::ios::binary) << DrawIconPng(icon.size, icon.argb);
  }
}

}  // namespace devserver
