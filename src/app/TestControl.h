#pragma once

#include <QObject>

class QLocalServer;
class QLocalSocket;

namespace rc {

class frmMain;

// When RC_TEST_CONTROL names a socket path, the program answers a few line commands on it,
// so end-to-end tests can drive the built program the way a user would, through its
// windows' own controls:
//   windows                         -> the visible top-level windows with the texts of their
//                                      named controls (labels, boxes, buttons, lists)
//   click WINDOW_ID CONTROL         -> clicks the named button of that window
//   choose WINDOW_ID CONTROL TEXT   -> picks TEXT in the named drop-down list
//   rows                            -> the job list's rows, every column's text
//   select INDEX                    -> selects the job list's row INDEX (from 0) as a click
// Every answer is one line of JSON. Only a process of the same user can connect (the socket
// is created with user-only permissions), and nothing listens without the variable.
class TestControl final : public QObject
{
    Q_OBJECT
public:
    static bool Requested();
    explicit TestControl(frmMain &window, QObject *parent = nullptr);
    ~TestControl() override;

private:
    void onConnection();
    QByteArray answer(const QByteArray &line);

    frmMain &m_window;
    QLocalServer *m_server;
};

} // namespace rc
