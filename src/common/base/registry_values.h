#pragma once
// The small registry functions every part of the product uses: open, read or write, close;
// 64-bit view; never throw.
#include <cstdint>
#include <string>
#include <string_view>

#include "src/platform/registry.h"

namespace base {

using platform::Hive;

// REG_SZ/REG_EXPAND_SZ (not expanded) with an even size ending in a zero character; "" for a
// zero-size value; the default for anything else.
std::wstring ReadRegText(Hive hive,
                         std::wstring_view subkey,
                         std::wstring_view name,
                         std::wstring_view default_value);
int64_t ReadRegQword(Hive hive,
                     std::wstring_view subkey,
                     std::wstring_view name,
                     int64_t default_value);
bool WriteRegText(Hive hive,
                  std::wstring_view subkey,
                  std::wstring_view name,
                  std::wstring_view text);
bool WriteRegQword(Hive hive, std::wstring_view subkey, std::wstring_view name, int64_t value);
// HKLM only.
bool RegQwordExists(std::wstring_view subkey, std::wstring_view name);
bool DeleteRegTree(Hive hive, std::wstring_view subkey);

}  // namespace base
