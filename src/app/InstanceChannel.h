#pragma once

#include "detect/FramedEndpoint.h"

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace rc {

// How a later start reaches the running program: a local endpoint in the user's runtime
// folder (user-only; every peer's uid is checked) on which the later start asks the
// running one to bring its main window forward, and then ends.
class InstanceChannel final : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *EndpointName = "Reelcatch_instance";

    explicit InstanceChannel(QObject *parent = nullptr);

    // Listens in runtimeFolder (created when missing); false when that is not possible.
    bool Listen(const QString &runtimeFolder);
    // On each request, brings forward the window `window` returns (none: nothing to show).
    void ShowOnRequest(std::function<QWidget *()> window);

    // From a later start: asks the program listening in runtimeFolder to show its main
    // window. Blocks for at most timeoutMs (the later start has nothing else to do); false
    // when nobody listens or the request could not be written.
    static bool AskToShow(const QString &runtimeFolder, int timeoutMs = 2000);

Q_SIGNALS:
    void showRequested();

private:
    FramedEndpoint m_endpoint;
};

// Shows a window that may be hidden in the tray or minimised, in its normal size, raised
// and active.
void BringForward(QWidget &window);

} // namespace rc
