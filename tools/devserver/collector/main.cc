// event-collector --root DIR [--port P] [--bind ADDR] [--key KEY.pem]
// Serves until SIGINT or SIGTERM; prints the listening port as the first line of its output.
#include <signal.h>

#include <cstring>
#include <iostream>
#include <string>

#include "tools/devserver/collector/event_collector.h"

namespace {

// Exit status 2 marks a bad command line; a collector that fails to start exits with 1.
int Usage() {
  std::cerr << "usage: event-collector --root DIR [--port P] [--bind ADDR] [--key KEY.pem]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  devserver::CollectorOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    // Accepts both "--port=8080" and "--port 8080". The split is at the first '=', so a value may
    // itself contain '='.
    if (auto eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Usage();
    }
    if (arg == "--root") {
      options.root = value;
    } else if (arg == "--port") {
      options.port = static_cast<uint16_t>(std::stoi(value));
    } else if (arg == "--bind") {
      options.bind_address = value;
    } else if (arg == "--key") {
      options.private_key = value;
    } else {
      return Usage();
    }
  }
  if (options.root.empty())
    return Usage();

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // New threads inherit the signal mask. With both signals blocked here, neither can kill the
  // process through a collector thread; they stay pending until sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

  devserver::EventCollector collector(options);
  std::string error;
  if (!collector.Start(&error)) {
    std::cerr << "event-collector: " << error << "\n";
    return 1;
  }
  // endl flushes, so a parent process reading a pipe gets the port at once. With port 0 this line
  // tells it which port was chosen.
  std::cout << collector.port() << std::endl;
  int signal_number = 0;
  sigwait(&signals, &signal_number);
  collector.Stop();
  return 0;
}
