#pragma once
// The installer's executable is also each helper process the platform starts from it (the
// clipboard's owner, which must outlive the installer; the graphics probe, which may crash).

namespace platform {

// Called first thing in main, before anything of the program starts: in a helper process it does
// the helper's work and ends the process; in any other process it returns at once.
void RunHelperProcessIfAsked(int argc, char** argv);

}  // namespace platform
