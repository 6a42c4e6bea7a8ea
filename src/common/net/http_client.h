#pragma once
// Blocking HTTP operations on libcurl's easy interface. URLs and bodies are UTF-8 byte strings;
// file paths are Windows paths. Every operation ends with a "cgi_monitor" event (cgi_monitor.h),
// except a download whose target file cannot be created.
#include <string>
#include <vector>

#include "src/common/net/http_response.h"
#include "src/common/net/net_limits.h"

namespace net {

// Every operation is bounded in time (net_limits.h); POST answers above kMaxAnswerBytes fail with
// CURLE_FILESIZE_EXCEEDED and an empty body. Only http and https are spoken.

// POST with the default header list: an empty "Content-Type" (so none is sent), the body's
// "Content-Length" and "Vov-Access-Businessid: pc_plv".
HttpResponse HttpPost(const std::string& url, const std::string& body);

// POST with the caller's header lines ("Name: value"); body and header are collected.
HttpResponse HttpPostWithHeaders(const std::string& url,
                                 const std::vector<std::string>& headers,
                                 const std::string& body);

// GET written into the file (created or truncated). A file that cannot be created gives
// error_code = errno and no request. A failed transfer leaves the partial file in place. An answer
// above limits.max_bytes fails with CURLE_FILESIZE_EXCEEDED; a scheme the limits refuse fails
// with CURLE_UNSUPPORTED_PROTOCOL.
HttpResponse HttpDownload(const std::string& url,
                          const std::wstring& file_path,
                          const DownloadLimits& limits = {});

// Multipart POST of the file: "cache-control:" = "no-cache", "content-type:" =
// "multipart/form-data", and a "file" part named "data" holding the file bytes (empty when the
// file cannot be read), streamed from the file. Only over https. The response body is not
// collected.
HttpResponse HttpUploadFile(const std::string& url, const std::wstring& file_path);

}  // namespace net
