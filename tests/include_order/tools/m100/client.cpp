// m100 links link and store, not the server.
#include <sys/types.h>
#include "link/packet.h"
#include "core/server.h"
