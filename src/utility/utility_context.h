// What the File Transfer Utility works on: its profile, its screen, and the
// server's records and platform pieces that it borrows while it runs (the
// file buffer, the store with its directory and current request, the files
// and the drives). Nothing here is owned; the server outlives the utility.
#pragma once

#include "platform/file_buffer.h"
#include "store/store.h"
#include "utility/utility_profile.h"
#include "utility/utility_screen.h"

namespace crate {

class Drives;
class Files;
class ServerScreen;

struct UtilityContext {
  const UtilityProfile& profile;
  UtilityScreen& screen;
  FileBuffer& buffer;
  Store& store;  // store.request is the CurrentRequest
  Files& files;  // the DOS files the user names
  Drives& drives;
  ServerScreen& server_screen;  // the banner comes back on return to the server
};

}  // namespace crate
