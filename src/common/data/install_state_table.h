#pragma once
// The last known install state of each app package ("install_states.db").
#include <SQLiteCpp/Database.h>

#include <memory>
#include <optional>
#include <string>

namespace data {

class InstallStateTable {
 public:
  InstallStateTable();  // opens the file in the user "db" folder
  bool SaveInstallState(const std::string& package_name, const std::string& record_json);
  std::optional<std::string> GetInstallState(const std::string& package_name);

 private:
  std::unique_ptr<SQLite::Database> db_;
};

}  // namespace data
