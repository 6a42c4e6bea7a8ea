// Helper program for the Windows channel tests, started as a real child process.
//
//   receive-and-die NAME   bind a local receiver of NAME, then end without closing anything
//                          (as a killed process does); exit 0 when it could bind
//   send NAME TEXT         send TEXT on the local channel NAME; exit 0 when a receiver took it
#include <windows.h>

#include <string>

#include "src/kits/ipc/channel.h"

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  const std::string mode = argv[1];
  if (mode == "receive-and-die") {
    auto receiver =
        ipckit::Channel::Connect(argv[2], ipckit::Mode::kReceiver, ipckit::Scope::kLocal);
    // No destructor runs: the handles close only because the process ends.
    TerminateProcess(GetCurrentProcess(), receiver ? 0 : 1);
  }
  if (mode == "send" && argc >= 4) {
    auto sender = ipckit::Channel::Connect(argv[2], ipckit::Mode::kSender, ipckit::Scope::kLocal);
    return sender && sender->Send(argv[3]) ? 0 : 1;
  }
  return 2;
}
