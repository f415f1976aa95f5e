/*
 * Finds the failure a tool's output names. CauseOfToolLine tests one line against fixed texts and,
 * failing those, against an HTTP status marker. ToolCauses splits streamed pieces into lines at CR
 * or LF and keeps the first line with a known cause. The unfinished last line is looked at only
 * when First is asked.
 */
#include "convert/ToolFailure.h"

#include "support/TextRules.h"

#include <array>
#include <utility>

namespace rc {
namespace {
// Characters past this length are dropped from the line, so a cause text beyond them is not seen.
constexpr std::size_t kLongestLineKept = 4096;

bool Has(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// "Server returned 404 Not Found" (ffmpeg's http protocol); "4XX"/"5XX" when it knows no
// more than the class.
bool HttpStatusIn(std::string_view line, int &status)
{
    constexpr std::string_view marker = "Server returned ";
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos)
        return false;
    // Takes the three characters after the marker. "404" gives 4*100 + 0*10 + 4 = 404; "4XX"
    // leaves status at 0 but still returns true.
    const std::string_view code = line.substr(at + marker.size(), 3);
    status = 0;
    if (code.size() == 3 && code[0] >= '1' && code[0] <= '9' && code[1] >= '0' && code[1] <= '9'
        && code[2] >= '0' && code[2] <= '9')
        status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    return true;
}
} // namespace

ToolCause CauseOfToolLine(std::string_view line)
{
    // The system's words first: they name the fault itself, whoever reports it.
    static constexpr std::array<std::pair<std::string_view, RunFailure>, 17> kTexts = { {
        { "No space left on device", RunFailure::DiskFull },
        { "Disk quota exceeded", RunFailure::DiskFull },
        { "File name too long", RunFailure::NameRefused },
        { "Permission denied", RunFailure::AccessDenied },
        { "Read-only file system", RunFailure::AccessDenied },
        { "StreamNotFound", RunFailure::StreamNotFound },
        { "Stream not found", RunFailure::StreamNotFound },
        { "Connection refused", RunFailure::ConnectionRefused },
        { "Failed to resolve hostname", RunFailure::HostNotFound },
        { "Name or service not known", RunFailure::HostNotFound },
        { "No address associated with hostname", RunFailure::HostNotFound },
        { "Problem accessing the DNS", RunFailure::HostNotFound },
        { "timed out", RunFailure::TimedOut },
        { "certificate", RunFailure::TlsUntrusted },
        { "Certificate", RunFailure::TlsUntrusted },
        { "Connection reset by peer", RunFailure::ConnectionLost },
        { "failed to read RTMP packet", RunFailure::ConnectionLost },
    } };
    ToolCause cause;
    // The first text in table order wins. A line with both "Permission denied" and "timed out"
    // gives AccessDenied. Matching is case-sensitive, which is why both spellings of certificate
    // are listed.
    for (const auto &[text, kind] : kTexts) {
        if (Has(line, text)) {
            cause.kind = kind;
            break;
        }
    }
    int status = 0;
    // The HTTP marker is tried only when no system text matched.
    if (!cause.Known() && HttpStatusIn(line, status)) {
        cause.kind = RunFailure::HttpStatus;
        cause.httpStatus = status;
    }
    // Only a known cause keeps its line, trimmed of blanks.
    if (cause.Known())
        cause.line = TrimBlanks(line);
    return cause;
}

void ToolCauses::Feed(std::string_view piece)
{
    for (const char c : piece) {
        if (c != '\n' && c != '\r') {
            if (m_line.size() < kLongestLineKept)
                m_line += c;
            continue;
        }
        // A CR LF pair ends one line and then an empty one, which is skipped. Once a cause is
        // known, later lines are not examined.
        if (!m_first.Known() && !m_line.empty())
            m_first = CauseOfToolLine(m_line);
        m_line.clear();
    }
}

ToolCause ToolCauses::First() const
{
    // The pending line counts only when no finished line named a cause; it may itself give None.
    return m_first.Known() ? m_first : CauseOfToolLine(m_line);
}

} // namespace rc
