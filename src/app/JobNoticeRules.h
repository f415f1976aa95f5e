#pragma once

// What the desktop is told when jobs end: which state changes count as an end worth a
// notification, and the words of one notification for the jobs that ended together.
// No Qt here.

#include "jobs/JobRules.h"

#include <string>
#include <vector>

namespace rc {

// A job that reached its end.
struct EndedJob
{
    bool failed = false;
    bool converted = false; // a conversion, or a download converted after it arrived
    std::string fileName;
    std::string folder; // ends in "/"
    std::string reason; // why it failed
    std::string note; // what a finished job lacks ("1:05, 12 s missed" of a live recording)
};

struct JobNoticeText
{
    std::string summary;
    std::string body;
    std::string category; // "transfer.complete" or "transfer.error"
    std::vector<std::string> files; // the finished files, full paths, in order
};

// One notification for the jobs that ended together (at least one): "Downloaded" /
// "Converted" + file name, "Download failed" / "Conversion failed" + file name and reason,
// and for several "3 downloads finished", "2 conversions failed", "3 jobs ended: 2 finished,
// 1 failed", with one line per job (at most kNoticeLines, then how many more).
JobNoticeText NoticeFor(const std::vector<EndedJob> &ended);

inline constexpr std::size_t kNoticeLines = 5;

} // namespace rc
