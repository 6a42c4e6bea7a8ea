#pragma once
// One scenario of the Windows build under Wine: a fresh Wine prefix (the machine), a devserver on
// this host with the demo product packed from the Windows programs, and the Windows installer,
// tailored by the Linux tool. Everything the Windows side writes stays in the scenario's folder:
// the prefix, and a home folder of its own for what Wine mirrors into the desktop.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {

class WineInstallScenario : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The Windows build's folder: $NIMBREL_WIN_BUILD, else build-win beside the sources.
  static std::filesystem::path WinBuild();

  // Starts a Windows program of the prefix (a Windows or Z: path) with extra "NAME=value"s.
  pid_t StartWine(const std::vector<std::string>& argv,
                  const std::string& out_name,
                  const std::vector<std::string>& extra_env = {});
  // The tailored installer, silent, with extra arguments; waits for it.
  RunResult RunInstaller(const std::vector<std::string>& args);
  pid_t StartInstaller(const std::vector<std::string>& args);
  // Runs a Windows program to its end and returns its exit code and output.
  RunResult RunWine(const std::vector<std::string>& argv);
  // Waits until no Windows program of the prefix runs any more.
  void WaitForPrefixIdle();

  // A Windows path (C:\..., or Z:\ for this host) as a host path.
  std::filesystem::path Host(const std::string& windows_path) const;
  // Z:\ path of a host path.
  static std::string ZPath(const std::filesystem::path& host);
  // REG_SZ data through Wine's reg.exe ("" value name: the key's default); nullopt when absent.
  std::optional<std::string> RegQuery(const std::string& key, const std::string& name);
  // What Wine's shell reads from a .lnk (IShellLinkW): "target|arguments|working folder".
  std::optional<std::string> ResolveLink(const std::string& windows_path);

  std::string Log() const;
  std::filesystem::path LogPath() const;
  std::string StoreUrls() const;
  std::vector<nlohmann::json> Events() const;
  std::vector<nlohmann::json> Requests() const;
  int CountRequests(const std::string& path_prefix, const std::string& method = "") const;
  void WriteScenario(const nlohmann::json& rules);
  nlohmann::json ComponentList() const;
  // A copy of a packed component's files, and that copy packed again in its place.
  std::filesystem::path StageComponent(const std::string& name) const;
  void RepackComponent(const std::string& name, const std::filesystem::path& dir);

  std::filesystem::path work_;
  std::filesystem::path wine_prefix_;
  std::filesystem::path home_;
  std::filesystem::path server_;
  std::filesystem::path installer_;
  std::filesystem::path store_log_;
  std::string user_;
  pid_t devserver_ = -1;
};

}  // namespace e2e
