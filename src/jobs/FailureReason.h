#pragma once

// The short reason a failed row shows after "Error: ". No Qt here.

#include <string>

namespace rc::jobs {

enum class FailedWork { Download, Conversion };

// Maps the text of a download error (DownloaderIII::DownloadError) or of a conversion's
// end Status to a few words: "HTTP 404", "disk full", "connection lost", "stream not
// found", "file name refused", ...; "download failed" / "conversion failed" when the text
// says nothing more specific. A reason never holds "ing", "%", "Pending", "Finished" or
// "Cancelled", so the list's status tests read a failed row as stopped.
std::string ShortFailureReason(
    const std::string &errorText, FailedWork work = FailedWork::Download);

} // namespace rc::jobs
