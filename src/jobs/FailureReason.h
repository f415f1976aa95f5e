#pragma once

// The short reason a failed row shows after "Error: ". No Qt here.

#include "support/RunResult.h"

#include <string>

namespace rc::jobs {

enum class FailedWork { Download, Conversion };

// The reason for a failed run's typed end, from its failure kind alone: "HTTP 404",
// "disk full", "connection lost", "stream not found", "file name refused", ...; where the
// kind names no more, "download failed" / "conversion failed".
std::string ShortFailureReason(const RunResult &result, FailedWork work = FailedWork::Download);

} // namespace rc::jobs
