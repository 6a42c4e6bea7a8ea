// nimbrel-tailor: appends (or replaces) and shows the install-configuration block of an installer,
// and signs an installer for self-update.
//   nimbrel-tailor embed --config CFG.json --in INSTALLER --out TAILORED
//   nimbrel-tailor show FILE
//   nimbrel-tailor sign --key PUBLISHER.pem [--out SIGNED] INSTALLER
// The signature sits in front of the configuration block. Signing an untailored installer covers
// the image only, so it can be tailored (and re-tailored) without signing it again; such a
// configuration is not the publisher's, and a self-updating predecessor drops it. Signing a
// tailored installer covers its configuration too; tailoring it again then breaks the signature.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "src/common/base/code_signature.h"
#include "src/nimbrel_install/src/global_config/install_block.h"
#include "src/nimbrel_install/src/global_config/install_config_reader.h"
#include "src/platform/scoped_fd.h"

namespace {

namespace fs = std::filesystem;

int Usage() {
  std::cerr << "usage: nimbrel-tailor embed --config CFG.json --in INSTALLER --out TAILORED\n"
               "       nimbrel-tailor show FILE\n"
               "       nimbrel-tailor sign --key PUBLISHER.pem [--out SIGNED] INSTALLER\n";
  return 2;
}

// Installers of debug builds pass 64 MiB: files are read whatever their size.
constexpr size_t kAnySize = std::numeric_limits<size_t>::max();

// Writes `content` to `output` through a temporary file, with the mode of `input`.
int WriteLike(const fs::path& input, const fs::path& output, const std::string& content) {
  fs::path tmp = output;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) {
      std::cerr << "cannot write " << tmp << "\n";
      return 1;
    }
  }
  struct stat st {};
  if (stat(input.c_str(), &st) == 0)
    chmod(tmp.c_str(), st.st_mode & 07777);
  std::error_code ec;
  fs::rename(tmp, output, ec);
  if (ec) {
    std::cerr << "cannot write " << output << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}

int Embed(const fs::path& config, const fs::path& input, const fs::path& output) {
  std::string json;
  if (std::optional<std::string> text = platform::ReadFileToString(config, kAnySize)) {
    json = std::move(*text);
  } else {
    std::cerr << "cannot read " << config << "\n";
    return 1;
  }
  while (!json.empty() && std::isspace(static_cast<unsigned char>(json.back())))
    json.pop_back();
  if (json.find('\0') != std::string::npos || !nlohmann::json::accept(json)) {
    std::cerr << "configuration is not valid JSON: " << config << "\n";
    return 1;
  }
  std::string image;
  if (std::optional<std::string> bytes = platform::ReadFileToString(input, kAnySize)) {
    image = std::move(*bytes);
  } else {
    std::cerr << "cannot read " << input << "\n";
    return 1;
  }
  // A block already there is replaced, never stacked.
  std::string old_json;
  uint64_t old_size = 0;
  if (nimbrel::ReadInstallBlock(input, &old_json, &old_size) == nimbrel::BlockReadResult::kOk) {
    image.resize(image.size() - old_size);
  }
  return WriteLike(input, output, image + nimbrel::BuildInstallBlock(json));
}

// image [old signature] [config block] -> image signature [config block]
int Sign(const fs::path& key_file, const fs::path& input, const fs::path& output) {
  const std::optional<std::string> key = platform::ReadFileToString(key_file, kAnySize);
  if (!key) {
    std::cerr << "cannot read " << key_file << "\n";
    return 1;
  }
  const std::optional<std::string> file = platform::ReadFileToString(input, kAnySize);
  if (!file) {
    std::cerr << "cannot read " << input << "\n";
    return 1;
  }
  const std::string& bytes = *file;
  std::string json;
  uint64_t config_size = 0;
  if (nimbrel::ReadInstallBlock(input, &json, &config_size) != nimbrel::BlockReadResult::kOk) {
    config_size = 0;
  }
  const std::string config = bytes.substr(bytes.size() - config_size);
  std::string image = bytes.substr(0, bytes.size() - config_size);
  // Signing again replaces the old signature instead of signing over it.
  if (std::optional<size_t> signed_size = base::FindCodeSignatureBlock(image)) {
    image.resize(*signed_size);
  }
  std::string error;
  // A configuration already in place is signed with the image: a successor's block is obeyed
  // only when the publisher vouched for it.
  std::optional<std::string> block = base::BuildCodeSignatureBlock(image, *key, &error, config);
  if (!block) {
    std::cerr << "cannot sign with " << key_file << ": " << error << "\n";
    return 1;
  }
  return WriteLike(input, output, image + *block + config);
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
  if (argc < 2)
    return Usage();
  std::string verb = argv[1];
  if (verb == "show")
    return argc == 3 ? Show(argv[2]) : Usage();
  if (verb != "embed" && verb != "sign")
    return Usage();
  fs::path config, input, output, key;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](fs::path* out) {
      if (i + 1 >= argc)
        return false;
      *out = argv[++i];
      return true;
    };
    bool ok = (verb == "embed" && a == "--config" && value(&config)) ||
              (verb == "embed" && a == "--in" && value(&input)) ||
              (verb == "sign" && a == "--key" && value(&key)) || (a == "--out" && value(&output));
    if (!ok && verb == "sign" && input.empty() && !a.starts_with("--")) {
      input = a;
      ok = true;
    }
    if (!ok)
      return Usage();
  }
  if (verb == "sign") {
    if (key.empty() || input.empty())
      return Usage();
    return Sign(key, input, output.empty() ? input : output);
  }
  if (config.empty() || input.empty() || output.empty())
    return Usage();
  return Embed(config, input, output);
}
