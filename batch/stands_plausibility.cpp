// (being written)
#include "stands_kernel.h"
