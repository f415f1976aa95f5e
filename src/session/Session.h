#pragma once

#include "detect/DownloadOffer.h"
#include "settings/Settings.h"
#include "support/RunResult.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace rc {

class DetectionEngine;

namespace jobs {
class JobList;
class JobListStore;
class JobScheduler;
} // namespace jobs

// The running program without its windows: detection, the job list, the scheduler that
// runs it, the list kept across runs and the hand-off of offers. Windows are views of it;
// the program builds it first and the main window from it. QtCore only.
//
//   Session session(settings.Record());
//   session.OpenSavedList(JobListStore::DefaultPath()); // the program's run only
//   connect(&session, &Session::offerReady, ...);      // an offer and its handle
//   connect(&session, &Session::jobEnded, ...);        // a row's run ended, typed
//
// The session follows the settings it needs as they change (MaxJobs, Connections per
// file, the download folder); nobody pushes them.
class Session final : public QObject, private detect::JobWindowFactory
{
    Q_OBJECT
public:
    // record must outlive the session. captureFolder: where the capture endpoints live
    // (empty: the user's runtime folder; tests pass their own so they never meet a running
    // program).
    explicit Session(
        Settings &record, const QString &captureFolder = {}, QObject *parent = nullptr);
    ~Session() override;

    Settings &Record() const { return m_record; }
    DetectionEngine &Detection() const { return *m_detection; }
    jobs::JobList &Jobs() const { return *m_jobs; }
    jobs::JobScheduler &Scheduler() const { return *m_scheduler; }

    // Keeps the job list in the file at path from now on, after appending the rows it
    // holds. Once per session; tests that do not ask for it never touch a saved list.
    void OpenSavedList(const QString &path);
    jobs::JobListStore *SavedList() const { return m_store.get(); }

    // The download folder of the settings with its placeholders expanded, ending in "/".
    const QString &DownloadPath() const { return m_downloadPath; }

    // Where offers go to be shown (the offer windows; it hands out their handles and may
    // drop an offer). Without one, each offer goes out under a handle of the session's own.
    // Either way offerReady tells of it, and ReleaseOffer(handle) answers it.
    void SetOfferWindows(detect::JobWindowFactory *windows) { m_offerWindows = windows; }
    void ReleaseOffer(std::int64_t handle);

Q_SIGNALS:
    void offerReady(const rc::detect::JobOffer &offer, std::int64_t handle);
    // The run of a row ended: by itself (its typed result), or stopped or deleted.
    void jobEnded(const std::string &key, const rc::RunResult &result);

private:
    std::int64_t OpenJobWindow(const detect::JobOffer &offer) override;
    void follow(SettingField field);

    Settings &m_record;
    int m_subscription = 0;
    DetectionEngine *m_detection = nullptr;
    jobs::JobList *m_jobs = nullptr;
    jobs::JobScheduler *m_scheduler = nullptr;
    std::unique_ptr<jobs::JobListStore> m_store;
    QString m_downloadPath;
    detect::JobWindowFactory *m_offerWindows = nullptr;
    std::int64_t m_nextHandle = 1;
};

} // namespace rc
