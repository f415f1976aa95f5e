#pragma once

// Reads what a console tool (ffmpeg, rtmpdump) wrote for the cause of its failure, so the
// run's typed end can name it. The tools word causes in fixed English texts (their own, or
// the system's error texts after a file or socket call). No Qt here.

#include "support/RunResult.h"

#include <string>
#include <string_view>

namespace rc {

struct ToolCause
{
    RunFailure kind = RunFailure::None;
    int httpStatus = 0; // kind HttpStatus: the server's status; 0 when the tool names none
    std::string line; // the line that named it

    bool Known() const { return kind != RunFailure::None; }
};

// The cause one line names ("Server returned 404 Not Found", "... Connection refused",
// "NetStream.Play.StreamNotFound", "No space left on device", ...); None when it names none.
ToolCause CauseOfToolLine(std::string_view line);

// Output in pieces of any length, lines ended by CR or LF: keeps the first line that names
// a cause, since later lines only tell what followed from it.
class ToolCauses
{
public:
    void Feed(std::string_view piece);
    // The first cause, including one on a line still being written.
    ToolCause First() const;

private:
    std::string m_line;
    ToolCause m_first;
};

} // namespace rc
