#include "src/platform/smbios.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// One structure: type, formatted length, handle, the given formatted bytes, then its strings.
std::vector<uint8_t> Structure(uint8_t type,
                               std::vector<uint8_t> formatted,
                               std::vector<std::string> strings) {
  std::vector<uint8_t> out = {type, static_cast<uint8_t>(4 + formatted.size()), 0x01, 0x00};
  out.insert(out.end(), formatted.begin(), formatted.end());
  for (const std::string& s : strings) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  if (strings.empty())
    out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<uint8_t> Table(const std::vector<std::vector<uint8_t>>& structures) {
  std::vector<uint8_t> body;
  for (const auto& s : structures)
    body.insert(body.end(), s.begin(), s.end());
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::vector<uint8_t> out = {0,
                              3,
                              4,
                              0,
                              static_cast<uint8_t>(n),
                              static_cast<uint8_t>(n >> 8),
                              static_cast<uint8_t>(n >> 16),
                              static_cast<uint8_t>(n >> 24)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(SmbiosTest, SystemAndBoardNames) {
  // BIOS first (its strings look like names and must not count), then system, board, end.
  std::vector<uint8_t> raw = Table({
      Structure(0, {1, 2, 0, 0}, {"Vendor BIOS", "1.0"}),
      Structure(1, {1, 2, 3}, {" ACME Inc. ", "Model 7  ", "v1"}),
      Structure(2, {2, 1}, {"B-450", "Board Maker"}),
      Structure(127, {}, {}),
      Structure(1, {1, 1}, {"after the end"}),
  });
  DmiInfo dmi = ParseRawSmbios(raw.data(), raw.size());
  EXPECT_EQ(dmi.sys_vendor, "ACME Inc.");
  EXPECT_EQ(dmi.product_name, "Model 7");
  EXPECT_EQ(dmi.board_vendor, "Board Maker");
  EXPECT_EQ(dmi.board_name, "B-450");
}

TEST(SmbiosTest, MissingStringsAndBrokenTables) {
  // String index 0 (none) and an index past the strings give empty names.
  std::vector<uint8_t> raw = Table({Structure(2, {0, 5}, {"only"}), Structure(1, {1, 0}, {})});
  DmiInfo dmi = ParseRawSmbios(raw.data(), raw.size());
  EXPECT_EQ(dmi.board_vendor, "");
  EXPECT_EQ(dmi.board_name, "");
  EXPECT_EQ(dmi.sys_vendor, "");

  std::vector<uint8_t> good = Table({Structure(2, {1, 2}, {"Maker", "Name"})});
  // Cut anywhere inside the structure: nothing is read past the end.
  for (size_t cut = 0; cut < good.size() - 1; ++cut) {
    DmiInfo part = ParseRawSmbios(good.data(), cut);
    EXPECT_EQ(part.board_name, "") << cut;
  }
  // A length field larger than the data is held to the data.
  good[4] = 0xFF;
  good[5] = 0xFF;
  EXPECT_EQ(ParseRawSmbios(good.data(), good.size()).board_vendor, "Maker");
  EXPECT_EQ(ParseRawSmbios(nullptr, 0).board_vendor, "");
}

}  // namespace
}  // namespace platform
