#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace rc {

// The answer of one update check.
struct UpdateInfo
{
    bool reached = false; // the server answered with a version.ini naming a version
    bool found = false; // a version other than the running one is published
    QString version; // the published version text
    QString url; // the installer's address
    QString description; // shown to the user
    QString sha256; // the installer's published checksum (may be empty or malformed)
};

// The running version's text, "major.minor.revision".
QString RunningVersionText();

// Where version.ini is fetched from: the build's RC_UPDATE_SERVER followed by
// "/rcxdata/version.ini". Tests point the check at a local server with
// SetUpdateServerForTesting("http://127.0.0.1:PORT") (an empty text restores the build's).
QString VersionIniUrl();
void SetUpdateServerForTesting(const QString &server);

// The fetch gives up after this long and answers "not found" (10 s unless a test shortens it).
void SetUpdateFetchTimeoutForTesting(int milliseconds); // 0 restores the default

// One asynchronous fetch of version.ini. The file is stored in the program folder under
// its own name ("version.ini") and removed again when an update was found; when nothing
// is offered it stays (the next check replaces it). Network failures, HTTP errors, the
// time-out and a file without "version" answer "not found" and not reached; an unwritable
// program folder only means the copy is not kept.
// `finished` is raised exactly once, from the event loop, never from Start().
class UpdateFetcher : public QObject
{
    Q_OBJECT
public:
    explicit UpdateFetcher(QObject *parent = nullptr);
    ~UpdateFetcher() override;

    void Start();

Q_SIGNALS:
    void finished(const rc::UpdateInfo &info);

private:
    void onReplyFinished();
    void finish(const UpdateInfo &info);

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer *m_deadline = nullptr;
    bool m_done = false;
};

// Runs one fetch and calls `done` with its answer. The fetch is tied to `context`: when
// the context is destroyed first, `done` is never called.
void FetchUpdateInfo(QObject *context, std::function<void(const UpdateInfo &)> done);

// True when the file's SHA-256 equals `expectedHex` (64 hex digits, any case). A missing
// or malformed checksum, or an unreadable file, never matches.
bool FileMatchesSha256(const QString &path, const QString &expectedHex);

} // namespace rc
