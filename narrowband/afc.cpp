// The AFC's state that the chain shares while the AFC itself is not built.
#include "narrowband/afc.h"

namespace ombrix {

int afc_start_threshold = 0;
int afc_delay = 0;

}  // namespace ombrix
