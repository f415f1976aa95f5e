#include "jobs/FailureReason.h"

#include <cctype>
#include <string_view>
#include <utility>

namespace rc::jobs {

namespace {

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The status code after "status " in the HTTP transfer's "The server answered with status N".
std::string HttpStatusOf(const std::string &text)
{
    constexpr std::string_view marker = "answered with status ";
    const std::size_t at = text.find(marker);
    if (at == std::string::npos)
        return {};
    std::string digits;
    for (std::size_t i = at + marker.size(); i < text.size() && digits.size() < 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            break;
        digits += text[i];
    }
    return digits.size() == 3 ? digits : std::string();
}

// The converter tool words a refused request of a stream as "Server returned 403 Forbidden".
std::string HttpStatusOfToolText(const std::string &text)
{
    constexpr std::string_view marker = "Server returned ";
    const std::size_t at = text.find(marker);
    if (at == std::string::npos)
        return {};
    const std::string digits = text.substr(at + marker.size(), 3);
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return {};
    }
    return digits.size() == 3 ? digits : std::string();
}

// The network layer words a refused request as "... - server replied: <reason phrase>"
// without the code; the standard phrases give it back.
std::string HttpStatusOfReplyPhrase(const std::string &text)
{
    constexpr std::string_view marker = "server replied: ";
    const std::size_t at = text.rfind(marker);
    if (at == std::string::npos)
        return {};
    const std::string_view phrase = std::string_view(text).substr(at + marker.size());
    static constexpr std::pair<std::string_view, std::string_view> kPhrases[] = {
        { "Bad Request", "400" },
        { "Unauthorized", "401" },
        { "Forbidden", "403" },
        { "Not Found", "404" },
        { "Method Not Allowed", "405" },
        { "Gone", "410" },
        { "Requested Range Not Satisfiable", "416" },
        { "Range Not Satisfiable", "416" },
        { "Internal Server Error", "500" },
        { "Bad Gateway", "502" },
        { "Service Unavailable", "503" },
        { "Gateway Timeout", "504" },
    };
    for (const auto &[words, code] : kPhrases) {
        if (phrase == words)
            return std::string(code);
    }
    return "error";
}

} // namespace

std::string ShortFailureReason(const std::string &errorText, FailedWork work)
{
    // Checked in order: the file system's own words first, since a write failure names the
    // file and could otherwise be read as something else.
    if (Contains(errorText, "No space left on device")
        || Contains(errorText, "Disk quota exceeded"))
        return "disk full";
    if (work == FailedWork::Conversion) {
        if (errorText.rfind("Unable to locate ", 0) == 0)
            return "converter not found";
        if (errorText.rfind("Unable to start ", 0) == 0)
            return "converter did not start";
        return "conversion failed";
    }

    if (const std::string status = HttpStatusOf(errorText); !status.empty())
        return "HTTP " + status;
    if (const std::string status = HttpStatusOfReplyPhrase(errorText); !status.empty())
        return "HTTP " + status;
    if (const std::string status = HttpStatusOfToolText(errorText); !status.empty())
        return "HTTP " + status;
    if (Contains(errorText, "certificate") || Contains(errorText, "Certificate"))
        return "certificate not trusted";
    if (Contains(errorText, "Cannot read the address"))
        return "bad address";
    if (Contains(errorText, "File name too long") || Contains(errorText, "Invalid argument")
        || Contains(errorText, "No such file or directory")
        || Contains(errorText, "Is a directory"))
        return "file name refused";
    if (Contains(errorText, "Permission denied") || Contains(errorText, "Read-only file system"))
        return "access denied";
    if (Contains(errorText, "StreamNotFound") || Contains(errorText, "Stream not found"))
        return "stream not found";
    if (Contains(errorText, "timed out")) // a server that stopped sending, after the retries
        return "timed out";
    if (Contains(errorText, "closed") || Contains(errorText, "ended before it was complete"))
        return "connection lost";
    if (Contains(errorText, "refused"))
        return "connection refused";
    if (Contains(errorText, "not found")) // "Host ... not found"
        return "host not found";
    return "download failed";
}

} // namespace rc::jobs
