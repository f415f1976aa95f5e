#pragma once

// The convert dialog's rules that are plain functions of texts and numbers. No Qt here.

#include <cstdint>
#include <string>

namespace rc::jobs {

// The input Browse dialog's filter, as the dialog has always written it ("Title|pattern;...").
inline constexpr const char *kConvertInputFilter
    = "ALL Files|*.flv;*.f4v;*.iflv;*.wmv;*.asf;*.3gp;*.3g2;*.mp4;*.m4v;*.rm;*.rmvb;*.mov;*.avi;"
      "*.mpg;*.mpeg;*.mp3;*.wma;*.mp3;*.wav";

// A "Title|*.a;*.b|Title2|*.c" filter in the file dialog's own form "Title (*.a *.b);;Title2
// (*.c)". A title without patterns is left out.
std::string FileDialogFilter(const std::string &pipeFilter);

// An input whose last four characters, lower-cased, are ".mp3" or ".wma" gets the audio list.
bool IsAudioInput(const std::string &path);

// A separator line of the format list ("-----General Video-----").
bool IsFormatSeparator(const std::string &entry);

// The Size of a new conversion row: the input's length in whole megabytes, a half going to
// the even neighbour, written "0.00MB" (1536000 -> "1.00MB", 2700000 -> "3.00MB").
std::string InputSizeText(std::int64_t bytes);

// A conversion's progress as a whole percentage text: currentTime of grossTime seconds,
// grossTime taken as 120 while the converter has reported no duration (0, 1 -> "1%";
// 0, 60 -> "50%"), never more than "100%".
std::string ConvertPercentText(std::int32_t grossTime, std::int32_t currentTime);

// (The reason a failed conversion shows: ShortFailureReason in jobs/FailureReason.h.)

} // namespace rc::jobs
