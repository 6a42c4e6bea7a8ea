#pragma once
// One scenario: a fresh prefix, a devserver with the packed demo product, and the real installer.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/platform/prefix.h"

namespace e2e {

struct RunResult {
  int exit_code = -1;
  std::string output;
};

class InstallScenario : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the tailored installer (silent) with extra arguments; waits for it.
  RunResult RunInstaller(const std::vector<std::string>& args);
  pid_t StartInstaller(const std::vector<std::string>& args);
  // The installer with its window front end (no --mode=2); output appended to out_name.
  pid_t StartWindowInstaller(const std::vector<std::string>& args,
                             const std::string& out_name = "installer.out");
  int WaitInstaller(pid_t pid);

  std::string Log() const;
  std::string StoreUrls() const;
  std::vector<nlohmann::json> Requests() const;  // requests.jsonl
  std::vector<nlohmann::json> Events() const;    // events.jsonl (what the collector decoded)
  int CountRequests(const std::string& path_prefix, const std::string& method = "") const;
  nlohmann::json ComponentList() const;
  void WriteComponentList(const nlohmann::json& list);
  void WriteScenario(const nlohmann::json& rules);
  // Repacks a component from a modified copy of its demo folder.
  void RepackComponent(const std::string& name, const std::filesystem::path& dir);
  // Puts size and MD5 of files/<name>.7z into the component list.
  void UpdateComponentEntry(const std::string& name);
  std::filesystem::path StageComponent(const std::string& name) const;

 public:
  std::wstring RegText(const std::wstring& key, const std::wstring& name) const;
  bool RegKeyExists(const std::wstring& key) const;

 protected:
  std::filesystem::path Host(const std::wstring& windows_path) const;
  std::filesystem::path LogPath() const;
  nlohmann::json Ports() const;

  platform::ScopedPrefixForTesting prefix_;
  std::filesystem::path work_;
  std::filesystem::path server_;
  std::filesystem::path installer_;
  pid_t devserver_ = -1;
};

std::string ReadFile(const std::filesystem::path& p);
// Puts size and MD5 of <server>/files/<name>.7z into the server's component list.
void UpdateComponentListEntry(const std::filesystem::path& server, const std::string& name);
// One JSON document per non-empty line (the devserver's requests.jsonl and events.jsonl).
std::vector<nlohmann::json> ReadJsonLines(const std::filesystem::path& p);
// Starts a program with stdout and stderr appended to out; extra_env entries are "NAME=value".
pid_t SpawnProcess(const std::vector<std::string>& argv,
                   const std::filesystem::path& out,
                   const std::vector<std::string>& extra_env = {});
// Waits for a file to hold the text; false after the timeout.
bool WaitForText(const std::filesystem::path& file, const std::string& text, int timeout_ms);
int WaitExit(pid_t pid);
// The exit code (128 + the signal when killed), or -1 when it still runs after the timeout.
int WaitExitWithin(pid_t pid, std::chrono::milliseconds timeout);
// An event that the devserver's collector decoded (its events.jsonl) with that code, card and
// element (an empty element or page: any), waiting up to 10 s for it.
bool WaitForEvent(const std::filesystem::path& server,
                  const std::string& code,
                  const std::string& card,
                  const std::string& element,
                  const std::string& page = "");
// Makes a staged component's Setup.exe mark its start and then take `seconds` before installing.
void SlowStoreSetup(const std::filesystem::path& stage,
                    const std::filesystem::path& marker,
                    int seconds);

}  // namespace e2e
