#pragma once

// A stand-in for the main window, for tests of the jobs and their windows: a real job list
// with its real scheduler and a real settings record in a temporary program folder, and a
// note of what the windows asked of the main window and of the runs the scheduler began
// and ended.

#include "jobs/JobHost.h"
#include "jobs/JobList.h"
#include "jobs/JobScheduler.h"
#include "settings/Settings.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rc::test {

class FakeJobHost final : public jobs::JobHost
{
public:
    FakeJobHost()
        : settings(ProgramFolder(), (dir.path() + QStringLiteral("/home/")).toStdString())
    {
        QDir().mkpath(dir.path() + QStringLiteral("/home"));
        QDir().mkpath(dir.path() + QStringLiteral("/Download"));
        downloadPath = dir.path() + QStringLiteral("/Download/");
        folderHistory << downloadPath << QStringLiteral("Clear");
        scheduler.SetMaxJobs(2); // the main window's value until its settings are applied
        scheduler.SetDeleteOriginal([this] { return settings.Get(setting::DeleteOriginal); });
        // What the list's buttons follow: every run handed in, every end.
        QObject::connect(&scheduler, &jobs::JobScheduler::jobStarted, &scheduler,
            [this](const std::string &) { ++jobStarts; });
        QObject::connect(&scheduler, &jobs::JobScheduler::jobPending, &scheduler,
            [this](const std::string &) { ++jobStarts; });
        QObject::connect(&scheduler, &jobs::JobScheduler::jobEnded, &scheduler,
            [this](const std::string &key, const RunResult &result) {
                ends.emplace_back(key, result);
            });
    }

    std::string ProgramFolder() const { return (dir.path() + QStringLiteral("/")).toStdString(); }

    jobs::JobScheduler &Scheduler() override { return scheduler; }
    Settings &Record() override { return settings; }
    QString DownloadPath() const override { return downloadPath; }
    QStringList &FolderHistory() override { return folderHistory; }
    void ShowDownloadPage() override { ++downloadPageShown; }
    void SelectRow(const std::string &key) override { selectedKey = key; }
    void ReleaseOffer(std::int64_t handle) override { releasedOffers.push_back(handle); }

    QTemporaryDir dir;
    jobs::JobList jobs;
    jobs::JobScheduler scheduler { jobs };
    Settings settings;
    QString downloadPath;
    QStringList folderHistory;
    int downloadPageShown = 0;
    std::string selectedKey;
    int jobStarts = 0; // started or pending
    std::vector<std::pair<std::string, RunResult>> ends;
    std::vector<std::int64_t> releasedOffers;
};

} // namespace rc::test
