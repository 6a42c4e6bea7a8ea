#pragma once
// Archive formats the kit can read and write.
namespace sevenzip {

class BitInOutFormat {
 public:
  constexpr explicit BitInOutFormat(int id) : id_(id) {}
  constexpr int id() const { return id_; }
  constexpr bool operator==(const BitInOutFormat&) const = default;

 private:
  int id_;
};

namespace BitFormat {
inline constexpr BitInOutFormat SevenZip{1};  // SZ_FORMAT_7Z of the plugin
}  // namespace BitFormat

}  // namespace sevenzip
