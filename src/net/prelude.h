// Lets code in namespace net use the shared vocabulary (Task, Value, log, ...) unqualified.
#pragma once

namespace base {}

namespace net {
using namespace base;
}
