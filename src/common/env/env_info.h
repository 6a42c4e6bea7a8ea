#pragma once
// The machine facts sent as "env_info" with every request in which a server decides something
// for this machine.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace env {

struct EnvInfo {
  int32_t client_type = -1;
  int32_t oem_type = 0;
  int32_t cpu_core_number = 0;
  int32_t physical_memory = 0;
  int32_t is_auto_pre_download = 0;
  int32_t is_open_market = 0;
  int32_t vt_state = -2;  // -2: not collected yet; never sent
  int32_t hyperv_state = -2;
  std::string nbox_version;
  std::string nimbrel_version;
  std::string architecture;
  std::string cpu_vendor;
  std::string cpu_model;
  std::string graphics_model;
  std::string graphics_vendor;
  std::string guid;
  std::string image_version;
  std::string locale;
  std::string login_openid;
  std::string login_type;
  std::string main_version;
  std::string media_channel;
  std::string zorvid;
  std::string region;
  std::string system_version;
  uint64_t max_disk_size = 0;
  uint64_t plv_install_time = 0;
  uint64_t plv_open_time = 0;
};

// A new record: the one-time probes run once per process (the first call waits for the graphics
// fetch); the per-call fields are read again every time. Any thread.
EnvInfo CollectEnvInfo();

// The 28 keys, named as the fields.
nlohmann::json EnvInfoToJson(const EnvInfo& info);

// Tests: the next CollectEnvInfo runs the one-time probes again.
void ResetEnvInfoForTesting();

}  // namespace env
