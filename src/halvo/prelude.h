// Lets code in namespace halvo use the shared vocabulary (Task, Value, log, ...) unqualified.
#pragma once

namespace base {}

namespace halvo {
using namespace base;
}
