/*
 * Defines the fixed output profiles and the value lists shown in the format and custom boxes.
 * BuildProfiles turns two constexpr row tables, one for video and one for audio profiles, into
 * ConversionProfile objects. NamedConversionProfiles keeps these in a function-local static, and
 * FindConversionProfile searches that vector by name. Every list accessor likewise returns a
 * reference to a static built on first call and never changed afterwards, so those references and
 * profile pointers stay valid until the program exits. ApplyTo writes a profile into
 * ConverterSettings, and CustomFormatProfile builds the one profile that comes from panel values
 * instead of a table.
 */
#include "convert/ConversionProfiles.h"

#include <algorithm>

namespace rc {

namespace {

using S = ConverterSetting;

// A group separator: 17 hyphens, the title, then hyphens up to 49 characters.
std::string Separator(std::string_view title)
{
    // Example: "General Video" has 13 characters, so 17 + 13 = 30, and 19 hyphens are appended to
    // reach 49.
    std::string s(17, '-');
    s += title;
    // A title of up to 31 characters leaves at least one trailing hyphen, which
    // IsFormatListSeparator checks along with the length.
    if (s.size() < 49)
        s.append(49 - s.size(), '-');
    return s;
}

// Holds one video profile's fields in table order; BuildProfiles drops any empty text, so that
// setting is not named and keeps whatever the converter held.
struct VideoRow
{
    const char *name;
    const char *ext;
    const char *codec;
    const char *size; // "" = not set
    const char *rate;
    const char *aspect; // "" = not set
    const char *bitrate;
    bool h264Extras; // MaxVideoBitrate 1500k, GOP 250, quantiser 25
    const char *acodec;
    const char *abitrate;
    const char *samples;
    const char *channels;
};

// The video profiles, one row each as the profile table lists them.
constexpr VideoRow kVideoRows[] = {
    { "WMV - Windows Media Video (*.wmv)", ".wmv", "wmv2", "", "29.97", "", "768k", false, "wmav2",
        "128k", "44100", "2" },
    { "AVI - DivX Video (*.avi)", ".avi", "mpeg4 -vtag divx", "", "29.97", "", "768k", false,
        "libmp3lame", "128k", "44100", "2" },
    { "AVI - XviD Video (*.avi)", ".avi", "libxvid", "", "29.97", "16:9", "768k", false,
        "libmp3lame", "128k", "44100", "2" },
    { "MPEG-1 Video (*.mpg)", ".mpg", "mpeg1video", "", "25", "", "768k", false, "mp2", "128k",
        "44100", "2" },
    { "MPEG-2 Video (*.mpg)", ".mpg", "mpeg2video", "", "25", "", "768k", false, "mp2", "128k",
        "44100", "2" },
    { "MPEG-4 Video (*.mp4)", ".mp4", "mpeg4", "", "29.97", "", "768k", false, "libfaac", "128k",
        "44100", "2" },
    { "H.264 AVC Video (*.mp4)", ".mp4", "libx264", "", "29.97", "", "1000k", false, "libfaac",
        "128k", "44100", "2" },
    { "HD H.264/MPEG-4 AVC Video 1920x1080 (*.mp4)", ".mp4", "libx264", "1920x1080", "29.97",
        "16:9", "1500k", false, "libfaac", "128k", "44100", "2" },
    { "MOV - QuickTime Video (*.mov)", ".mov", "mpeg4", "", "29.92", "", "768k", false, "libfaac",
        "128k", "44100", "2" },
    { "FLV - Flash Video (*.flv)", ".flv", "flv", "", "25", "", "512k", false, "libmp3lame", "64k",
        "22050", "2" },
    { "SWF - Shockwave Flash (*.swf)", ".swf", "flv", "", "25", "", "256k", false, "libmp3lame",
        "64k", "22050", "2" },
    { "Mobile Phone 3GP Video (*.3gp)", ".3gp", "h263", "176x144", "15", "", "384k", false,
        "libamr_nb", "12200", "8000", "1" },
    { "Mobile Phone 3GP Video Standard (*.3gp)", ".3gp", "h263", "176x144", "15", "", "384k", false,
        "libamr_nb", "12200", "8000", "1" },
    { "iPad MPEG-4 Video 640x480 (*.mp4)", ".mp4", "mpeg4", "640x480", "29.97", "4:3", "1000k",
        false, "libfaac", "128k", "44100", "2" },
    { "iPad H.264/AVC Video 640x480 (*.mp4)", ".mp4", "libx264", "640x480", "29.97", "4:3", "1000k",
        false, "libfaac", "128k", "44100", "2" },
    { "iPod MPEG-4 Video 320x240 (*.mp4)", ".mp4", "mpeg4", "320x240", "29.97", "4:3", "768k",
        false, "libfaac", "128k", "44100", "2" },
    { "iPod H.264/AVC Video  320x240 (*.mp4)", ".mp4", "libx264", "320x240", "29.97", "4:3", "768k",
        false, "libfaac", "128k", "44100", "2" },
    { "iPod Touch MPEG-4 Video 480x320 (*.mp4)", ".mp4", "mpeg4", "480x320", "29.97", "4:3", "768k",
        false, "libfaac", "128k", "44100", "2" },
    { "iPod Touch H.264/AVC Video 480x320 (*.mp4)", ".mp4", "libx264", "480x320", "29.97", "4:3",
        "768k", false, "libfaac", "128k", "44100", "2" },
    { "iPhone MPEG-4 Video 480x320 (*.mp4)", ".mp4", "mpeg4", "480x320", "29.97", "4:3", "768k",
        false, "libfaac", "128k", "44100", "2" },
    { "iPhone H.264/AVC Video 480x320 (*.mp4)", ".mp4", "libx264", "480x320", "29.97", "4:3",
        "768k", false, "libfaac", "128k", "44100", "2" },
    { "BlackBerry MPEG-4 Video (*.mp4)", ".mp4", "mpeg4", "320x240", "15", "", "768k", false,
        "libfaac", "128k", "44100", "2" },
    { "Gphone MPEG-4 Video (*.mp4)", ".mp4", "mpeg4", "320x240", "24", "", "768k", false, "libfaac",
        "128k", "44100", "2" },
    { "PSP MPEG-4 Video (*.mp4)", ".mp4", "mpeg4", "368x208", "29.97", "", "768k", false, "libfaac",
        "128k", "44100", "2" },
    { "PSP H.264/AVC Video (*.mp4)", ".mp4", "libx264", "368x208", "29.97", "", "1000k", true,
        "libfaac", "128k", "44100", "2" },
    { "Zune MPEG-4 Video (*.mp4)", ".mp4", "mpeg4", "320x240", "25", "", "768k", false, "libfaac",
        "128k", "44100", "2" },
    { "Zune H.264/AVC Video(*.mp4)", ".mp4", "libx264", "320x240", "25", "", "1000k", true,
        "libfaac", "128k", "44100", "2" },
    { "Zune WMV Windows Media Video (*.wmv)", ".wmv", "wmv2", "320x240", "25", "", "768k", false,
        "wmav2", "128k", "44100", "2" },
};

// Holds one audio profile: a container format for ForceFormat and the audio settings, with no
// video fields; the channel count is fixed at two in BuildProfiles.
struct AudioRow
{
    const char *name;
    const char *ext;
    const char *format;
    const char *acodec;
    const char *abitrate;
    const char *samples;
};

// These names match AudioFormatList and the last four entries of FormatList exactly.
constexpr AudioRow kAudioRows[] = {
    { "MP3 - MPEG Layer-3 Audio (*.mp3)", ".mp3", "mp3", "libmp3lame", "128k", "44100" },
    { "WAV - Waveform Audio (*.wav)", ".wav", "wav", "pcm_s16le", "1411", "44100" },
    { "AAC - Advanced Audio Coding (*.aac)", ".aac", "aac", "libfaac", "128k", "48000" },
    { "AC3 - Dolby Digital AC-3 (*.ac3)", ".ac3", "ac3", "ac3", "128k", "48000" },
};

// Video profiles come first and audio profiles follow, each in table order; FindConversionProfile
// returns the first exact match, so the order matters only for duplicate names.
std::vector<ConversionProfile> BuildProfiles()
{
    std::vector<ConversionProfile> out;
    for (const VideoRow &r : kVideoRows) {
        ConversionProfile p;
        p.name = r.name;
        p.extension = r.ext;
        // Stores the pair only when v is non-empty; for example, a row with size "" adds no
        // VideoSize entry.
        auto add = [&p](S s, const char *v) {
            if (*v)
                p.values.emplace_back(s, v);
        };
        add(S::VideoCodec, r.codec);
        add(S::VideoSize, r.size);
        add(S::VideoFrameRate, r.rate);
        add(S::VideoAspectRatio, r.aspect);
        add(S::VideoBitrate, r.bitrate);
        // Only the rows with this flag set (PSP and Zune H.264) get the three extra settings,
        // placed after the bitrate.
        if (r.h264Extras) {
            add(S::MaxVideoBitrate, "1500k");
            add(S::GroupOfPictureSize, "250");
            add(S::VideoQuantiserScale, "25");
        }
        add(S::AudioCodec, r.acodec);
        add(S::AudioBitrate, r.abitrate);
        add(S::AudioSamples, r.samples);
        add(S::AudioChannels, r.channels);
        // Setting this to false rather than leaving it empty means applying any video profile
        // clears the converter's SameQuality switch, while deInterlace stays empty and leaves
        // DeInterlace as it was.
        p.sameQuality = false;
        out.push_back(std::move(p));
    }
    for (const AudioRow &r : kAudioRows) {
        ConversionProfile p;
        p.name = r.name;
        p.extension = r.ext;
        // Audio profiles leave both switches empty, so SameQuality and DeInterlace keep their
        // prior values; ForceFormat is named here and in none of the video rows.
        p.values = { { S::ForceFormat, r.format }, { S::AudioCodec, r.acodec },
            { S::AudioBitrate, r.abitrate }, { S::AudioSamples, r.samples },
            { S::AudioChannels, "2" } };
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace

// Overwrites only the settings the profile names and only the switches it holds a value for;
// everything else in settings stays as it was, so the result depends on what was applied earlier.
void ConversionProfile::ApplyTo(ConverterSettings &settings) const
{
    for (const auto &[key, value] : values)
        settings[key] = value;
    // Example: a video profile holds sameQuality false, so SameQuality becomes false even if a
    // custom profile set it to true before.
    if (sameQuality)
        settings.SameQuality = *sameQuality;
    if (deInterlace)
        settings.DeInterlace = *deInterlace;
}

const std::vector<std::string> &FormatList()
{
    // Built on first call, with three separators that split the video, device and audio groups;
    // every other entry is a name from the video or audio tables, so FindConversionProfile
    // resolves it.
    static const std::vector<std::string> list = {
        Separator("General Video"),
        "WMV - Windows Media Video (*.wmv)",
        "AVI - DivX Video (*.avi)",
        "AVI - XviD Video (*.avi)",
        "MPEG-1 Video (*.mpg)",
        "MPEG-2 Video (*.mpg)",
        "MPEG-4 Video (*.mp4)",
        "MOV - QuickTime Video (*.mov)",
        "FLV - Flash Video (*.flv)",
        "SWF - Shockwave Flash (*.swf)",
        Separator("Portable Devices"),
        "iPad MPEG-4 Video 640x480 (*.mp4)",
        "iPod MPEG-4 Video 320x240 (*.mp4)",
        "iPod Touch MPEG-4 Video 480x320 (*.mp4)",
        "iPhone MPEG-4 Video 480x320 (*.mp4)",
        "Mobile Phone 3GP Video (*.3gp)",
        "BlackBerry MPEG-4 Video (*.mp4)",
        "Gphone MPEG-4 Video (*.mp4)",
        "PSP MPEG-4 Video (*.mp4)",
        "Zune MPEG-4 Video (*.mp4)",
        "Zune WMV Windows Media Video (*.wmv)",
        Separator("General Audio"),
        "MP3 - MPEG Layer-3 Audio (*.mp3)",
        "WAV - Waveform Audio (*.wav)",
        "AAC - Advanced Audio Coding (*.aac)",
        "AC3 - Dolby Digital AC-3 (*.ac3)",
    };
    return list;
}

const std::vector<std::string> &AudioFormatList()
{
    // Built on first call; its names are matched exactly against the profile names when looked up.
    static const std::vector<std::string> list = {
        "MP3 - MPEG Layer-3 Audio (*.mp3)",
        "WAV - Waveform Audio (*.wav)",
        "AAC - Advanced Audio Coding (*.aac)",
        "AC3 - Dolby Digital AC-3 (*.ac3)",
    };
    return list;
}

const std::vector<ConversionProfile> &NamedConversionProfiles()
{
    // Built once on first use; C++ guarantees that a function-local static is initialised only
    // once, even if several threads call at the same moment.
    static const std::vector<ConversionProfile> profiles = BuildProfiles();
    return profiles;
}

const ConversionProfile *FindConversionProfile(std::string_view name)
{
    // A linear search that returns the address of an element of the static vector; the pointer
    // stays valid because the vector is never modified.
    for (const ConversionProfile &p : NamedConversionProfiles())
        if (p.name == name)
            return &p;
    return nullptr;
}

bool IsFormatListSeparator(std::string_view entry)
{
    // Checks only the length of 49, a prefix of 17 hyphens and a final hyphen, not the title in
    // between; Separator("General Audio") passes, and no profile name starts with hyphens, so no
    // name matches.
    return entry.size() == 49 && entry.substr(0, 17) == std::string(17, '-') && entry.back() == '-';
}

// Unlike BuildProfiles, this stores every field even when it is empty, so an empty combo text
// clears that converter setting and ConverterOptions then leaves its option out.
ConversionProfile CustomFormatProfile(const CustomFormatValues &panel)
{
    ConversionProfile p;
    // Because the name is kCustomFormatName, this profile is never among those that
    // FindConversionProfile can return.
    p.name = kCustomFormatName;
    // The extension is taken verbatim from the editable box, and no dot is added to it.
    p.extension = panel.extension;
    // Combo texts are stored as typed, with no unit appended: a bitrate of "768" stays "768",
    // unlike the "768k" of the named profiles.
    p.values = { { S::VideoSize, panel.size }, { S::VideoFrameRate, panel.frameRate },
        { S::VideoBitrate, panel.bitrate }, { S::VideoCodec, panel.codec },
        { S::AudioChannels, panel.mono ? "1" : "2" }, { S::AudioBitrate, panel.bitrateA },
        { S::AudioSamples, panel.samplesA } };
    if (panel.sameQuality)
        p.sameQuality = true;
    if (panel.deInterlace)
        p.deInterlace = true;
    return p;
}

// Fills cboBitrate in this order; like the other value lists below, it is a static built on first
// call.
const std::vector<std::string> &CustomVideoBitrates()
{
    static const std::vector<std::string> v
        = { "216", "360", "512", "768", "1000", "1200", "1500" };
    return v;
}

const std::vector<std::string> &CustomFrameRates()
{
    // Fills cboFrameRate; the texts reach the -r option unchanged.
    static const std::vector<std::string> v = { "30", "29.97", "25", "24", "11" };
    return v;
}

const std::vector<std::string> &CustomSizes()
{
    // Fills cboSize; each size is a width-x-height text passed to -s unchanged.
    static const std::vector<std::string> v = { "128x96", "176x144", "320x240", "352x288",
        "368x208", "640x480", "704x576", "800x600", "1024x768", "1408x1152" };
    return v;
}

const std::vector<std::string> &CustomAudioBitrates()
{
    // Offered without a unit suffix, like the video bitrates.
    static const std::vector<std::string> v
        = { "48", "64", "80", "128", "192", "256", "384", "512" };
    return v;
}

const std::vector<std::string> &CustomSampleRates()
{
    // Fills cboSamplesA; the texts reach the -ar option unchanged.
    static const std::vector<std::string> v = { "8000", "22050", "44100", "48000" };
    return v;
}

const std::vector<std::string> &CustomVideoCodecs()
{
    // Fills the video codec box; because the box is editable, a codec name outside this list can
    // also be typed.
    static const std::vector<std::string> v = {
        "4xm",
        "8bps",
        "asv1",
        "asv2",
        "camtasia",
        "cinepak",
        "cljr",
        "cyuv",
        "dvvideo",
        "ffv1",
        "ffvhuff",
        "flic",
        "flv",
        "h261",
        "h263",
        "h263i",
        "h263p",
        "h264",
        "huffyuv",
        "idcinvideo",
        "indeo3",
        "interplayvideo",
        "ljpeg",
        "loco",
        "mdec",
        "mjpeg",
        "mjpegb",
        "pgm",
        "pgmyuv",
        "png",
        "ppm",
        "qdraw",
        "qpeg",
        "qtrle",
        "rawvideo",
        "roqvideo",
        "rpza",
        "rv10",
        "rv20",
        "smc",
        "snow",
        "sp5x",
        "svq1",
        "svq3",
        "theora",
        "truemotion1",
        "ultimotion",
        "vc9",
        "vcr1",
        "vmdvideo",
        "vp3",
        "vqavideo",
        "wmv1",
        "wmv2",
        "wmv3",
        "wnv1",
        "xan_wc3",
        "xl",
        "xvid",
        "zlib",
        "mpeg1video",
        "mpeg2video",
        "mpeg4",
        "mpegvideo",
        "msmpeg4",
        "msmpeg4v1",
        "msmpeg4v2",
        "msrle",
        "msvideo1",
        "mszh",
        "pam",
        "pbm",
    };
    return v;
}

const std::vector<std::string> &CustomAudioCodecs()
{
    // Fills cboCodecA in this order; the box is editable, so other names can be typed as well.
    static const std::vector<std::string> v = {
        "ac3",
        "aac",
        "alac",
        "amr_nb",
        "mp2",
        "mp3",
        "mp3adu",
        "mp3on4",
        "mace3",
        "mace6",
        "interplay_dpcm",
        "pcm_alaw",
        "pcm_mulaw",
        "pcm_s16be",
        "pcm_s16le",
        "pcm_s8",
        "pcm_u16be",
        "pcm_u16le",
        "pcm_u8",
        "adpcm_4xm",
        "adpcm_adx",
        "adpcm_ct",
        "adpcm_ea",
        "adpcm_ima_dk3",
        "adpcm_ima_dk4",
        "adpcm_ima_qt",
        "adpcm_ima_smjpeg",
        "adpcm_ima_wav",
        "adpcm_ima_ws",
        "adpcm_ms",
        "adpcm_swf",
        "adpcm_xa",
        "real_144",
        "real_288",
        "roq_dpcm",
        "shorten",
        "sol_dpcm",
        "sonic",
        "wmav1",
        "wmav2",
        "ws_snd1",
        "xan_dpcm",
        "sonicls",
        "vmdaudio",
        "g726",
        "flac",
    };
    return v;
}

const std::vector<std::string> &CustomExtensions()
{
    // Each extension includes its leading dot, matching the extension field of the named profiles.
    static const std::vector<std::string> v = {
        ".3g2",
        ".3gp",
        ".aif",
        ".aifc",
        ".aiff",
        ".au",
        ".avi",
        ".snd",
        ".asf",
        ".cda",
        ".dvr-ms",
        ".dv",
        ".flv",
        ".ivf",
        ".mpg",
        ".mpeg",
        ".m1v",
        ".mp2",
        ".mp3",
        ".mp4",
        ".mpe",
        ".mpv2",
        ".m3u",
        ".mpa",
        ".mid",
        ".midi",
        ".mov",
        ".ogg",
        ".qt",
        ".ra",
        ".rm",
        ".ram",
        ".rmi",
        ".swf",
        ".wma",
        ".wmv",
        ".wm",
        ".wav",
        ".wmz",
        ".wms",
    };
    return v;
}

} // namespace rc
