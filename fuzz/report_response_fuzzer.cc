// What the reporting client reads from the collector: the answer frame and the field codec.
#include "fuzz/fuzz_target.h"
#include "pharox_sdk/src/report/report_package.h"
#include "pharox_sdk/src/report/struct_codec.h"

FUZZ_TARGET(report_response) {
  const std::string_view frame = fuzz::AsText(data, size);
  (void)pharox::DecodeResponseResult(frame, "0123456789abcdef");
  if (std::optional<std::string_view> package = pharox::UnwrapFrame(frame))
    (void)pharox::DecodeFields(*package);
  (void)pharox::DecodeFields(frame);
  return 0;
}
