// Placeholder until the host interface lands.
#include "host/exports.h"
