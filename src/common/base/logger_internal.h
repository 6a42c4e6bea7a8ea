#pragma once
// The logger's pieces that differ between Linux and Windows.
#include <fstream>
#include <string>

namespace base::internal {

// libstdc++ keeps a file stream's descriptor in its filebuf, where a derived type may reach it.
struct FileBufDescriptor : std::filebuf {
  static int Of(std::filebuf* buf) { return (buf->*&FileBufDescriptor::_M_file).fd(); }
};

// The log file stays out of every program we start.
void KeepOutOfChildProcesses(std::ofstream& file);

// "[MM-DD hh:mm:ss.mmm] " in local time.
std::string LocalTimePrefix();

}  // namespace base::internal
