// An include that keeps the order: core is above store.
#include "store/store.h"
