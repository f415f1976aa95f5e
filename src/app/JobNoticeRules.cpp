/*
 * NoticeFor counts failures and conversions in one pass over the ended jobs and collects the full
 * paths of the finished ones. One job gets a summary of its own; several get a count, a noun
 * picked by how many were conversions, and a body of one Line per job.
 */
#include "app/JobNoticeRules.h"

namespace rc {
namespace {

std::string Line(const EndedJob &job)
{
    // A failed job shows its reason; a finished one its note in parentheses, or just its name.
    if (job.failed)
        return job.fileName + ": " + job.reason;
    return job.note.empty() ? job.fileName : job.fileName + " (" + job.note + ")";
}

} // namespace

JobNoticeText NoticeFor(const std::vector<EndedJob> &ended)
{
    JobNoticeText notice;
    std::size_t failed = 0;
    std::size_t converted = 0;
    for (const EndedJob &job : ended) {
        failed += job.failed ? 1 : 0;
        converted += job.converted ? 1 : 0;
        // folder ends in "/", so plain concatenation gives the full path.
        if (!job.failed)
            notice.files.push_back(job.folder + job.fileName);
    }
    // A single failure makes the whole notice an error.
    notice.category = failed ? "transfer.error" : "transfer.complete";
    if (ended.size() == 1) {
        const EndedJob &job = ended.front();
        if (job.failed)
            notice.summary = job.converted ? "Conversion failed" : "Download failed";
        else
            notice.summary = job.converted ? "Converted" : "Downloaded";
        notice.body = Line(job);
        return notice;
    }
    const std::string count = std::to_string(ended.size());
    // For example 3 jobs of which 1 was a conversion and 1 failed: noun " jobs", summary "3 jobs
    // ended: 2 finished, 1 failed".
    const char *noun = converted == 0 ? " downloads"
        : converted == ended.size()   ? " conversions"
                                      : " jobs";
    if (failed == 0)
        notice.summary = count + noun + " finished";
    else if (failed == ended.size())
        notice.summary = count + noun + " failed";
    else
        notice.summary = count + noun + " ended: " + std::to_string(ended.size() - failed)
            + " finished, " + std::to_string(failed) + " failed";
    // With 7 jobs, the first 5 get lines and the body ends "and 2 more".
    for (std::size_t i = 0; i < ended.size() && i < kNoticeLines; ++i)
        notice.body += (i ? "\n" : "") + Line(ended[i]);
    if (ended.size() > kNoticeLines)
        notice.body += "\nand " + std::to_string(ended.size() - kNoticeLines) + " more";
    return notice;
}

} // namespace rc
