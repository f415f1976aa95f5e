/*
 * Turns ConverterSettings into converter options, either as one command-line string or as an
 * argument vector. ConverterOptions fixes the order: the overwrite flag, the video-side settings,
 * the two switches, then the audio settings, skipping any empty text. The other functions only
 * format that list.
 */
#include "convert/ConverterCommand.h"

#include "support/TextRules.h"

namespace rc {

namespace {

using S = ConverterSetting;

// Pairs a setting with the option that comes before its value.
struct OptionRow
{
    S setting;
    const char *option;
};

// Text settings in the order they appear between input and output. The two switches sit
// between MaxVideoBitrate and AudioCodec (see ConverterOptions).
constexpr OptionRow kVideoRows[] = {
    { S::VideoBitrate, "-b" },
    { S::VideoFrameRate, "-r" },
    { S::VideoSize, "-s" },
    { S::VideoCodec, "-vcodec" },
    { S::VideoFourCCTag, "-vtag" },
    { S::VideoAspectRatio, "-aspect" },
    { S::VideoBitrateTolerance, "-bt" },
    { S::ForceFormat, "-f" },
    { S::TargetFormat, "-target" },
    { S::RateControlBuffer, "-bufsize" },
    { S::GroupOfPictureSize, "-g" },
    { S::VideoQuantiserScale, "-qscale" },
    { S::MaxVideoBitrate, "-maxrate" },
};

constexpr OptionRow kAudioRows[] = {
    { S::AudioCodec, "-acodec" },
    { S::AudioFourCCTag, "-atag" },
    { S::AudioBitrate, "-ab" },
    { S::AudioSamples, "-ar" },
    { S::AudioChannels, "-ac" },
};

} // namespace

// Example: overWrite true with VideoBitrate "768k", SameQuality set and AudioChannels "2" gives
// -y, -b 768k, -sameq, -ac 2; the switches carry an empty value.
std::vector<ConverterOption> ConverterOptions(const ConverterSettings &settings, bool overWrite)
{
    std::vector<ConverterOption> out;
    if (overWrite)
        out.push_back({ "-y", {} });
    for (const OptionRow &r : kVideoRows)
        if (!settings[r.setting].empty())
            out.push_back({ r.option, settings[r.setting] });
    if (settings.DeInterlace)
        out.push_back({ "-deinterlace", {} });
    if (settings.SameQuality)
        out.push_back({ "-sameq", {} });
    for (const OptionRow &r : kAudioRows)
        if (!settings[r.setting].empty())
            out.push_back({ r.option, settings[r.setting] });
    return out;
}

std::string ConverterOptionText(const ConverterSettings &settings, bool overWrite)
{
    std::string text;
    for (const ConverterOption &o : ConverterOptions(settings, overWrite)) {
        text += o.option;
        if (!o.value.empty()) {
            text += ' ';
            text += o.value;
        }
        // Each option ends with a space, so this text joins directly onto the quoted destination
        // in ConverterCommandLine.
        text += ' ';
    }
    return text;
}

std::string ConverterCommandLine(const std::string &tool, const std::string &source,
    const std::string &optionText, const std::string &dest)
{
    return tool + " -i \"" + source + "\" " + optionText + "\"" + dest + "\"";
}

// Splits on characters IsBlank accepts and drops runs of blanks, so "mpeg4 -vtag divx" gives three
// words and an empty value gives none.
std::vector<std::string> SplitValueWords(const std::string &value)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : value) {
        if (IsBlank(c)) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// Builds the arguments without the tool name: -i, the source, each option followed by its value
// words, then the destination, so a combined value becomes separate arguments.
std::vector<std::string> ConverterArguments(const ConverterSettings &settings, bool overWrite,
    const std::string &source, const std::string &dest)
{
    std::vector<std::string> args = { "-i", source };
    for (const ConverterOption &o : ConverterOptions(settings, overWrite)) {
        args.push_back(o.option);
        for (std::string &w : SplitValueWords(o.value))
            args.push_back(std::move(w));
    }
    args.push_back(dest);
    return args;
}

} // namespace rc
