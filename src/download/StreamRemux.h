#pragma once

#include "support/RequestHeaders.h"

#include <string>
#include <string_view>
#include <vector>

// The converter tool's command for saving an adaptive stream (HLS or DASH) as one MP4:
// the segments are copied as they are (a remux, no re-encoding) into the file given.
namespace rc {

struct StreamRemuxRequest
{
    std::string url;
    std::string outputFile; // the file the tool writes (the download's .part file)
    RequestHeaders headers;
    // PEM file of the certificates an https stream is verified against (the system's and
    // the extra ones); empty: the tool's own default trust.
    std::string caFile;
};

// The tool's arguments. The page's headers go as "-user_agent" and "-headers" (Referer,
// Cookie, one "Name: value\r\n" each); an https address always gets "-tls_verify 1",
// and "-ca_file" when one is given.
std::vector<std::string> StreamRemuxArguments(const StreamRemuxRequest &request);

// The same command as text for display: the program and its arguments joined by blanks,
// with the values of "-headers" and "-user_agent" left out (a cookie is a credential).
std::string StreamRemuxCommandText(
    const std::string &program, const std::vector<std::string> &arguments);

// Reads the tool's output for the cause of a failure: ffmpeg names it on a line of the
// component that met it ("[tls @ 0x5..] Peer certificate failed verification"), while its
// last line often only says "Input/output error". Output comes in pieces of any length.
class StreamToolMessages
{
public:
    void Feed(std::string_view piece);
    // The message of the last complete component line, without its "[name @ address] ".
    const std::string &Cause() const { return m_cause; }

private:
    std::string m_line;
    std::string m_cause;
};

} // namespace rc
