// A process of some client type for the multi-process IPC tests.
//
//   ipc_test_peer receive --type=N --out=FILE --ready=FILE [--scope=global|local]
//                         [--handle=ID,ID...] [--respond=QUERY_ID:JSON]
//       Inits IPC as type N, appends every packet its handlers get to FILE (one JSON line each;
//       queries as {"query": id, "data": ...}), writes its pid to the ready file, and runs until
//       SIGTERM, then stops IPC (which merges the statistics into the registry).
//   ipc_test_peer send --from=N --to=N --msg=ID --data=JSON [--flags=0x0101] [--to-pid=N|none]
//                      [--self=0|1]
//       Sends one packet; exit code 0 when the transport took it.
//   ipc_test_peer raw --channel=NAME --scope=global|local --text=TEXT
//       Sends a text on a channel without any envelope.
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "src/common/ipc/ipc_context.h"
#include "src/common/ipc/ipc_names.h"
#include "src/common/ipc/testing/peer_stop.h"
#include "src/kits/ipc/channel.h"
#include "src/platform/process.h"

namespace {

std::map<std::string, std::string> ParseArgs(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0)
      continue;
    size_t eq = a.find('=');
    args[a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)] =
        eq == std::string::npos ? "" : a.substr(eq + 1);
  }
  return args;
}

std::mutex g_out_mutex;

void AppendLine(const std::string& path, const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
}

int Receive(std::map<std::string, std::string>& args) {
  ipc::testing::PrepareForStopRequest();  // before any thread starts

  ipc::IpcContext& context = ipc::IpcContext::Instance();
  const int type = std::stoi(args["type"]);
  if (args.count("scope")) {
    context.InitWithNamespaceForTesting(type, args["scope"] == "global");
  } else {
    context.Init(type);
  }
  const std::string out = args["out"];
  std::stringstream ids(args["handle"]);
  for (std::string id; std::getline(ids, id, ',');) {
    if (id.empty())
      continue;
    context.RegisterHandler(std::stoi(id), [out](const ipc::IpcPacket& p) {
      AppendLine(out, p.Serialize());
      return true;
    });
  }
  if (args.count("respond")) {
    const std::string spec = args["respond"];
    const int query_id = std::stoi(spec.substr(0, spec.find(':')));
    const ipc::Json reply = ipc::Json::parse(spec.substr(spec.find(':') + 1));
    context.RegisterResponder(query_id, [out, query_id, reply](const ipc::Json& data) {
      ipc::Json line = {{"query", query_id}, {"data", data}};
      AppendLine(out, line.dump());
      return reply;
    });
  }
  {
    const std::string ready = args["ready"];
    std::ofstream(ready + ".tmp") << platform::GetCurrentProcessId();
    std::rename((ready + ".tmp").c_str(), ready.c_str());
  }
  ipc::testing::WaitForStopRequest();
  context.Stop();
  return 0;
}

int Send(std::map<std::string, std::string>& args) {
  ipc::IpcPacket p =
      ipc::IpcPacket::Make(std::stoi(args["from"]), std::stoi(args["to"]), std::stoi(args["msg"]),
                           ipc::Json::parse(args["data"]), args["self"] == "1");
  if (args.count("to-pid")) {
    if (args["to-pid"] == "none") {
      p.to_process_id.reset();
    } else {
      p.to_process_id = std::stoll(args["to-pid"]);
    }
  }
  const uint16_t flags =
      args.count("flags") ? static_cast<uint16_t>(std::stoul(args["flags"], nullptr, 0)) : 0x0101;
  return ipc::IpcContext::Instance().Send(p, flags) ? 0 : 1;
}

int Raw(std::map<std::string, std::string>& args) {
  auto sender = ipckit::Channel::Connect(args["channel"], ipckit::Mode::kSender,
                                         ipc::ScopeOf(args["scope"] == "global"));
  return sender && sender->Send(args["text"]) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  std::map<std::string, std::string> args = ParseArgs(argc, argv);
  const std::string mode = argv[1];
  if (mode == "receive")
    return Receive(args);
  if (mode == "send")
    return Send(args);
  if (mode == "raw")
    return Raw(args);
  return 2;
}
