#pragma once

// Small text rules the manifest readers share: numbers read strictly (no overflow, no
// trailing garbage) and addresses resolved and checked in one step.

#include "streams/StreamPlan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rc::streams {

std::string_view TrimBlanks(std::string_view text);

// A decimal integer (optional leading "-" when allowed) filling all of text, or nullopt.
std::optional<std::int64_t> ReadInteger(std::string_view text, bool allowNegative = false);
// A finite decimal number filling all of text, or nullopt.
std::optional<double> ReadDecimal(std::string_view text);

// reference resolved against base; when the result is not http or https, error is set to
// SchemeRefused (naming the scheme, never the rest of the address) and "" returned.
std::string ResolveFetchable(std::string_view base, std::string_view reference, PlanError &error);

} // namespace rc::streams
