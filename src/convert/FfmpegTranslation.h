#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The converter tool runs the system's ffmpeg. Our profiles were written for an older
// converter; this maps the few options and names that current ffmpeg removed or renamed,
// and leaves everything else exactly as given.
namespace rc {

struct FfmpegTranslation
{
    std::vector<std::string> args; // ffmpeg's arguments (without the program)
    std::vector<std::string> notes; // one line per replacement, for the user to see why
};

// hasEncoder tells whether this ffmpeg has an encoder of that name; it is asked only for
// names that need a choice (an AMR-NB encoder).
FfmpegTranslation TranslateForFfmpeg(
    const std::vector<std::string> &args, const std::function<bool(std::string_view)> &hasEncoder);

// True when the arguments need hasEncoder at all (so the tool can skip asking ffmpeg).
bool TranslationNeedsEncoderList(const std::vector<std::string> &args);

// Whether the listing of `ffmpeg -encoders` names the encoder (its second column).
bool EncoderListingHas(std::string_view listing, std::string_view encoder);

} // namespace rc
