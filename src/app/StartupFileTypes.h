#pragma once

#include <string>

namespace rc {

// The monitored file types for the whole run, one ";"-separated text, fixed by the
// start-up sequence; changing the option takes effect at the next start.
const std::string &StartupFileTypes();
void SetStartupFileTypes(const std::string &types);

} // namespace rc
