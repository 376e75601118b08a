// A V1.0 file that reaches the V3.0 server beside it.
#include "v3/v3_server.h"
