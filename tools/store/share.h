// Where crate-store finds the sample CTRL.MDM and IBMPC.D for init: the
// share/crate directory beside the program's bin/ when it is installed,
// then the program's own directory (the build directory, where they are
// made).
#pragma once

#include <filesystem>
#include <vector>

namespace crate::store_tool {

std::vector<std::filesystem::path> share_directories();

}  // namespace crate::store_tool
