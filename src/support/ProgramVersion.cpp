/*
 * Joins the three version numbers with dots: 2, 0 and 11 give "2.0.11".
 */
#include "support/ProgramVersion.h"
#include "support/ProgramVersionNumbers.h"

namespace rc {
std::string ProgramVersionText()
{
    return std::to_string(RC_VERSION_MAJOR) + "." + std::to_string(RC_VERSION_MINOR) + "."
        + std::to_string(RC_VERSION_PATCH);
}
} // namespace rc
