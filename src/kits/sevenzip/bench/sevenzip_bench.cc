// sevenzip_bench ARCHIVE OUT_DIR [PLUGIN]: extracts ARCHIVE into OUT_DIR through the plugin and
// prints the wall time in seconds.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "src/kits/sevenzip/bit7z_library.h"
#include "src/kits/sevenzip/bit_file_extractor.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE OUT_DIR [PLUGIN]\n", argv[0]);
    return 2;
  }
  try {
    sevenzip::Bit7zLibrary library(argc > 3 ? argv[3] : SEVENZIP_PLUGIN_PATH);
    sevenzip::BitFileExtractor extractor(library, sevenzip::BitFormat::SevenZip);
    auto start = std::chrono::steady_clock::now();
    extractor.extract(argv[1], argv[2]);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
  } catch (const sevenzip::BitException& e) {
    std::fprintf(stderr, "extraction failed (%d): %s\n", e.code(), e.what());
    return 1;
  }
  return 0;
}
