// An include in the angle form crosses the order as well.
#include <vector>
#include <core/edition.h>
