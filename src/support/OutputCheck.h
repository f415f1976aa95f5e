#pragma once

// The check every job's output passes before its row says it finished: a media file as
// ffprobe reads it (its streams and length) against what the job made it from, a downloaded
// file's length against the server's. No Qt here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rc {

// What ffprobe read from a file.
struct ProbedMedia
{
    bool toolMissing = false; // ffprobe could not be run: nothing is known
    bool readable = false; // ffprobe read the file as media
    double durationSeconds = -1; // the container's, else the longest stream's; -1 unknown
    int videoStreams = 0; // attached pictures (cover art) are not counted
    int audioStreams = 0;
};

// The arguments of ffprobe for a local file: only that file is read (no other protocol).
std::vector<std::string> ProbeArguments(const std::string &path);
// ffprobe's standard output for ProbeArguments and its exit code.
ProbedMedia ReadProbeOutput(std::string_view output, int exitCode);
// For a container that tells no length (SWF, raw streams): ffprobe's arguments that list
// every packet's time and length, one "pts_time,duration_time" line each; the end of the
// packet a line names in seconds, or -1.
std::vector<std::string> PacketProbeArguments(const std::string &path);
double PacketEndSeconds(std::string_view line);

// What a saved stream must hold: the chosen tracks, and a length near the planned one.
struct StreamExpectation
{
    bool video = false; // a video track was chosen
    bool audio = false; // an audio track was chosen
    int tracks = 1; // the tracks joined: at least as many streams
    double seconds = 0; // the plan's sum (or the recorded time of a live stream)
    double slackBelow = 0; // how much shorter the file may be
    double slackAbove = 0; // and how much longer
};

// The slack of a stream's length: one piece (the longest), but never as much as half of
// the whole, so that a stream of one piece is not taken for whole at 0 s.
double PieceSlack(double longestPieceSeconds, double totalSeconds);

// Empty when the file is as expected, else why not (for the log; the row says
// "output invalid").
std::string CheckStreamOutput(const ProbedMedia &file, const StreamExpectation &expected);

// A conversion's output against its input: the kinds of stream the profile keeps (video
// unless it makes sound only, audio when the input has it) and the input's length within
// 1 s. keepsVideo: the profile makes a picture.
std::string CheckConvertedOutput(
    const ProbedMedia &output, const ProbedMedia &input, bool keepsVideo);

// An HTTP download's file against the length the server gave (0 or less: none given).
std::string CheckDownloadLength(std::int64_t fileBytes, std::int64_t announcedBytes);

} // namespace rc
