/*
 * Serves the line commands described in TestControl.h on a local socket named by RC_TEST_CONTROL.
 * The constructor claims the path only when it is free or holds a dead socket of this user, and
 * then listens. onConnection wires each client so that every complete line goes to answer, and the
 * JSON reply is written back followed by a newline. answer reads the main window's job list and
 * controls directly, and finds windows by the decimal id that describe hands out, so a client
 * first asks for windows and then names one in click or choose.
 */
#include "app/TestControl.h"

#include "ui/JobsController.h"
#include "ui/frmMain.h"
#include "jobs/JobList.h"
#include "ui/JobListView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace rc {
namespace {

// Empty when the variable is unset, which Requested takes to mean that no test control is wanted.
QString controlPath()
{
    return qEnvironmentVariable("RC_TEST_CONTROL");
}

// Whether a file at path may be replaced by our socket: nothing there, or a socket of this
// user's that no one answers on any more (left by a run that ended without closing it).
// Anything else (a regular file, a folder, a live socket) is never removed.
bool MayTakePath(const QString &path)
{
    // lstat, not stat, so a symbolic link at the path is judged as itself rather than followed;
    // any error other than a missing file refuses the path.
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return false;
    // A connect that succeeds within 500 ms means another process still serves this path.
    QLocalSocket probe;
    probe.connectToServer(path);
    const bool live = probe.waitForConnected(500);
    probe.abort();
    return !live;
}

// The id is the window's address printed in decimal, as describe writes it. Only current top-level
// widgets are compared, so the id of a window that is gone finds nothing.
QWidget *windowById(const QByteArray &id)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (QByteArray::number(reinterpret_cast<quintptr>(w)) == id)
            return w;
    }
    return nullptr;
}

// Controls are keyed by object name, so a later child with the same name replaces an earlier one;
// unnamed children and Qt's internal qt_ ones are left out. Labels and line edits give their text,
// buttons an object with text, enabled and checked, and drop-down lists their current text and
// every item.
QJsonObject describe(QWidget *window)
{
    QJsonObject controls;
    for (QWidget *child : window->findChildren<QWidget *>()) {
        const QString name = child->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        if (auto *label = qobject_cast<QLabel *>(child))
            controls.insert(name, label->text());
        else if (auto *edit = qobject_cast<QLineEdit *>(child))
            controls.insert(name, edit->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(child))
            controls.insert(name,
                QJsonObject { { QStringLiteral("text"), button->text() },
                    { QStringLiteral("enabled"), button->isEnabled() },
                    { QStringLiteral("checked"), button->isChecked() } });
        else if (auto *combo = qobject_cast<QComboBox *>(child)) {
            QJsonArray items;
            for (int i = 0; i < combo->count(); ++i)
                items.append(combo->itemText(i));
            controls.insert(name,
                QJsonObject { { QStringLiteral("text"), combo->currentText() },
                    { QStringLiteral("items"), items } });
        }
    }
    // A message box's text is in a label of Qt's own naming.
    if (auto *box = qobject_cast<QMessageBox *>(window))
        controls.insert(QStringLiteral("text"), box->text());
    return QJsonObject { { QStringLiteral("id"),
                             QString::number(reinterpret_cast<quintptr>(window)) },
        { QStringLiteral("title"), window->windowTitle() },
        { QStringLiteral("class"), QString::fromLatin1(window->metaObject()->className()) },
        { QStringLiteral("controls"), controls } };
}

// Compact, so the whole answer stays on the one line the protocol promises; any value that is not
// an array is written as an object.
QByteArray json(const QJsonValue &value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

QByteArray failure(const QString &text)
{
    return json(QJsonObject { { QStringLiteral("error"), text } });
}

} // namespace

bool TestControl::Requested()
{
    return !controlPath().isEmpty();
}

TestControl::TestControl(frmMain &window, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_server(new QLocalServer(this))
{
    // Set before listen, so the socket is created readable and writable by this user only.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = controlPath();
    // Refusing returns before listen and before the connect, so no client is served in this run.
    if (!MayTakePath(path)) {
        std::fprintf(stderr, "test control: %s exists and is not a stale socket; not listening\n",
            qPrintable(path));
        return;
    }
    // Removes the stale socket file that MayTakePath accepted; listen would fail on a path that
    // still exists.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path))
        std::fprintf(stderr, "test control: cannot listen on %s\n", qPrintable(path));
    connect(m_server, &QLocalServer::newConnection, this, &TestControl::onConnection);
}

TestControl::~TestControl() = default;

void TestControl::onConnection()
{
    // Drains every pending connection. Each socket deletes itself once its peer disconnects, and
    // only whole lines are answered: a partial line stays buffered until the rest arrives.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine().trimmed();
                socket->write(answer(line) + '\n');
            }
        });
    }
}

QByteArray TestControl::answer(const QByteArray &line)
{
    // Split on single spaces, so two blanks in a row make an empty word. An empty line has an
    // empty command and gets the unknown-command answer.
    const QList<QByteArray> words = line.split(' ');
    const QByteArray command = words.value(0);
    if (command == "windows") {
        QJsonArray windows;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible())
                windows.append(describe(w));
        }
        return json(windows);
    }
    if (command == "rows") {
        QJsonArray rows;
        // Reads what the tree shows, row by row in display order, rather than the job records.
        QTreeWidget *list = m_window.listviewDownload();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QJsonArray columns;
            for (int c = 0; c < list->columnCount(); ++c)
                columns.append(list->topLevelItem(i)->text(c));
            rows.append(columns);
        }
        return json(rows);
    }
    if (command == "select") {
        // As a click on the row would: selected, with the buttons set from it.
        bool number = false;
        // Example: "select 2" with three rows selects the third row's key, while "select 3" or
        // "select x" gets the failure.
        const int index = words.value(1).toInt(&number);
        if (!number || index < 0 || index >= m_window.Jobs().RowCount())
            return failure(QStringLiteral("no such row"));
        m_window.JobCommands().SelectRow(
            m_window.Jobs().Rows()[static_cast<std::size_t>(index)].key);
        return json(QJsonObject { { QStringLiteral("ok"), true } });
    }
    if (command == "click" || command == "choose") {
        QWidget *window = windowById(words.value(1));
        if (!window)
            return failure(QStringLiteral("no such window"));
        const QString name = QString::fromUtf8(words.value(2));
        if (command == "click") {
            auto *button = window->findChild<QAbstractButton *>(name);
            if (!button)
                return failure(QStringLiteral("no such button"));
            button->click();
            return json(QJsonObject { { QStringLiteral("ok"), true } });
        }
        auto *combo = window->findChild<QComboBox *>(name);
        // TEXT is everything after the third word and its space, so it may contain blanks.
        // Example: "choose 140213 cboFormat High quality" skips 6+6+9 characters plus 3 spaces, 24
        // in all, leaving "High quality".
        const QString text = QString::fromUtf8(
            line.mid(words.value(0).size() + words.value(1).size() + words.value(2).size() + 3));
        // A missing drop-down list and a missing entry both give the same failure.
        const int index = combo ? combo->findText(text) : -1;
        if (index < 0)
            return failure(QStringLiteral("no such entry"));
        combo->setCurrentIndex(index);
        return json(QJsonObject { { QStringLiteral("ok"), true } });
    }
    return failure(QStringLiteral("unknown command"));
}

} // namespace rc
