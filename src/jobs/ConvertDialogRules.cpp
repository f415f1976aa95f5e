/*
 * Plain text helpers for the convert dialog. They turn a pipe-separated filter into the file
 * dialog's form, sort inputs and format-list entries, and render sizes and percentages through the
 * shared rounding and text helpers.
 */
#include "jobs/ConvertDialogRules.h"

#include "jobs/DownloadWindowRules.h"

#include "support/Rounding.h"
#include "support/SizeText.h"
#include "support/TextRules.h"

#include <algorithm>
#include <vector>

namespace rc::jobs {

namespace {

// Always yields at least one part: empty text gives one empty part, and "a||b" gives "a", "", "b".
std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type begin = 0;
    for (;;) {
        const auto end = text.find(separator, begin);
        // When no separator is left, the length npos makes substr take the rest of the text.
        parts.push_back(text.substr(begin, end == std::string::npos ? end : end - begin));
        if (end == std::string::npos)
            return parts;
        begin = end + 1;
    }
}

} // namespace

std::string FileDialogFilter(const std::string &pipeFilter)
{
    const std::vector<std::string> parts = Split(pipeFilter, '|');
    std::string out;
    // Steps over title and pattern pairs. A trailing title with no pattern part is dropped, and so
    // are blank patterns: "T|*.a; ;*.b" gives "T (*.a *.b)".
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns;
        for (const std::string &pattern : Split(parts[i + 1], ';')) {
            const std::string trimmed = TrimBlanks(pattern);
            if (trimmed.empty())
                continue;
            if (!patterns.empty())
                patterns += ' ';
            patterns += trimmed;
        }
        if (patterns.empty())
            continue;
        if (!out.empty())
            out += ";;";
        out += TrimBlanks(parts[i]) + " (" + patterns + ")";
    }
    return out;
}

bool IsAudioInput(const std::string &path)
{
    if (path.size() < 4)
        return false;
    // Four characters only, so ".mpeg" or ".wav" inputs get the full list.
    const std::string last = LowerAscii(path.substr(path.size() - 4));
    return last == ".mp3" || last == ".wma";
}

bool IsFormatSeparator(const std::string &entry)
{
    return entry.find("----") != std::string::npos;
}

std::string InputSizeText(std::int64_t bytes)
{
    constexpr std::int64_t MiB = 1024 * 1024;
    // Rounds to whole MiB before formatting: 2621440 bytes is 2.5 MiB, the half goes to the even
    // 2, and 2097152 is passed on.
    return MegabytesText(DivideRoundHalfEven(bytes, MiB) * MiB);
}

std::string ConvertPercentText(std::int32_t grossTime, std::int32_t currentTime)
{
    return std::to_string(ConversionPercent(grossTime, currentTime)) + "%";
}

} // namespace rc::jobs
