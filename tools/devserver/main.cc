// devserver --root DIR [--port P] [--http-port Q] [--collector-port C] [--host H]
// Serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/devserver/dev_server.h"

namespace {

// Exit code 2 marks a bad command line, as opposed to 1 for a failed start.
int Usage() {
  std::cerr << "usage: devserver --root DIR [--port P] [--http-port Q] [--collector-port C]"
               " [--host H]\n  ports 0 (default): any free port\n";
  return 2;
}

bool ParsePort(const char* text, int* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // Text left after the digits refuses "80x", and the range check refuses 65536. The output is
  // untouched on failure, and 0 is allowed because it asks for a free port.
  if (!end || *end || v < 0 || v > 65535)
    return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  devserver::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Each option takes a value, so a last argument standing alone is an error, whatever its name.
    if (i + 1 >= argc)
      return Usage();
    const char* value = argv[++i];
    if (arg == "--root") {
      options.root = value;
    } else if (arg == "--host") {
      options.host = value;
    } else if (arg == "--port") {
      if (!ParsePort(value, &options.https_port))
        return Usage();
    } else if (arg == "--http-port") {
      if (!ParsePort(value, &options.http_port))
        return Usage();
    } else if (arg == "--collector-port") {
      if (!ParsePort(value, &options.collector_port))
        return Usage();
    } else {
      return Usage();
    }
  }
  if (options.root.empty())
    return Usage();

  // Block the stop signals before any thread starts; the main thread waits for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads inherit this mask, so neither signal is delivered to a worker, and sigwait needs them
  // blocked.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that hangs up would otherwise kill the process on the next write; now the write fails
  // with an error.
  signal(SIGPIPE, SIG_IGN);

  devserver::DevServer server(options);
  std::string error;
  if (!server.Start(&error)) {
    std::cerr << "devserver: " << error << std::endl;
    return 1;
  }
  // Printed after Start, so port 0 shows up as the port really bound.
  std::cout << "https " << options.host << ":" << server.https_port() << "\n"
            << "http " << options.host << ":" << server.http_port() << "\n";
  if (server.collector_port())
    std::cout << "collector " << options.host << ":" << server.collector_port() << "\n";
  std::cout << "root " << std::filesystem::absolute(options.root).string() << std::endl;
  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.Stop();
  return 0;
}
