#pragma once
// Result record of every HTTP operation of both request families.
#include <cstdint>
#include <string>

namespace net {

struct HttpResponse {
  std::string body;    // response body (POST operations); empty for downloads and uploads
  std::string header;  // response header lines in arrival order
  int32_t http_code = 0;
  int32_t error_code = 0;  // libcurl code, system error (fallback family) or errno (file target)
};

// The convention every caller applies: a status above 399 or any error code is a failure.
inline bool IsFailure(const HttpResponse& r) {
  return r.http_code > 399 || r.error_code != 0;
}

}  // namespace net
