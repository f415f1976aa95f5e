/*
 * Runs a loopback HTTP server for tests that meters out response bodies. Each connection gathers
 * its request head until the blank line, then onRequest either parks it for Answer (a path not
 * served) or writes the headers at once and queues a Going entry. pump walks those entries,
 * writing chunks while each socket's queue is under the window and, for held files, while the
 * shared budget set by Release and ReleaseAll allows. A socket that disconnects is dropped from
 * every map by forget, which also counts cut answers for ReleaseAsTaken. RunProgramServed runs a
 * child process while the event loop keeps serving.
 */
#include "support/HoldingServer.h"

#include <QDateTime>
#include <QLocale>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>

#include <algorithm>

namespace rc::test {

namespace {

// Bytes queued on one socket before more are taken from the budget: small enough that a
// released amount is what the client gets, large enough to keep loopback busy.
constexpr qint64 kWindowBytes = 256 * 1024;
// At most this many bytes go into one write, so one pass tops up a socket's queue in steps below
// the window.
constexpr qint64 kChunkBytes = 64 * 1024;

// Compares the part before the first colon, trimmed and lowered, with name, so name must be given
// in lower case; returns the trimmed rest of the first match, e.g. "Range:  bytes=5-\r" gives
// "bytes=5-", the trim also dropping the \r left by splitting on \n.
QByteArray HeaderValue(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    // Empty when absent, which callers treat as no header.
    return {};
}

} // namespace

HoldingServer::HoldingServer()
{
    // Port 0 lets the system pick a free port; Url reads it back through serverPort.
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                // A head can arrive over several reads, so bytes gather per socket until the blank
                // line that ends it is in.
                QByteArray &head = m_partial[socket];
                head += socket->readAll();
                if (!head.contains("\r\n\r\n"))
                    return;
                // Copied first, since head refers to the map entry that erase destroys.
                const QByteArray request = head;
                m_partial.erase(socket);
                // One request per connection: later bytes on this socket no longer reach this
                // handler.
                QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
                onRequest(socket, request);
            });
            // A drained queue is a chance to write more body, to this answer or any other.
            QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
            QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Dropped from every map before the socket is deleted later, because this runs
                // inside the socket's own signal; pump then lets the budget go to the other
                // answers.
                forget(socket);
                socket->deleteLater();
                pump();
            });
        }
    });
}

HoldingServer::~HoldingServer()
{
    // The sockets go with the listening server; none of them calls back into a half-gone us.
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
        QObject::disconnect(socket, nullptr, this, nullptr);
}

QString HoldingServer::Url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

void HoldingServer::Serve(const QString &path, const QByteArray &body, bool held)
{
    // Every version its own validators, as a replaced file on a real server has.
    ++m_versions;
    // One second past a fixed base per version, so each Serve gets its own Last-Modified, in HTTP
    // date form.
    const QDateTime date
        = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), QTimeZone::utc()).addSecs(m_versions);
    // Replaces any earlier file at path; answers already queued keep the body copied into their
    // Going.
    m_files[path] = File { body, "\"v" + QByteArray::number(m_versions) + "\"",
        QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1(),
        held };
}

void HoldingServer::Release(qint64 bytes)
{
    // Under ReleaseAll (-1) the limit stays lifted; otherwise the bytes add to what may still go
    // out.
    if (m_budget >= 0)
        m_budget += bytes;
    pump();
}

void HoldingServer::ReleaseAll()
{
    // Lasts for the rest of the server's life, since Release leaves -1 as it is.
    m_budget = -1;
    pump();
}

bool HoldingServer::ReleaseAsTaken(qint64 step, const std::function<qint64()> &taken,
    const std::function<bool()> &until, int timeoutMs)
{
    // Starting below any count of 0 or more makes the first poll release a step.
    qint64 next = -1;
    int cutAtRelease = m_cut;
    return QTest::qWaitFor(
        [&] {
            if (until())
                return true;
            // Bytes that went to a connection the client had already closed (a stopped
            // run's, not yet noticed here) never reach it: those are let out again.
            const qint64 now = taken();
            // Releases once the client has counted everything up to the last release, e.g. step
            // 1000: release at taken 0, next at 1000; or when a connection was cut since then and
            // nothing released is left to send, because bytes lost with it would never be counted.
            if (now >= next || (m_cut != cutAtRelease && Drained())) {
                next = now + step;
                cutAtRelease = m_cut;
                Release(step);
            }
            return false;
        },
        timeoutMs);
}

bool HoldingServer::Drained() const
{
    // True only under a finite, used-up budget with every open answer's socket queue empty; under
    // ReleaseAll it stays false.
    return m_budget == 0 && std::all_of(m_answers.begin(), m_answers.end(), [](const Going &a) {
        return a.socket->bytesToWrite() == 0;
    });
}

void HoldingServer::Answer(const QString &path, const QByteArray &response)
{
    const auto waiting = m_waiting.find(path);
    // Does nothing unless a request for path waits.
    if (waiting == m_waiting.end())
        return;
    QTcpSocket *socket = waiting->second;
    m_waiting.erase(waiting);
    // Every unanswered log entry for this path takes the three digits after "HTTP/1.1 " as its
    // status, e.g. "HTTP/1.1 404 Not Found" gives 404.
    for (Request &r : m_log)
        if (r.path == path && r.status == 0)
            r.status = response.mid(9, 3).toInt();
    socket->write(response);
    // Closes once the queued response has gone out.
    socket->disconnectFromHost();
}

