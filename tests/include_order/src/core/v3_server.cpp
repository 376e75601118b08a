// The V3.0 server in core, reaching up to the utility.
#include "utility/transfer_utility.h"
