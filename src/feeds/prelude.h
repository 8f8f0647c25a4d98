// Lets code in namespace feeds use the shared vocabulary (Task, Value, log, ...) unqualified.
#pragma once

namespace base {}

namespace feeds {
using namespace base;
}
