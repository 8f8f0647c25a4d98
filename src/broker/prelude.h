// Lets code in namespace broker use the shared vocabulary (Task, Value, log, ...) unqualified.
#pragma once

namespace base {}

namespace broker {
using namespace base;
}
