// The component list answer of the API server; a list read back from its own JSON is the same.
#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "src/common/data/client_update_info.h"

FUZZ_TARGET(component_list) {
  data::ClientUpdateInfo info;
  std::string error;
  if (!data::ParseClientUpdateInfo(std::string(fuzz::AsText(data, size)), &info, &error))
    return 0;
  data::ClientUpdateInfo again;
  if (!data::ParseClientUpdateInfo(data::ClientUpdateInfoToJson(info), &again, &error) ||
      !(again == info)) {
    std::abort();
  }
  return 0;
}
