#pragma once
// The fallback family: run once by callers after the libcurl operation failed. Same result record
// and monitoring event as the primary family; error_code holds a system error number.
#include <functional>
#include <optional>
#include <string>

#include "src/common/net/http_response.h"
#include "src/common/net/win_http_request.h"

namespace net {

// GET with progress (percent, only when the response has a Content-Length); the timeouts replace
// the defaults when given. The body streams into "<file>.part", which replaces the file once the
// download succeeded with a non-empty body; an error answer or a broken transfer leaves the file
// as it was and no temporary file behind. A body above limits.max_bytes or a scheme the limits
// refuse fails (winerr::kFileTooLarge, winerr::kUnrecognizedScheme) the same way.
HttpResponse WinHttpDownload(const std::string& url,
                             const std::wstring& file_path,
                             std::function<void(double)> progress = nullptr,
                             std::optional<WinHttpTimeouts> timeouts = std::nullopt,
                             const DownloadLimits& limits = {});

// POST with "Content-Length", "Content-Type" (the given one; empty sends none) and
// "Vov-Access-Businessid: pc_plv"; body is the response decoded to UTF-8 text. An answer above
// kMaxAnswerBytes fails with winerr::kFileTooLarge.
HttpResponse WinHttpPost(const std::string& url,
                         const std::string& body,
                         const std::string& content_type);

}  // namespace net
