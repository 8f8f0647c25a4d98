// Lets code in namespace support use the shared vocabulary (Task, Value, log, ...) unqualified.
#pragma once

namespace base {}

namespace support {
using namespace base;
}
