// Every test program starts with the tables filled through which the lower
// layers reach the ones above, as the program's start-up fills them.
#include "app/app.h"

namespace ombrix::test {
namespace {
const bool registered = (register_subsystems(), true);
}  // namespace
}  // namespace ombrix::test
