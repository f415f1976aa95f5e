#pragma once

#include <string>

namespace rc {

// What version.ini publishes in its "Update" section.
struct PublishedUpdate
{
    std::string version; // "version"
    std::string downloadUrl; // "DownloadURLRCX"
    std::string description; // "Description"
    std::string sha256; // "SHA256": the installer's checksum, hex
};

// Reads the "Update" section of a profile-format text. Section and key names match without
// regard to case; a value is cut to 254 characters like any profile read; absent keys are empty.
PublishedUpdate ReadUpdateSection(const std::string &iniText);

// A published version counts as new when it is not empty and differs from the running
// version's text in any way (an older published version is offered too, and "2.0.015"
// differs from "2.0.15").
bool IsOfferedVersion(const std::string &published, const std::string &running);

// The text after the last "/" of a URL (the whole text when it has none); an address
// ending in "/" gives the empty text.
std::string LastUrlSegment(const std::string &url);

// The checksum as 64 lower-case hex digits, or the empty text when `text` is not one
// (blanks around it are allowed).
std::string NormalizedSha256(const std::string &text);

} // namespace rc
