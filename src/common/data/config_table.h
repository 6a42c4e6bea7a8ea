#pragma once
// Key/value tables shared with the product's other programs ("Configs.db", "OTable.db").
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/common/data/client_update_info.h"

namespace config_table {

struct ConfigRecord {
  std::string key;
  std::string value;
  bool encrypt = false;
  std::string json_data;
};

// Enciphered rows use the first 16 characters of the device identifier; the installer wires the
// reporting SDK's identifier here at boot.
void SetDeviceIdProvider(std::function<std::string()> provider);

class ConfigTable {
 public:
  // Opens (creating) the file; when that fails the object stays usable and does nothing.
  explicit ConfigTable(const std::wstring& windows_path);
  virtual ~ConfigTable();

  bool SetConfig(const ConfigRecord& record);
  std::optional<ConfigRecord> GetConfig(const std::string& key);
  void DeleteConfig(const std::string& key);
  bool is_open() const { return db_ != nullptr; }

 private:
  std::unique_ptr<SQLite::Database> db_;
};

// Path of a file in the product's user "db" folder.
std::wstring UserDbFile(const std::wstring& name);

}  // namespace config_table

namespace oem {

class OemTable : public config_table::ConfigTable {
 public:
  OemTable();
  std::optional<data::ClientUpdateInfo> GetClientUpdateInfo(uint64_t channel_id);
  bool SetClientUpdateInfo(uint64_t channel_id, const data::ClientUpdateInfo& info);
  void DeleteClientUpdateInfo(uint64_t channel_id);
  static std::string CacheKey(uint64_t channel_id);
};

}  // namespace oem
