#include "src/nimbrel_install/src/wrapper/tiny_message_box.h"

#include <gtest/gtest.h>
