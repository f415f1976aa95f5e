/*
 * Holds the run's monitored file types in one function-local string that starts as the built-in
 * types until replaced.
 */
#include "app/StartupFileTypes.h"

#include "settings/Settings.h"

namespace rc {

namespace {
std::string &types()
{
    static std::string value = kBuiltInFileTypes;
    return value;
}
} // namespace

const std::string &StartupFileTypes()
{
    return types();
}
void SetStartupFileTypes(const std::string &value)
{
    types() = value;
}

} // namespace rc
