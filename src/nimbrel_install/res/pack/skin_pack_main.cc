// nimbrel-skin-pack LAYOUT_DIR OUT.zip [PNG_DIR]: draws the pictures and packs them with the
// layouts into the skin archive (fixed timestamps, so equal inputs give an equal archive). The
// program icon, which is not part of the skin, goes beside the archive as nimbrel_icon.png.
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/nimbrel_install/res/pack/images.h"

namespace {

constexpr const char* kLayouts[] = {"nimbrel_install_ui.xml", "nimbrel_install_sdk_ui.xml",
                                    "nimbrel_install_messagebox.xml",
                                    "nimbrel_install_feedback_box.xml"};
constexpr time_t kStamp = 1704067200;  // 2024-01-01
constexpr char kIconFile[] = "nimbrel_icon.png";
constexpr int kIconSize = 64;

bool Add(zip_t* archive, const std::string& name, const std::string& data) {
  zip_source_t* src = zip_source_buffer(archive, data.data(), data.size(), 0);
  zip_int64_t index = src ? zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
  if (index < 0) {
    zip_source_free(src);
    return false;
  }
  zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kStamp, 0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LAYOUT_DIR OUT.zip [PNG_DIR]\n", argv[0]);
    return 2;
  }
  std::filesystem::path layouts = argv[1];
  std::vector<std::pair<std::string, std::string>> files;  // kept alive until zip_close
  for (const char* name : kLayouts) {
    std::ifstream in(layouts / name, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "missing layout %s\n", name);
      return 1;
    }
    std::ostringstream data;
    data << in.rdbuf();
    files.emplace_back(name, data.str());
  }
  for (skin::Picture& p : skin::DrawAllPictures())
    files.emplace_back(p.name, std::move(p.png));
  if (argc > 3) {
    std::filesystem::path dir = argv[3];
    std::filesystem::create_directories(dir / "img");
    for (auto& [name, data] : files)
      std::ofstream(dir / name, std::ios::binary) << data;
  }
  std::string tmp = std::string(argv[2]) + ".tmp";
  std::filesystem::remove(tmp);
  int error = 0;
  zip_t* archive = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    std::fprintf(stderr, "cannot create %s\n", tmp.c_str());
    return 1;
  }
  for (auto& [name, data] : files) {
    if (!Add(archive, name, data)) {
      std::fprintf(stderr, "cannot add %s\n", name.c_str());
      zip_discard(archive);
      return 1;
    }
  }
  if (zip_close(archive) != 0) {
    std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
    return 1;
  }
  std::filesystem::rename(tmp, argv[2]);
  std::filesystem::path icon = std::filesystem::path(argv[2]).parent_path() / kIconFile;
  std::ofstream out(icon, std::ios::binary);
  out << skin::DrawProductIcon(kIconSize);
  if (!out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", icon.c_str());
    return 1;
  }
  return 0;
}

// Fontconfig keeps its caches until exit; sanitizer builds of this build step must not fail on
// them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

// Pango's font loading runs on a GLib worker thread inside uninstrumented libraries.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\nrace:libglib-2.0.so\ncalled_from_lib:libfontconfig.so\n";
}
