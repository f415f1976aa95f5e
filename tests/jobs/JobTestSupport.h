#pragma once

// A stand-in for the main window, for tests of the job windows: a real job list and a real
// settings record in a temporary program folder, and a note of what the windows asked of
// the main window.

#include "jobs/JobHost.h"
#include "jobs/JobList.h"
#include "settings/Settings.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>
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
    }

    std::string ProgramFolder() const { return (dir.path() + QStringLiteral("/")).toStdString(); }

    jobs::JobList &Jobs() override { return jobs; }
    Settings &Record() override { return settings; }
    QString DownloadPath() const override { return downloadPath; }
    QStringList &FolderHistory() override { return folderHistory; }
    void ShowDownloadPage() override { ++downloadPageShown; }
    void SelectRow(const std::string &key) override { selectedKey = key; }
    void ReSetBtnState() override { ++buttonResets; }
    void JobStarted() override { ++jobStarts; }
    void ReleaseOffer(std::int64_t handle) override { releasedOffers.push_back(handle); }

    QTemporaryDir dir;
    jobs::JobList jobs;
    Settings settings;
    QString downloadPath;
    QStringList folderHistory;
    int downloadPageShown = 0;
    std::string selectedKey;
    int buttonResets = 0;
    int jobStarts = 0;
    std::vector<std::int64_t> releasedOffers;
};

} // namespace rc::test
