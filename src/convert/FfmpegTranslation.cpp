/*
 * Rewrites the converter's argument list for current ffmpeg. TranslateForFfmpeg walks the list
 * once, after a leading "-nostdin". It replaces a known option/value pair or switch with its
 * ffmpeg form and notes each change, copying every other word unchanged.
 * TranslationNeedsEncoderList tells the caller beforehand whether hasEncoder will be asked, and
 * EncoderListingHas can answer that question from `ffmpeg -encoders` output.
 */
#include "convert/FfmpegTranslation.h"

namespace rc {

namespace {

// The three spellings of the audio codec option are treated alike in both the check and the
// rewrite.
bool IsAudioCodecOption(std::string_view o)
{
    return o == "-acodec" || o == "-c:a" || o == "-codec:a";
}

constexpr std::string_view kAmrNbEncoder = "libopencore_amrnb";

} // namespace

bool TranslationNeedsEncoderList(const std::vector<std::string> &args)
{
    // Stops one short of the end: a codec option given as the last word has no value to compare.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (IsAudioCodecOption(args[i]) && args[i + 1] == "libamr_nb")
            return true;
    return false;
}

FfmpegTranslation TranslateForFfmpeg(
    const std::vector<std::string> &args, const std::function<bool(std::string_view)> &hasEncoder)
{
    FfmpegTranslation out;
    // The tool is started without a terminal to talk to; ffmpeg must not wait on stdin.
    out.args.push_back("-nostdin");
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // An option in last place has no value, so it falls through and is copied as it stands.
        const bool hasValue = i + 1 < args.size();
        if (IsAudioCodecOption(a) && hasValue && args[i + 1] == "libfaac") {
            out.args.push_back(a);
            out.args.push_back("aac");
            out.notes.push_back("audio encoder libfaac -> aac");
            // Skips the value, which has already been written in its new form.
            ++i;
        } else if (IsAudioCodecOption(a) && hasValue && args[i + 1] == "libamr_nb") {
            // An empty hasEncoder counts as "no such encoder", so the run falls back to aac; this
            // is the only place hasEncoder is called.
            const bool amr = hasEncoder && hasEncoder(kAmrNbEncoder);
            const std::string chosen = amr ? std::string(kAmrNbEncoder) : std::string("aac");
            out.args.push_back(a);
            out.args.push_back(chosen);
            out.notes.push_back("audio encoder libamr_nb -> " + chosen);
            ++i;
        } else if (a == "-f" && hasValue && args[i + 1] == "aac") {
            // Raw AAC is written by the ADTS muxer; there is no muxer named "aac".
            out.args.push_back(a);
            out.args.push_back("adts");
            out.notes.push_back("output format aac -> adts");
            ++i;
        } else if (a == "-sameq") {
            out.args.push_back("-q:v");
            out.args.push_back("0");
            out.notes.push_back("-sameq -> -q:v 0");
        } else if (a == "-deinterlace") {
            out.args.push_back("-vf");
            out.args.push_back("yadif");
            out.notes.push_back("-deinterlace -> -vf yadif");
        } else {
            out.args.push_back(a);
        }
    }
    return out;
}

// For each line, skips leading blanks, then the flags word, then blanks, and compares the next
// word in full. " V....D libx264   H.264" yields "libx264". An exact match keeps a longer name
// that merely starts with the encoder from counting. Lines with fewer than two words are skipped.
bool EncoderListingHas(std::string_view listing, std::string_view encoder)
{
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string_view::npos)
            end = listing.size();
        std::string_view line = listing.substr(start, end - start);
        start = end + 1;
        // " V....D libx264   description": flags, then the encoder's name.
        std::size_t p = line.find_first_not_of(" \t");
        if (p == std::string_view::npos)
            continue;
        p = line.find_first_of(" \t", p);
        if (p == std::string_view::npos)
            continue;
        p = line.find_first_not_of(" \t", p);
        if (p == std::string_view::npos)
            continue;
        // CR ends the name too, so a listing with CRLF line ends still matches.
        std::size_t q = line.find_first_of(" \t\r", p);
        if (q == std::string_view::npos)
            q = line.size();
        if (line.substr(p, q - p) == encoder)
            return true;
    }
    return false;
}

} // namespace rc
