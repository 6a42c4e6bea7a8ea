/*
 * Runs RunRegTool on the command line with the standard streams.
 */
#include <iostream>

#include "tools/regtool/reg_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return regtool::RunRegTool(args, std::cout, std::cerr, std::cin);
}
