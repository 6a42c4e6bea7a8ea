// The store's app-state and install-control messages (the "data" of an envelope).
#include "fuzz/fuzz_target.h"
#include "src/common/base/json_reader.h"
#include "src/nimbrel_install/src/impl/install_interface.h"

FUZZ_TARGET(app_state) {
  std::optional<nlohmann::ordered_json> j = base::ParseOrderedJson(fuzz::AsText(data, size));
  if (!j)
    return 0;
  // These readers report a bad message as a JSON exception, which their callers log.
  try {
    (void)nimbrel::ParseAppStateMessage(*j);
  } catch (const nlohmann::json::exception&) {
  }
  try {
    (void)nimbrel::ParseInstallCtrl(*j);
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
