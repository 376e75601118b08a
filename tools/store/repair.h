// The repair of a store, the one operation that rewrites a damaged
// directory file. Nothing that holds data is ever dropped:
// - a damaged directory file is written again with every entry that can be
//   read from it (names cut short are left out; their data files follow);
// - a name listed without its data file (it holds nothing) is removed;
// - a name that no Model 100 or tool can ask for (entry_name_problem) gets
//   a LOSTnn name of its entry's type;
// - a sub-directory whose main entry is lost gets the entry LOSTnn.SD (a
//   file's entry that took its slot first moves, with its data file, to a
//   free slot);
// - a data file that no entry lists is listed as LOSTnn.DO in its slot,
//   or moved to a free slot when its own slot holds a sub-directory;
// - a data file cut short gets the length of the bytes that are there;
// - temporary files of writers that are gone are removed (they never were
//   a stored file).
// What cannot be mended (a full directory, a data file with bytes past its
// length or longer than a server loads) stays as it is and is listed.
#pragma once

#include <cstddef>
#include <ostream>

namespace crate {
class Drives;
class Store;
}  // namespace crate

namespace crate::store_tool {

// Repairs the store of the current directory through `store` (the caller
// holds the store lock), writing each thing done to out and each thing left
// to err. 0 when the store checks sound afterwards, -1 when it does not.
int repair_store(Store& store, Drives& drives, std::size_t largest_loadable, std::ostream& out, std::ostream& err);

}  // namespace crate::store_tool
