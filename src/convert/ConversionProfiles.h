#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The output profiles a conversion is chosen by. A profile's display name is its identifier
// everywhere (format boxes, the job list's conversion column, ConvertFLV), so names are
// matched exactly: case and blanks count.
namespace rc {

// The eighteen text settings of the converter object, in declaration order.
enum class ConverterSetting {
    TargetFormat,
    ForceFormat,
    VideoCodec,
    VideoBitrate,
    VideoFrameRate,
    VideoSize,
    VideoAspectRatio,
    VideoFourCCTag,
    MaxVideoBitrate,
    VideoBitrateTolerance,
    RateControlBuffer,
    GroupOfPictureSize,
    VideoQuantiserScale,
    AudioCodec,
    AudioBitrate,
    AudioSamples,
    AudioChannels,
    AudioFourCCTag,
};
inline constexpr std::size_t kConverterSettingCount = 18;

// Everything the converter command line is built from: texts passed verbatim (a value may
// carry further options, "mpeg4 -vtag divx") and the two switches.
struct ConverterSettings
{
    std::array<std::string, kConverterSettingCount> values;
    bool SameQuality = false;
    bool DeInterlace = false;

    std::string &operator[](ConverterSetting s) { return values[static_cast<std::size_t>(s)]; }
    const std::string &operator[](ConverterSetting s) const
    {
        return values[static_cast<std::size_t>(s)];
    }
};

// One output profile: its extension (with the dot) and the settings it names. Settings a
// profile does not name keep whatever the converter object already holds.
struct ConversionProfile
{
    std::string name;
    std::string extension;
    std::vector<std::pair<ConverterSetting, std::string>> values;
    std::optional<bool> sameQuality;
    std::optional<bool> deInterlace;

    void ApplyTo(ConverterSettings &settings) const;
};

inline constexpr std::string_view kCustomFormatName = "Custom Format";

// The 26 entries of the format box, group separators included, in display order.
const std::vector<std::string> &FormatList();
// The four audio profile names offered for an input that is itself audio.
const std::vector<std::string> &AudioFormatList();
// Every named profile (those of the format list, the eight extra H.264 names and the
// standard 3GP name); "Custom Format" is built from the panel, see CustomFormatProfile.
const std::vector<ConversionProfile> &NamedConversionProfiles();
// The named profile whose display name equals name exactly; nullptr for anything else
// (separators, "Custom Format", near misses, empty text).
const ConversionProfile *FindConversionProfile(std::string_view name);
// True for a separator line of the format list (names no profile).
bool IsFormatListSeparator(std::string_view entry);

// What the custom panel holds when "Custom Format" is applied.
struct CustomFormatValues
{
    std::string extension; // cboExtension
    std::string size; // cboSize
    std::string frameRate; // cboFrameRate
    std::string bitrate; // cboBitrate
    std::string codec; // cboCodec
    bool mono = false; // optMono selected (else optStereo)
    std::string bitrateA; // cboBitrateA
    std::string samplesA; // cboSamplesA
    bool sameQuality = false; // chkSameQuality ticked
    bool deInterlace = false; // chkDeInterlace ticked
};
// The custom profile: the panel's values; the audio codec box is not taken, and an
// unticked switch leaves the converter's switch as it is.
ConversionProfile CustomFormatProfile(const CustomFormatValues &panel);

// Value lists of the custom panel, in their order.
const std::vector<std::string> &CustomVideoBitrates(); // cboBitrate
const std::vector<std::string> &CustomFrameRates(); // cboFrameRate
const std::vector<std::string> &CustomSizes(); // cboSize
const std::vector<std::string> &CustomAudioBitrates(); // cboBitrateA
const std::vector<std::string> &CustomSampleRates(); // cboSamplesA
const std::vector<std::string> &CustomVideoCodecs(); // cboCodec
const std::vector<std::string> &CustomAudioCodecs(); // cboCodecA
const std::vector<std::string> &CustomExtensions(); // cboExtension

} // namespace rc
