// The handlers in store, reaching up to the server and its error reports.
#include "core/error_report.h"
#include "core/server.h"
#include "link/encoding.h"
