/*
 * Checks TranslateForFfmpeg, which rewrites a converter argument list for ffmpeg by prefixing
 * -nostdin and replacing removed options and encoder names, with notes whenever it changes
 * something. An encoder predicate settles the one case with a choice, libamr_nb.
 * TranslationNeedsEncoderList tells a caller beforehand whether that predicate will be needed.
 * EncoderListingHas reads ffmpeg's encoder listing, and the last test runs each named profile's
 * command through the translation.
 */
#include "convert/FfmpegTranslation.h"
#include "convert/ConverterCommand.h"

#include <gtest/gtest.h>

namespace rc {
namespace {

using Args = std::vector<std::string>;

TEST(FfmpegTranslation, RemovedOptionsAndNames)
{
    // none knows no encoder, amr only libopencore_amrnb; the predicate decides what replaces
    // libamr_nb.
    const auto none = [](std::string_view) { return false; };
    const auto amr = [](std::string_view e) { return e == "libopencore_amrnb"; };
    struct Case
    {
        Args in;
        bool hasAmr;
        Args out;
    };
    // Only the value right after an option is rewritten; a name used as a path and a trailing
    // option without a value stay as they are.
    const Case cases[] = {
        { { "-i", "a", "-acodec", "libfaac", "b" }, false, { "-i", "a", "-acodec", "aac", "b" } },
        { { "-acodec", "libamr_nb", "o.3gp" }, false, { "-acodec", "aac", "o.3gp" } },
        { { "-acodec", "libamr_nb", "o.3gp" }, true, { "-acodec", "libopencore_amrnb", "o.3gp" } },
        { { "-sameq", "o" }, false, { "-q:v", "0", "o" } },
        { { "-deinterlace", "o" }, false, { "-vf", "yadif", "o" } },
        { { "-f", "aac", "o.aac" }, false, { "-f", "adts", "o.aac" } },
        // Untouched: other values, paths that happen to spell a name, a trailing option.
        { { "-f", "mp3", "-acodec", "libmp3lame", "-b", "768k" }, false,
            { "-f", "mp3", "-acodec", "libmp3lame", "-b", "768k" } },
        { { "-i", "libfaac", "-sameq.mp4" }, false, { "-i", "libfaac", "-sameq.mp4" } },
        { { "-acodec" }, false, { "-acodec" } },
    };
    for (const Case &c : cases) {
        // Every result starts with -nostdin, so the expected list is that followed by the case's
        // output.
        Args expected = { "-nostdin" };
        expected.insert(expected.end(), c.out.begin(), c.out.end());
        const auto t = TranslateForFfmpeg(c.in,
            c.hasAmr ? std::function<bool(std::string_view)>(amr)
                     : std::function<bool(std::string_view)>(none));
        EXPECT_EQ(t.args, expected);
        // Notes are expected exactly when the input was changed.
        EXPECT_EQ(t.notes.empty(), c.in == c.out);
    }
}

TEST(FfmpegTranslation, EncoderListIsAskedForOnlyWhenAChoiceIsNeeded)
{
    EXPECT_TRUE(TranslationNeedsEncoderList({ "-acodec", "libamr_nb" }));
    // libamr_nb is not the value of -acodec here, so no list is needed.
    EXPECT_FALSE(TranslationNeedsEncoderList({ "-acodec", "libfaac", "libamr_nb" }));
    int asked = 0;
    TranslateForFfmpeg({ "-acodec", "libfaac", "-sameq" }, [&](std::string_view) {
        ++asked;
        return true;
    });
    // Without libamr_nb after -acodec, the predicate is never called.
    EXPECT_EQ(asked, 0);
}

TEST(FfmpegTranslation, EncoderListing)
{
    const std::string listing = "Encoders:\n V..... = Video\n ------\n"
                                " V....D libx264              libx264 H.264\n"
                                " A..... aac                  AAC (Advanced Audio Coding)\n"
                                " A....D libopencore_amrnb    OpenCORE AMR-NB\r\n";
    // Only whole names in the name column match, case-sensitive; a CRLF line end is accepted, and
    // the legend lines do not count.
    EXPECT_TRUE(EncoderListingHas(listing, "aac"));
    EXPECT_TRUE(EncoderListingHas(listing, "libx264"));
    EXPECT_TRUE(EncoderListingHas(listing, "libopencore_amrnb"));
    EXPECT_FALSE(EncoderListingHas(listing, "libx26"));
    EXPECT_FALSE(EncoderListingHas(listing, "AAC"));
    EXPECT_FALSE(EncoderListingHas("", "aac"));
}

TEST(FfmpegTranslation, EveryProfileCommandKeepsItsPathsAndOrder)
{
    // Whatever is replaced, input and output stay where the converter expects them.
    for (const auto &p : NamedConversionProfiles()) {
        ConverterSettings s;
        p.ApplyTo(s);
        const Args args = ConverterArguments(s, true, "/in/clip.flv", "/out/clip(1)" + p.extension);
        const auto t = TranslateForFfmpeg(args, [](std::string_view) { return false; });
        // With -nostdin first, -i and the input path sit at indices 1 and 2, and the output path
        // is last.
        ASSERT_GE(t.args.size(), 4u);
        EXPECT_EQ(t.args[1], "-i") << p.name;
        EXPECT_EQ(t.args[2], "/in/clip.flv") << p.name;
        EXPECT_EQ(t.args.back(), "/out/clip(1)" + p.extension) << p.name;
        for (const std::string &a : t.args)
            EXPECT_TRUE(a != "libfaac" && a != "libamr_nb") << p.name;
    }
}

} // namespace
} // namespace rc
