#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <list>
#include <map>

class QTcpSocket;

namespace rc::test {

// An HTTP server on 127.0.0.1 whose answers go out only as far as the test lets them: a
// test that acts "while the transfer runs" (kill, stop, count connections) makes that state
// itself instead of racing the machine's speed. It lives on the test's thread, so it
// answers while the test waits in an event loop (QTest::qWaitFor).
//
// Served files (Serve): GET and HEAD, one byte range per request (206 with Content-Range,
// 416 beyond the end), If-Range against the ETag or Last-Modified, "Connection: close".
// Headers go out at once; the bodies of held files only as far as Release allowed, shared
// by all answers in the order they asked.
// Any other path: the request waits whole until the test answers it (Answer).
class HoldingServer final : public QObject
{
public:
    HoldingServer();
    ~HoldingServer() override;
    HoldingServer(const HoldingServer &) = delete;
    HoldingServer &operator=(const HoldingServer &) = delete;

    QString Url(const QString &path) const; // path begins with "/"

    // Serves body at path from now on; a new body is another file (a new ETag and date).
    // Answers already under way keep the body they began with. held = false: this path's
    // bodies go out whole, without waiting for Release.
    void Serve(const QString &path, const QByteArray &body, bool held = true);
    // `bytes` more body bytes may go out; or every byte, from now on.
    void Release(qint64 bytes);
    void ReleaseAll();
    // Waits in the event loop until `until` holds, letting out `step` more bytes each time
    // the client has taken (by its own count, `taken`) all that went before: the transfer
    // goes only as fast as the test looks, so a small step shows each stage on its way.
    // False when `until` did not come within timeoutMs.
    bool ReleaseAsTaken(qint64 step, const std::function<qint64()> &taken,
        const std::function<bool()> &until, int timeoutMs);

    struct Request
    {
        QString path;
        QByteArray range; // the Range header's value, empty without one
        QByteArray agent; // User-Agent
        QByteArray cookie; // Cookie
        int status = 0; // 0 while the request waits for Answer
        qint64 sent = 0; // body bytes sent
    };
    // Every request so far, in the order they came.
    const QList<Request> &Requests() const { return m_log; }
    // Answers of served files whose body is not yet all written (going, or held).
    int OpenAnswers() const { return static_cast<int>(m_answers.size()); }
    // Everything released is out of this process (in the kernel's queues or read), and the
    // answers still open wait for more.
    bool Drained() const;

    // A request for a path that is not served waits for the test: Holds tells whether one
    // waits, Answer sends it a whole response (status line, headers, body) and closes.
    bool Holds(const QString &path) const { return m_waiting.count(path) != 0; }
    void Answer(const QString &path, const QByteArray &response);

private:
    struct File
    {
        QByteArray body;
        QByteArray etag;
        QByteArray lastModified;
        bool held = true;
    };
    struct Going
    {
        QTcpSocket *socket = nullptr;
        QByteArray body; // the file as it was when the answer began
        qint64 start = 0;
        qint64 next = 0;
        qint64 end = 0;
        bool held = true;
        qsizetype request = 0; // its line in m_log
    };

    void onRequest(QTcpSocket *socket, const QByteArray &head);
    void pump();
    void pumpOnce();
    void forget(QTcpSocket *socket);

    std::map<QString, File> m_files;
    std::map<QTcpSocket *, QByteArray> m_partial; // request heads still arriving
    std::map<QString, QTcpSocket *> m_waiting;
    std::list<Going> m_answers;
    QList<Request> m_log;
    qint64 m_budget = 0; // -1: no limit
    bool m_pumping = false;
    bool m_pumpAgain = false;
    int m_versions = 0;
    int m_cut = 0; // answers whose connection closed after some of their body went out
    QTcpServer m_server;
};

// RunProgram (TestServers.h) for a program served from this thread: it waits in the event
// loop, so a HoldingServer of the test answers meanwhile.
int RunProgramServed(const QString &program, const QStringList &args, QByteArray *output = nullptr,
    int timeoutMs = 120000);

} // namespace rc::test
