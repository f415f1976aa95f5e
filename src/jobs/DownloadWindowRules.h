#pragma once

// The download job window's rules that are plain functions of texts and numbers: the
// defaults it derives from an offer's address, its free-space text, when a progress
// notification reaches the row, and what the end of a download leads to. No Qt here.

#include <cstdint>
#include <optional>
#include <string>

namespace rc::jobs {

inline constexpr const char *kOriginalFormatPrefix = "Original Format(No Conversion)";

// "Original Format(No Conversion)(*." + extension + ")".
std::string OriginalFormatEntry(const std::string &extension);

// Whether an address names an audio file (ends in ".mp3" or ".wma", any case): the window
// then lists the audio profiles.
bool IsAudioUrl(const std::string &url);

// What the window proposes for an offer.
struct SaveNameDefaults
{
    std::string name; // the file name box: site label + "_" + base name
    std::string extension; // the name box's tag, without the dot
    std::string formatEntry; // the entry put at the top of the format list; empty for none
};

// fileName is FileNameFromUrl of url (empty when the address gives none), site its
// SiteNameFromUrl, timeOfDay the clock's text ("10:35:12", or with " AM"/" PM"). Only the
// last 10 characters of the file name make the base name; without a file name the base is
// the time of day without separators and the extension is "flv".
SaveNameDefaults DeriveSaveName(
    const std::string &fileName, const std::string &site, const std::string &timeOfDay);

// What an offer that came through the browser proposes: the page's title when it has one
// and the page offered no other media, else the address's own file name, whole (no site
// label, no cut to its last characters), either made safe by NameStemFromText. The
// extension is the media's own: the address's when it is a media file's, else the one of
// its content type. What neither gives comes from wire, the defaults of any other offer.
SaveNameDefaults DeriveBrowserSaveName(const std::string &title, const std::string &url,
    const std::string &contentType, bool severalOnPage, const SaveNameDefaults &wire);

// "Disk Space:" + the free GiB as decimal text cut (not rounded) after two decimals + "GB".
std::string DiskSpaceText(double freeGigabytes);

// Whole percent (half to even) of done against total; none when total is not positive.
std::optional<int> WholePercent(std::int64_t done, std::int64_t total);

// Whether an HTTP download's progress is written to its row: only once the percentage
// exceeds the last one written by more than 1, so 1% leaves "Connectting..." and 2% shows.
inline bool ProgressReachesRow(int percent, int lastPercent)
{
    return percent - lastPercent > 1;
}

// A conversion's percentage: CurrentTime against GrossTime, or against 120 seconds when
// the converter reported no duration; never above 100.
int ConversionPercent(std::int32_t grossTime, std::int32_t currentTime);

// What a finished download leads to.
enum class DownloadEndAction {
    FinishWithButtonRefresh, // the file already has the chosen format
    Convert, // a conversion profile was chosen
    Finish, // "Original Format(No Conversion)" of another extension
};
DownloadEndAction ActionAfterDownload(const std::string &formatText, const std::string &filename);

} // namespace rc::jobs
