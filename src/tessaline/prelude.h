// Lets code in namespace tessaline use the shared vocabulary (Task, Value, log, ...) unqualified.
#pragma once

namespace base {}

namespace tessaline {
using namespace base;
}
