#include "src/platform/com.h"

namespace platform {

bool HasCom() {
  return false;
}

bool InitializeThreadCom() {
  return true;
}

void UninitializeThreadCom() {}

}  // namespace platform
