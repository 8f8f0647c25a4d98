// Lets code in namespace quentra use the shared vocabulary (Task, Value, log, ...) unqualified.
#pragma once

namespace base {}

namespace quentra {
using namespace base;
}
