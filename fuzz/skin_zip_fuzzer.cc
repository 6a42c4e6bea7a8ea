// The skin package: a ZIP archive whose every entry is listed and read.
#include "fuzz/fuzz_target.h"
#include "src/kits/dui/skin.h"

FUZZ_TARGET(skin_zip) {
  std::shared_ptr<dui::Skin> skin = dui::Skin::FromBytes(std::vector<uint8_t>(data, data + size));
  if (!skin)
    return 0;
  for (const std::string& entry : skin->List())
    (void)skin->Read(entry);
  return 0;
}
