// The handlers of the Model 100's store requests: send the directory listing
// or a stored file, store a received file, kill a file or a whole
// sub-directory, tell a file's size, and select (or create) a sub-directory.
//
// Each handler works in the selected directory, stops at its first failure and
// reports it once with report_error (which also sends the 'E' packet); its
// callers report nothing more. The empty 'Y' answers after kill and select are
// the dispatcher's. No handler keeps a file open when it returns.
//
// The handlers that change the store (save, kill, sub-directory kill, the
// select of a new name) hold the store's lock from their first read of a directory to their last
// write, so that another server on the same store cannot change it in
// between; a lock that cannot be taken is a DIRECTORY_READ_ERROR, and so is
// a damaged directory file (Directory::damaged) that a change would write
// or whose slots it would take: such a request writes nothing. Listing,
// loading, sizes and selecting a stored sub-directory read a damaged
// directory as it is.
#pragma once

#include <cstdint>

#include "core/error_report.h"
#include "link/packet.h"
#include "platform/current_request.h"
#include "platform/file_buffer.h"
#include "store/store.h"

namespace crate {

class Files;

// What the handlers work on: the server's records, by reference, as
// Server::handlers() gathers them for one call.
struct HandlerContext {
  Files& files;
  Store& store;
  FileBuffer& buffer;
  CurrentRequest& request;
  PacketBuffer& packet_data;  // the request's data
  std::int16_t& listing_requested;
  PacketLink& link;
  ErrorReport report;
};

// The error report of a store_file that failed: what save_received_file
// reports, and what the host-side store tool shows for it.
int store_error_code(StoreOutcome outcome);
// The error report of a read_data_file that failed.
int load_error_code(LoadOutcome outcome);

// Fills the FileBuffer with what send_file is to send: the listing of the
// selected directory (listing_requested is 1, file_name "DIRY++.DO") or the
// stored file named by file_name. 0, or -1 after an error report. A stored
// file whose length word exceeds the FileBuffer is a FILE_READ_ERROR and
// nothing of it is read.
[[nodiscard]] int load_request_file(const HandlerContext& context);

// Stores the FileBuffer under file_name in the selected directory, reusing the
// slot of a stored file of that name. 0, or -1 after an error report; a new
// entry made before a failing data file write stays in the directory, and the
// old data file (if any) stays whole.
[[nodiscard]] int save_received_file(const HandlerContext& context);

// Kills the file named in the request data (after the 'E'); in the main
// directory a name with ".S" is a sub-directory and goes to
// kill_subdirectory. The entry leaves the directory file before the data file
// is deleted.
void kill_file(const HandlerContext& context);

// Kills the sub-directory named by file_name: its data files, its directory
// file, then its entry in the main directory. Leaves the main directory
// selected on every path.
void kill_subdirectory(const HandlerContext& context);

// Answers a size request (name after the 'S') with a 'Y' packet of the given
// sequence number carrying the 4-character size field of the file's length
// word.
void send_file_size(const HandlerContext& context, int sequence);

// Selects the sub-directory named in the request data (after the 'T'),
// making its entry in the main directory when it is new; a blank or empty
// name returns to the main directory. After a failure the main directory is
// selected and directory_name is blank.
void select_subdirectory(const HandlerContext& context);

}  // namespace crate
