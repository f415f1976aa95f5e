#pragma once

#include <cstdint>
#include <string>

namespace rc {

// bytes / 1024 / 1024 with two decimals ("0.00" pattern: hundredths rounded half away from
// zero) followed by "MB": 1536000 -> "1.46MB".
std::string MegabytesText(std::int64_t bytes);

} // namespace rc
