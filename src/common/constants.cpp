// The constants are header-only; this unit keeps the core library non-empty
// and compiles every static_assert of the header once.
#include "common/constants.h"
