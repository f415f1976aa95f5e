#pragma once

#include "convert/ConverterProgress.h"
#include "convert/ToolFailure.h"
#include "support/RunResult.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What one converter run reports, decided from the converter's output and its end. The
// converter object (AVC) only carries these events to its host.
namespace rc {

struct ConverterEvent
{
    enum class Kind { Converting, Complete, Cancelled, Error };
    Kind kind = Kind::Complete;
    std::int32_t duration = 0; // Converting: the input's duration, 0 while unknown
    std::int32_t progress = 0; // Converting: seconds converted so far
    std::string message; // Error: what went wrong
    RunFailure failure = RunFailure::None; // Error: its kind, for the run's typed end

    bool operator==(const ConverterEvent &) const = default;

    static ConverterEvent Of(Kind kind, std::int32_t duration = 0, std::int32_t progress = 0,
        std::string message = {}, RunFailure failure = RunFailure::None)
    {
        ConverterEvent e;
        e.kind = kind;
        e.duration = duration;
        e.progress = progress;
        e.message = std::move(message);
        e.failure = failure;
        return e;
    }
};

class ConverterRun
{
public:
    // One piece of the converter's output: a Converting per progress sample, or a
    // Cancelled in its place once a cancel has been asked for.
    std::vector<ConverterEvent> Feed(std::string_view piece);
    void Cancel() { m_cancelRequested = true; }
    bool CancelRequested() const { return m_cancelRequested; }
    // The output has ended. exitCode is the converter's exit code, or -1 when it did not
    // exit by itself; stopped tells that our stop ended it. A cancelled run and a run that
    // exited with 0 end with Complete; any other run failed and ends with Error, whose
    // message carries the converter's last diagnostic line and whose failure is the cause
    // the output named (a full disk, a refused name, ...), else Other.
    std::vector<ConverterEvent> End(int exitCode, bool stopped);

    std::int32_t DurationSeconds() const { return m_progress.DurationSeconds(); }

private:
    std::vector<ConverterEvent> samples(const std::vector<std::int32_t> &values) const;

    ConverterProgressParser m_progress;
    ConverterDiagnostics m_diagnostics;
    ToolCauses m_causes;
    bool m_cancelRequested = false;
};

} // namespace rc
