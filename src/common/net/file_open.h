#pragma once
// A download's or an upload's file by its host path (wide on Windows).
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>

namespace net {

// Creates or truncates the file; with `exclusive`, fails when anything is at the path (a link
// included) instead. nullptr with errno set on failure.
FILE* OpenForWriting(const std::filesystem::path& path, bool exclusive);

// The mime part's data, read from the file while the request goes out; false when the file
// cannot be opened.
bool AttachFileData(curl_mimepart* part, const std::filesystem::path& path);

}  // namespace net
