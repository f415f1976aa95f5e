#include "jobs/FailureReason.h"

#include <array>

namespace rc::jobs {

namespace {

struct ReasonRow
{
    RunFailure kind;
    const char *download; // nullptr: the result's own detail, already short and telling
    const char *conversion; // nullptr: as for a download
};

// One row per kind. A download's "input" is its address; its tool is the RTMP tool or the
// converter that saves a stream. The stream engine words an incomplete stream ("stream
// incomplete (N of M pieces)") and a refused address itself.
constexpr std::array<ReasonRow, 20> kReasons = { {
    { RunFailure::None, "download failed", "conversion failed" },
    { RunFailure::HttpStatus, "HTTP error", nullptr },
    { RunFailure::HostNotFound, "host not found", nullptr },
    { RunFailure::ConnectionRefused, "connection refused", nullptr },
    { RunFailure::ConnectionLost, "connection lost", nullptr },
    { RunFailure::TimedOut, "timed out", nullptr },
    { RunFailure::TlsUntrusted, "certificate not trusted", nullptr },
    { RunFailure::DiskFull, "disk full", nullptr },
    { RunFailure::NameRefused, "file name refused", nullptr },
    { RunFailure::AccessDenied, "access denied", nullptr },
    { RunFailure::ChangedOnServer, "file changed on server", nullptr },
    { RunFailure::ToolMissing, "tool not found", "converter not found" },
    { RunFailure::ToolFailed, "tool did not start", "converter did not start" },
    { RunFailure::InputMissing, "bad address", "input not found" },
    { RunFailure::StreamNotFound, "stream not found", nullptr },
    { RunFailure::StreamIncomplete, nullptr, nullptr },
    { RunFailure::ProtectedByDrm, "protected by DRM", nullptr },
    { RunFailure::AddressRefused, nullptr, nullptr },
    { RunFailure::OutputInvalid, "output invalid", nullptr },
    { RunFailure::Other, "download failed", "conversion failed" },
} };

} // namespace

std::string ShortFailureReason(const RunResult &result, FailedWork work)
{
    if (result.failure == RunFailure::HttpStatus && result.httpStatus >= 100
        && result.httpStatus <= 999)
        return "HTTP " + std::to_string(result.httpStatus);
    for (const ReasonRow &row : kReasons) {
        if (row.kind != result.failure)
            continue;
        if (work == FailedWork::Conversion && row.conversion)
            return row.conversion;
        return row.download ? std::string(row.download) : result.detail;
    }
    return work == FailedWork::Conversion ? "conversion failed" : "download failed";
}

} // namespace rc::jobs