void HoldingServer::onRequest(QTcpSocket *socket, const QByteArray &head)
{
    // The request line split on spaces gives method, path and version; value() yields empty for a
    // missing part.
    const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray method = words.value(0);
    const QString path = QString::fromLatin1(words.value(1));
    Request logged { path, HeaderValue(head, "range"), HeaderValue(head, "user-agent"),
        HeaderValue(head, "cookie") };
    const auto file = m_files.find(path);
    if (file == m_files.end()) {
        m_waiting[path] = socket;
        m_log.push_back(logged);
        return;
    }
    const File &f = file->second;
    const qint64 size = f.body.size();
    qint64 from = 0;
    qint64 to = size; // exclusive
    bool partial = false;
    const QByteArray ifRange = HeaderValue(head, "if-range");
    // No If-Range, or one matching the current ETag or date, lets a range apply; a stale validator
    // gets the whole body with 200.
    const bool sameFile = ifRange.isEmpty() || ifRange == f.etag || ifRange == f.lastModified;
    if (logged.range.startsWith("bytes=") && sameFile) {
        const QByteArray spec = logged.range.mid(6);
        const qsizetype dash = spec.indexOf('-');
        bool fromOk = false;
        bool toOk = false;
        // E.g. size 5000 and "bytes=1000-1999" give from 1000, to 2000; "bytes=1000-" leaves to at
        // size, and a last past the end is clamped to size.
        const qint64 first = spec.left(dash).toLongLong(&fromOk);
        const qint64 last = spec.mid(dash + 1).toLongLong(&toOk);
        if (dash > 0 && fromOk) {
            partial = true;
            from = first;
            to = toOk ? std::min(size, last + 1) : size;
        } else if (dash == 0 && toOk) { // "bytes=-n": the last n bytes
            partial = true;
            // E.g. "bytes=-300" on 5000 bytes gives from 4700; a suffix longer than the file
            // starts at 0, and "bytes=-0" gives from 5000, which is answered 416.
            from = std::max<qint64>(0, size - last);
        }
    }
    QByteArray answer;
    // Zeroing from and to leaves the queued answer nothing to send, so pump just closes it.
    if (partial && from >= size) {
        logged.status = 416;
        answer = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */"
            + QByteArray::number(size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        from = to = 0;
    } else {
        logged.status = partial ? 206 : 200;
        // Content-Range ends inclusive, hence to - 1.
        answer = partial
            ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from)
                + "-" + QByteArray::number(to - 1) + "/" + QByteArray::number(size) + "\r\n"
            : QByteArray("HTTP/1.1 200 OK\r\n");
        answer += "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\n"
                  "Content-Length: "
            + QByteArray::number(to - from) + "\r\nETag: " + f.etag
            + "\r\nLast-Modified: " + f.lastModified + "\r\nConnection: close\r\n\r\n";
    }
    m_log.push_back(logged);
    socket->write(answer);
    // HEAD gets the same headers, with the body's length, but an empty range to send.
    if (method == "HEAD")
        from = to;
    // Every answer is queued, even a 416 or HEAD; request indexes the log entry just pushed.
    m_answers.push_back(Going { socket, f.body, from, from, to, f.held, m_log.size() - 1 });
    pump();
}

void HoldingServer::pump()
{
    // A socket that closes while this runs calls back here: that round waits for this one.
    if (m_pumping) {
        m_pumpAgain = true;
        return;
    }
    m_pumping = true;
    // Repeats until a pass ends with no nested call, so a call made during a pass is not lost.
    do {
        m_pumpAgain = false;
        pumpOnce();
    } while (m_pumpAgain);
    m_pumping = false;
}

void HoldingServer::pumpOnce()
{
    for (auto it = m_answers.begin(); it != m_answers.end();) {
        Going &a = *it;
        while (a.next < a.end && a.socket->bytesToWrite() < kWindowBytes) {
            qint64 take = std::min(kChunkBytes, a.end - a.next);
            // Held bodies take at most the shared budget and wait once it reaches 0; unheld ones
            // ignore it.
            if (a.held && m_budget >= 0)
                take = std::min(take, m_budget);
            if (take <= 0)
                break;
            a.socket->write(a.body.constData() + a.next, take);
            a.next += take;
            // Counts bytes handed to the socket, not bytes the client has read.
            m_log[a.request].sent += take;
            if (a.held && m_budget >= 0)
                m_budget -= take;
        }
        if (a.next < a.end) {
            ++it;
            continue;
        }
        // All of it written: the connection closes once the last byte is out.
        QTcpSocket *socket = a.socket;
        // Erased before disconnecting, because disconnectFromHost can emit disconnected at once,
        // and forget must then not find this entry mid-loop.
        it = m_answers.erase(it);
        socket->disconnectFromHost();
    }
}

void HoldingServer::forget(QTcpSocket *socket)
{
    m_partial.erase(socket);
    for (auto it = m_waiting.begin(); it != m_waiting.end();)
        it = it->second == socket ? m_waiting.erase(it) : std::next(it);
    m_answers.remove_if([this, socket](const Going &a) {
        // An answer counts as cut only when its connection closes after some body went out (next
        // past start).
        m_cut += a.socket == socket && a.next > a.start;
        return a.socket == socket;
    });
}

int RunProgramServed(
    const QString &program, const QStringList &args, QByteArray *output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return -1;
    // Polls in the event loop instead of blocking, so servers on this thread keep answering.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill(); // our own child, by its process id
        process.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = process.readAll();
    // A crash counts as -1, as a failed start or a timeout does.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace rc::test
