// Writes the delivered terminal definition IBMPC.D: ibmpc_d OUTPUT-FILE.
#include <cstdio>
#include <fstream>

#include "v1/ibmpc_definition.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ibmpc_d OUTPUT-FILE\n");
    return 2;
  }
  const crate::TerminalDefinition definition = crate::ibmpc_definition();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(definition.bytes.data()),
            static_cast<std::streamsize>(definition.bytes.size()));
  // Closing flushes the buffered bytes, so a write that fails only now still sets the stream's
  // fail state and is caught by the test below, as is a file that could not be opened.
  out.close();
  if (!out) {
    std::fprintf(stderr, "ibmpc_d: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
