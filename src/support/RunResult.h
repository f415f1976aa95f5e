#pragma once

// How one run ended (a download, a probe, an RTMP or stream fetch, a conversion): one value
// its owner acts on without reading message texts. The detail is the tool's or the
// system's own words, for the user only. No Qt here.

#include <string>
#include <utility>

namespace rc {

enum class RunOutcome { Completed, Cancelled, Failed };

enum class RunFailure {
    None,
    HttpStatus, // httpStatus holds the server's status
    HostNotFound,
    ConnectionRefused,
    ConnectionLost,
    TimedOut,
    TlsUntrusted,
    DiskFull,
    NameRefused,
    AccessDenied,
    ChangedOnServer,
    ToolMissing,
    ToolFailed,
    InputMissing,
    StreamNotFound,
    StreamIncomplete, // detail: "stream incomplete (N of M pieces)"
    ProtectedByDrm,
    AddressRefused, // an address of a scheme or host the program does not fetch
    OutputInvalid, // the run ended well, but its file failed the check (kept as .part)
    Other,
};

struct RunResult
{
    RunOutcome outcome = RunOutcome::Completed;
    RunFailure failure = RunFailure::None;
    int httpStatus = 0;
    std::string detail;

    static RunResult Completed() { return {}; }
    static RunResult Cancelled() { return { RunOutcome::Cancelled, RunFailure::None, 0, {} }; }
    static RunResult Failed(RunFailure kind, std::string detail, int httpStatus = 0)
    {
        return { RunOutcome::Failed, kind, httpStatus, std::move(detail) };
    }

    bool IsCompleted() const { return outcome == RunOutcome::Completed; }
    bool IsCancelled() const { return outcome == RunOutcome::Cancelled; }
    bool IsFailed() const { return outcome == RunOutcome::Failed; }
};

} // namespace rc
