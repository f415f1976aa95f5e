/*
 * Checks that NoticeFor turns the jobs that ended together into one notice with a summary, a body,
 * a category and the files it offers. Each row of the table gives the ended jobs and the four
 * values it expects. The rows cover a single download and a single conversion, a recording with
 * missed time, single failures, several jobs of one kind, a mix of finished and failed jobs, and a
 * long run of failures whose body is cut short.
 */
#include "app/JobNoticeRules.h"

#include <gtest/gtest.h>

namespace rc {
namespace {

TEST(JobNoticeRules, OneNoticeForTheJobsThatEndedTogether)
{
    // As the expected rows show, the first flag marks a failure and the second a conversion, and
    // the fifth text holds the failure's words. The sixth text, given only in gap, appears in
    // brackets after the name.
    const EndedJob clip { false, false, "clip.mp4", "/d/", "" };
    const EndedJob talk { false, true, "talk.mp3", "/m/", "" };
    const EndedJob lost { true, false, "lost.flv", "/d/", "HTTP 404" };
    const EndedJob bad { true, true, "bad.avi", "/c/", "input not found" };
    const EndedJob gap { false, false, "live.mp4", "/d/", "", "1:05, 12 s missed" };
    struct Row
    {
        std::vector<EndedJob> ended;
        std::string summary;
        std::string body;
        std::string category;
        std::vector<std::string> files;
    } rows[] = {
        { { clip }, "Downloaded", "clip.mp4", "transfer.complete", { "/d/clip.mp4" } },
        { { talk }, "Converted", "talk.mp3", "transfer.complete", { "/m/talk.mp3" } },
        { { gap }, "Downloaded", "live.mp4 (1:05, 12 s missed)", "transfer.complete",
            { "/d/live.mp4" } },
        { { lost }, "Download failed", "lost.flv: HTTP 404", "transfer.error", {} },
        { { bad }, "Conversion failed", "bad.avi: input not found", "transfer.error", {} },
        { { clip, clip, clip }, "3 downloads finished", "clip.mp4\nclip.mp4\nclip.mp4",
            "transfer.complete", { "/d/clip.mp4", "/d/clip.mp4", "/d/clip.mp4" } },
        { { talk, talk }, "2 conversions finished", "talk.mp3\ntalk.mp3", "transfer.complete",
            { "/m/talk.mp3", "/m/talk.mp3" } },
        { { lost, bad }, "2 jobs failed", "lost.flv: HTTP 404\nbad.avi: input not found",
            "transfer.error", {} },
        { { clip, lost, clip }, "3 downloads ended: 2 finished, 1 failed",
            "clip.mp4\nlost.flv: HTTP 404\nclip.mp4", "transfer.error",
            { "/d/clip.mp4", "/d/clip.mp4" } },
        { std::vector<EndedJob>(7, lost), "7 downloads failed",
            "lost.flv: HTTP 404\nlost.flv: HTTP 404\nlost.flv: HTTP 404\nlost.flv: HTTP "
            "404\nlost.flv: HTTP 404\nand 2 more",
            "transfer.error", {} },
    };
    // The mixed row takes transfer.error as soon as any job failed, and files keeps only the
    // finished jobs, in their order. In the last row, seven failures show five lines and then "and
    // 2 more".
    for (const Row &row : rows) {
        const JobNoticeText notice = NoticeFor(row.ended);
        EXPECT_EQ(notice.summary, row.summary);
        EXPECT_EQ(notice.body, row.body) << row.summary;
        EXPECT_EQ(notice.category, row.category) << row.summary;
        EXPECT_EQ(notice.files, row.files) << row.summary;
    }
}

} // namespace
} // namespace rc
