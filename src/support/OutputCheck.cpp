/*
 * Turns ffprobe's text output into a ProbedMedia and judges a finished file against what was
 * expected, returning an empty string when it passes and a sentence when it does not.
 * ReadProbeOutput splits compact-format lines, picks values out with Field and converts them with
 * Decimal, which maps anything unusable to -1, meaning unknown. Each check function tests in a
 * fixed order and reports only the first failure. The argument builders prefix the path with
 * "file:" and allow only the file protocol, so ffprobe reads that local path alone.
 */
#include "support/OutputCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rc {
namespace {

// Prints one decimal and shows negative values as zero: -0.3 gives "0.0 s".
std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::max(0.0, seconds));
    return text;
}

// A field "name=value" of a compact ffprobe line ("stream|codec_type=video|duration=1.0").
std::string_view Field(std::string_view line, std::string_view name)
{
    std::size_t at = 0;
    // Walks the '|'-separated fields, and the first one that is name followed by '=' wins, so
    // "duration" does not match "duration_ts=...". An absent field gives an empty view.
    while (at <= line.size()) {
        const std::size_t end = std::min(line.find('|', at), line.size());
        const std::string_view field = line.substr(at, end - at);
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == '=')
            return field.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

double Decimal(std::string_view text)
{
    // Empty text, "N/A", unparsable, infinite, NaN or negative values all give -1; characters
    // after a number are ignored, so "2.5x" gives 2.5. The copy supplies the terminated string
    // strtod needs.
    if (text.empty() || text == "N/A")
        return -1;
    const std::string copy(text);
    char *end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    return end != copy.c_str() && std::isfinite(value) && value >= 0 ? value : -1;
}

} // namespace

std::vector<std::string> ProbeArguments(const std::string &path)
{
    return { "-v", "error", "-protocol_whitelist", "file", "-show_entries",
        "format=duration:stream=codec_type,duration:stream_disposition=attached_pic", "-of",
        "compact", "file:" + path };
}

std::vector<std::string> PacketProbeArguments(const std::string &path)
{
    return { "-v", "error", "-protocol_whitelist", "file", "-show_entries",
        "packet=pts_time,duration_time", "-of", "csv=p=0", "file:" + path };
}

// "4.0,0.5" gives 4.5; "4.0,N/A" or a line with no comma gives 4.0, because an unknown length
// counts as 0; a bad start gives -1.
double PacketEndSeconds(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const std::size_t comma = line.find(',');
    const double start = Decimal(line.substr(0, comma));
    if (start < 0)
        return -1;
    const double length = comma == std::string_view::npos ? -1 : Decimal(line.substr(comma + 1));
    return start + std::max(0.0, length);
}

ProbedMedia ReadProbeOutput(std::string_view output, int exitCode)
{
    ProbedMedia media;
    // A failed ffprobe run leaves everything unknown: not readable, and length -1.
    if (exitCode != 0)
        return media;
    double formatSeconds = -1;
    double longestStream = -1;
    bool anyLine = false;
    while (!output.empty()) {
        const std::size_t end = std::min(output.find('\n'), output.size());
        std::string_view line = output.substr(0, end);
        output.remove_prefix(std::min(end + 1, output.size()));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Only format and stream lines make the file readable; any other line is ignored.
        if (line.starts_with("format|")) {
            anyLine = true;
            formatSeconds = Decimal(Field(line, "duration"));
        } else if (line.starts_with("stream|")) {
            anyLine = true;
            const std::string_view type = Field(line, "codec_type");
            // Cover-art video and streams of other types, such as subtitles, are not counted, and
            // their durations are skipped.
            if (type == "video" && Field(line, "disposition:attached_pic") != "1")
                ++media.videoStreams;
            else if (type == "audio")
                ++media.audioStreams;
            else
                continue;
            longestStream = std::max(longestStream, Decimal(Field(line, "duration")));
        }
    }
    media.readable = anyLine;
    // The container's length wins when known; with format N/A and streams of 10.0 and 9.5 seconds,
    // the result is 10.0.
    media.durationSeconds = formatSeconds >= 0 ? formatSeconds : longestStream;
    return media;
}

double PieceSlack(double longestPieceSeconds, double totalSeconds)
{
    // Pieces of 6 s in a 60 s stream give 6; a single 10 s piece gives 5, so a 0 s file still
    // fails against 10 s. Negative inputs give 0.
    return std::max(0.0, std::min(longestPieceSeconds, totalSeconds / 2));
}

std::string CheckStreamOutput(const ProbedMedia &file, const StreamExpectation &expected)
{
    // Checks go from coarse to fine, and only the first failure is reported.
    if (!file.readable)
        return "the saved file cannot be read as media";
    if (expected.video && file.videoStreams == 0)
        return "the saved file holds no video";
    if (expected.audio && file.audioStreams == 0)
        return "the saved file holds no audio";
    // With 3 tracks expected and 1 video plus 1 audio stream, the text is "holds 2 of 3 tracks".
    if (file.videoStreams + file.audioStreams < expected.tracks)
        return "the saved file holds " + std::to_string(file.videoStreams + file.audioStreams)
            + " of " + std::to_string(expected.tracks) + " tracks";
    if (file.durationSeconds < 0)
        return "the saved file has no length";
    if (file.durationSeconds <= 0 && expected.seconds > 0)
        return "the saved file holds 0 s";
    // With seconds 60, slackBelow 6 and slackAbove 0, a 53.9 s file fails, 54 s to 60 s passes,
    // and 60.1 s fails.
    if (file.durationSeconds < expected.seconds - expected.slackBelow
        || file.durationSeconds > expected.seconds + expected.slackAbove)
        return "the saved file holds " + Seconds(file.durationSeconds) + " of "
            + Seconds(expected.seconds);
    return {};
}

std::string CheckConvertedOutput(
    const ProbedMedia &output, const ProbedMedia &input, bool keepsVideo)
{
    if (!output.readable)
        return "the converted file cannot be read as media";
    if (output.videoStreams + output.audioStreams == 0)
        return "the converted file holds no stream";
    // With an unreadable input, the output only has to be readable and hold at least one stream.
    if (!input.readable)
        return {}; // nothing to hold it against
    if (keepsVideo && input.videoStreams > 0 && output.videoStreams == 0)
        return "the converted file holds no video";
    if (input.audioStreams > 0 && output.audioStreams == 0)
        return "the converted file holds no audio";
    // Allows 1 s either way, so an input of 120.0 accepts 119.0 to 121.0; an unknown input length
    // skips the length check.
    if (input.durationSeconds > 0) {
        if (output.durationSeconds < 0)
            return "the converted file has no length";
        if (std::abs(output.durationSeconds - input.durationSeconds) > 1.0)
            return "the converted file holds " + Seconds(output.durationSeconds) + " of "
                + Seconds(input.durationSeconds);
    }
    return {};
}

std::string CheckDownloadLength(std::int64_t fileBytes, std::int64_t announcedBytes)
{
    // When the server gave a size, it must match exactly; zero or less skips the check.
    if (announcedBytes <= 0 || fileBytes == announcedBytes)
        return {};
    return "the file holds " + std::to_string(fileBytes) + " of the "
        + std::to_string(announcedBytes) + " bytes the server announced";
}

} // namespace rc
