#include "eme/eme.h"

namespace ombrix {

void *dx_table = nullptr;

}  // namespace ombrix
