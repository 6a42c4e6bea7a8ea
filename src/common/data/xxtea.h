#pragma once
// XXTEA as the product's shared databases use it for enciphered JSON: little-endian words with
// the byte length appended as a last word, 6 + 52/n rounds, base64 on the outside.
#include <optional>
#include <string>
#include <string_view>

namespace data {

// The key is the first 16 bytes of `key_text`, zero-padded.
std::string XxteaEncryptToBase64(std::string_view plain, std::string_view key_text);
// nullopt when the text is not base64, too short, or its stored length does not fit.
std::optional<std::string> XxteaDecryptFromBase64(std::string_view base64,
                                                  std::string_view key_text);

}  // namespace data
