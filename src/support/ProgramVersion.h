#pragma once
#include <string>

namespace rc {
// The program's version as "major.minor.revision" (the CMake project version).
std::string ProgramVersionText();
} // namespace rc
