#pragma once
// The Win32 error codes that the personality's calls return, in one place: the files that return
// them share the names (one program may include several of their headers).
#include <cstdint>

namespace platform {

inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorBadExeFormat = 193;
inline constexpr uint32_t kErrorDirectory = 267;
inline constexpr uint32_t kErrorNoAssociation = 1155;

}  // namespace platform
