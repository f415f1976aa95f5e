/*
 * Builds the converter tool's argument list for remuxing a stream into MP4, a display form of it
 * with header values hidden, and scans the tool's output, piece by piece, for the last
 * component-tagged message as a failure cause.
 */
#include "download/StreamRemux.h"

#include "support/TextRules.h"

namespace rc {

std::vector<std::string> StreamRemuxArguments(const StreamRemuxRequest &request)
{
    std::vector<std::string> args = { "-hide_banner", "-nostdin", "-y" };
    if (!request.headers.userAgent.empty())
        args.insert(args.end(), { "-user_agent", request.headers.userAgent });
    std::string headerLines;
    if (!request.headers.referer.empty())
        headerLines += "Referer: " + request.headers.referer + "\r\n";
    if (!request.headers.cookie.empty())
        headerLines += "Cookie: " + request.headers.cookie + "\r\n";
    if (!headerLines.empty())
        args.insert(args.end(), { "-headers", headerLines });
    if (LowerAscii(request.url.substr(0, 8)) == "https://") {
        args.insert(args.end(), { "-tls_verify", "1" });
        if (!request.caFile.empty())
            args.insert(args.end(), { "-ca_file", request.caFile });
    }
    // The output's name ends in ".part", so the container is named, not guessed.
    args.insert(args.end(), { "-i", request.url, "-c", "copy", "-f", "mp4", request.outputFile });
    return args;
}

std::string StreamRemuxCommandText(
    const std::string &program, const std::vector<std::string> &arguments)
{
    std::string text = program;
    bool hideNext = false;
    for (const std::string &arg : arguments) {
        text += ' ';
        text += hideNext ? std::string("(hidden)") : arg;
        // The flag sets hideNext for the following argument, so ["-headers", "Cookie: a\r\n"]
        // displays as "-headers (hidden)".
        hideNext = arg == "-headers" || arg == "-user_agent";
    }
    return text;
}

void StreamToolMessages::Feed(std::string_view piece)
{
    // Longer lines are truncated, not split: further characters are dropped until the next line
    // end.
    constexpr std::size_t kLongestLineKept = 4096;
    for (const char c : piece) {
        // Both '\n' and '\r' end a line, so '\r'-rewritten status lines are judged one by one; a
        // trailing unterminated line waits for the next piece.
        if (c != '\n' && c != '\r') {
            if (m_line.size() < kLongestLineKept)
                m_line += c;
            continue;
        }
        const std::size_t close = m_line.find("] ");
        // "[tls @ 0x5] Peer failed" qualifies and yields "Peer failed"; "[info] x" lacks " @ "
        // before "] " and is skipped.
        if (!m_line.empty() && m_line.front() == '[' && close != std::string::npos
            && m_line.find(" @ ") < close) {
            const std::string message = TrimBlanks(std::string_view(m_line).substr(close + 2));
            // A blank message keeps the earlier cause.
            if (!message.empty())
                m_cause = message;
        }
        m_line.clear();
    }
}

} // namespace rc
