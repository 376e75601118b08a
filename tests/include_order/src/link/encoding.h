// The shared records where link sits below them.
#include "core/file_buffer.h"
#include "store/current_request.h"
