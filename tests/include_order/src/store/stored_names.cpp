// The stored names reaching up to the utility for the offered name.
#include "utility/dos_to_store.h"
