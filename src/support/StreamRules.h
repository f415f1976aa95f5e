#pragma once

#include <string>
#include <string_view>

// Adaptive streams (an HLS playlist or a DASH manifest that names many short segments):
// which addresses and content types are one, which are only a piece of one, and the name
// a stream is saved under.
namespace rc {

// The path of url (query and fragment left out) ends in ".m3u8" or ".mpd", any case.
bool IsStreamManifestUrl(std::string_view url);

// An HLS playlist ("application/vnd.apple.mpegurl", "application/x-mpegurl",
// "audio/mpegurl", "audio/x-mpegurl") or a DASH manifest ("application/dash+xml"); any
// parameters (";charset=...") and case are ignored.
bool IsStreamManifestContentType(std::string_view contentType);

// A segment of a stream, never a file of its own: a path ending in ".ts", ".m4s",
// ".cmfv", ".cmfa" or ".m4f", or a content type "video/mp2t", "video/iso.segment",
// "audio/iso.segment".
bool IsStreamSegment(std::string_view url, std::string_view contentType);

// The default name of a stream download, without extension; the extension is always
// kStreamExtension. The page title made safe (NameStemFromText) when anything is left of
// it; otherwise fallbackName, the name the job window gives any other address.
std::string StreamFileBaseName(const std::string &pageTitle, const std::string &fallbackName);

inline constexpr const char *kStreamExtension = "mp4";

} // namespace rc
