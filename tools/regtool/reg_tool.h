#pragma once
// nimbrel-reg: reads and writes the personality's registry from the shell, like reg.exe.
//
//   query  KEY [/v NAME | /ve] [/s]
//   add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   delete KEY [/v NAME | /ve | /va] [/f]
//   hostpath WINDOWS_PATH   prints where the path lives on this machine (like winepath -u), so
//                           that scripts of the demo product can reach any drive letter
//
// KEY starts with HKLM, HKCU or HKCR (or their HKEY_ names). Without /f, add and delete ask on
// standard input before they overwrite or delete.
#include <iosfwd>
#include <string>
#include <vector>

namespace regtool {

// args excludes the program name; returns the process exit code (0 success, 1 failure).
int RunRegTool(const std::vector<std::string>& args,
               std::ostream& out,
               std::ostream& err,
               std::istream& in);

}  // namespace regtool
