#pragma once

// What the tests of the download window and its jobs share: a stand-in for the main window
// with a real job list and scheduler, the factory that opens windows for offers, and a note
// of every status each row showed and of every change of the free slots.

#include "detect/DownloadOffer.h"
#include "jobs/DownloadJob.h"
#include "ui/DownloadWindowFactory.h"
#include "jobs/JobTestSupport.h"
#include "ui/frmDownload.h"
#include "support/FileNaming.h"

#include <QObject>
#include <QPushButton>
#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rc::test {

// Packet analysis' socket memory as far as naming needs it: the tests' addresses carry
// their file names, so no content type is ever known.
class NoContentTypes final : public UrlContentTypeLookup
{
public:
    std::string ContentTypeOfUrl(const std::string &) override { return {}; }
    void ForgetUrl(const std::string &) override { }
};

class DownloadWindowFixture : public ::testing::Test
{
protected:
    // The suffixes the naming tables know.
    explicit DownloadWindowFixture(std::vector<std::string> suffixes)
        : tables(std::move(suffixes), {})
    {
    }

    void SetUp() override
    {
        QObject::connect(&host.jobs, &jobs::JobList::RowChanged, &context, [this](int index) {
            const jobs::JobRecord &row = host.jobs.Rows()[static_cast<std::size_t>(index)];
            const std::string status = jobs::StatusText(row);
            auto &seen = statuses[row.key];
            if (seen.empty() || seen.back() != status)
                seen.push_back(status);
        });
        QObject::connect(&host.scheduler, &jobs::JobScheduler::SlotsChanged, &context,
            [this](int count) { slotCounts.push_back(count); });
    }

    jobs::frmDownload *OpenOffer(const detect::JobOffer &offer)
    {
        return factory.Window(factory.OpenJobWindow(offer));
    }
    // Presses "Download"; the key of the row it made.
    std::string Download(jobs::frmDownload *window)
    {
        window->findChild<QPushButton *>(QStringLiteral("CmdStartDownload"))->click();
        return host.selectedKey;
    }
    // The download job running for the row; nullptr when none runs.
    jobs::DownloadJob *Job(const std::string &key) const
    {
        return qobject_cast<jobs::DownloadJob *>(host.scheduler.RunningJob(key));
    }
    const jobs::JobRecord &Row(const std::string &key) const { return *host.jobs.Find(key); }
    std::string Status(const std::string &key) const
    {
        const jobs::JobRecord *row = host.jobs.Find(key);
        return row ? jobs::StatusText(*row) : std::string("<no row>");
    }
    // The list's Stop command: the job is cancelled, the row reads "Cancelled!", the slot
    // comes back and the next pending row starts. False when no job runs for the row.
    bool Stop(const std::string &key) { return host.scheduler.Stop(key); }
    QString Folder() const { return host.downloadPath; }

    FakeJobHost host;
    FixedFileNamingTables tables;
    NoContentTypes sockets;
    jobs::DownloadWindowFactory factory { host, tables, sockets };
    QObject context;
    std::map<std::string, std::vector<std::string>> statuses;
    std::vector<int> slotCounts;
};

} // namespace rc::test
