// nimbrel-tailor: appends (or replaces) and shows the install-configuration block of an installer.
//   nimbrel-tailor embed --config CFG.json --in INSTALLER --out TAILORED
//   nimbrel-tailor show FILE
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "src/nimbrel_install/src/global_config/install_block.h"
#include "src/nimbrel_install/src/global_config/install_config_reader.h"

namespace {

namespace fs = std::filesystem;

int Usage() {
  std::cerr << "usage: nimbrel-tailor embed --config CFG.json --in INSTALLER --out TAILORED\n"
               "       nimbrel-tailor show FILE\n";
  return 2;
}

bool ReadWhole(const fs::path& p, std::string* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

int Embed(const fs::path& config, const fs::path& input, const fs::path& output) {
  std::string json;
  if (!ReadWhole(config, &json)) {
    std::cerr << "cannot read " << config << "\n";
    return 1;
  }
  while (!json.empty() && std::isspace(static_cast<unsigned char>(json.back()))) json.pop_back();
  if (json.find('\0') != std::string::npos || !nlohmann::json::accept(json)) {
    std::cerr << "configuration is not valid JSON: " << config << "\n";
    return 1;
  }
  std::string image;
  if (!ReadWhole(input, &image)) {
    std::cerr << "cannot read " << input << "\n";
    return 1;
  }
  // A block already there is replaced, never stacked.
  std::string old_json;
  uint64_t old_size = 0;
  if (nimbrel::ReadInstallBlock(input, &old_json, &old_size) == nimbrel::BlockReadResult::kOk) {
    image.resize(image.size() - old_size);
  }
  fs::path tmp = output;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << image << nimbrel::BuildInstallBlock(json);
    if (!out.flush()) {
      std::cerr << "cannot write " << tmp << "\n";
      return 1;
    }
  }
  struct stat st {};
  if (stat(input.c_str(), &st) == 0) chmod(tmp.c_str(), st.st_mode & 07777);
  std::error_code ec;
  fs::rename(tmp, output, ec);
  if (ec) {
    std::cerr << "cannot write " << output << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}

int Show(const fs::path& file) {
  std::string json;
  uint64_t size = 0;
  nimbrel::BlockReadResult r = nimbrel::ReadInstallBlock(file, &json, &size);
  if (r != nimbrel::BlockReadResult::kOk) {
    std::cerr << "no install configuration: " << nimbrel::BlockReadMessage(r) << "\n";
    return 1;
  }
  std::cout << json << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string verb = argv[1];
  if (verb == "show") return argc == 3 ? Show(argv[2]) : Usage();
  if (verb != "embed") return Usage();
  fs::path config, input, output;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](fs::path* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    bool ok = (a == "--config" && value(&config)) || (a == "--in" && value(&input)) ||
              (a == "--out" && value(&output));
    if (!ok) return Usage();
  }
  if (config.empty() || input.empty() || output.empty()) return Usage();
  return Embed(config, input, output);
}
