/*
 * Turns the converter's output into events for one run. Each piece goes to three readers: the
 * progress parser, the last-diagnostic keeper and the cause finder. Progress samples become
 * Converting events, or Cancelled ones once Cancel has been called. End flushes the parser's
 * carried text first, then picks Complete or Error from the cancel flag, the stop flag and the
 * exit code.
 */
#include "convert/ConverterRun.h"

namespace rc {

namespace {

// Strips blanks and tabs at both ends: "  bad input \t" gives "bad input". An all-blank line gives
// empty, so End adds no ": " part.
std::string Trimmed(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

} // namespace

std::vector<ConverterEvent> ConverterRun::samples(const std::vector<std::int32_t> &values) const
{
    std::vector<ConverterEvent> out;
    for (std::int32_t v : values) {
        // The flag is read per sample, so after Cancel each sample still yields one event, a
        // Cancelled in its place.
        if (m_cancelRequested)
            out.push_back(ConverterEvent::Of(ConverterEvent::Kind::Cancelled));
        else
            out.push_back(ConverterEvent::Of(
                ConverterEvent::Kind::Converting, m_progress.DurationSeconds(), v));
    }
    return out;
}

std::vector<ConverterEvent> ConverterRun::Feed(std::string_view piece)
{
    m_diagnostics.Feed(piece);
    m_causes.Feed(piece);
    return samples(m_progress.Feed(piece));
}

std::vector<ConverterEvent> ConverterRun::End(int exitCode, bool stopped)
{
    // Samples freed by Finish come before the closing event, so the last progress is reported
    // first.
    std::vector<ConverterEvent> out = samples(m_progress.Finish());
    // A cancel or our own stop ends with Complete even when the exit code is not 0.
    if (m_cancelRequested || stopped || exitCode == 0) {
        out.push_back(ConverterEvent::Of(ConverterEvent::Kind::Complete));
        return out;
    }
    // A negative code, such as -1 for a converter that did not exit by itself, gets the "ended
    // abnormally" wording.
    std::string message = exitCode > 0
        ? "Conversion failed (exit code " + std::to_string(exitCode) + ")"
        : std::string("Conversion failed (the converter ended abnormally)");
    const std::string last = Trimmed(m_diagnostics.LastLine());
    if (!last.empty())
        message += ": " + last;
    const ToolCause cause = m_causes.First();
    out.push_back(ConverterEvent::Of(ConverterEvent::Kind::Error, 0, 0, message,
        cause.Known() ? cause.kind : RunFailure::Other));
    return out;
}

} // namespace rc
