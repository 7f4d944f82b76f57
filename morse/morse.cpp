#include "morse/morse.h"
