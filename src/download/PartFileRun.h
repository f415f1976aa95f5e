#pragma once

#include "process/CDOSOutputs.h"
#include "support/RunResult.h"

#include <QString>
#include <QStringList>

#include <memory>

class QObject;

namespace rc {

// Puts the file at `part` in place of `target` in one step, so the target is never
// half-written. Returns the reason it failed, or an empty text; `part` stays either way.
// error, when given, receives the system's error number of a failure.
QString ReplaceTargetWithPart(const QString &part, const QString &target, int *error = nullptr);

// The file handling of a download done by an outside tool: the tool only ever writes
// "<target>.part", the target's name is reserved at the start, the part replaces the
// target on a clean end and is removed on a failed, cancelled or abandoned run, so an
// existing target survives anything but success. The owner listens to objDos() itself
// and decides from the tool's output and exit code whether a run succeeded.
class PartFileRun final
{
public:
    // `owner` is the object listening to objDos(); it is cut off before the tool is ended
    // on destruction, which waits for a running tool and then removes its part.
    explicit PartFileRun(QObject *owner);
    ~PartFileRun();
    PartFileRun(const PartFileRun &) = delete;
    PartFileRun &operator=(const PartFileRun &) = delete;

    static QString PartPath(const QString &target) { return target + QStringLiteral(".part"); }

    CDOSOutputs &objDos() { return *m_objDos; }
    const CDOSOutputs &objDos() const { return *m_objDos; }
    const QString &Target() const { return m_target; }
    // Started and its end not yet raised by the owner.
    bool Open() const { return m_runOpen; }

    // Forgets the last run and creates `target` empty when it does not exist. Completed,
    // or the failure (its kind from the system's error) with the system's words.
    RunResult Prepare(const QString &target);
    // Starts the tool; false when it could not be started (the runner has shown why).
    bool Start(const QString &shownText, const QString &program, const QStringList &arguments);
    // Stops the tool and removes its part; false when no run is open.
    bool Cancel();

    enum class Over {
        Nothing, // cancelled or already ended: the owner has raised its end
        StartFailed, // the tool never ran; the part is gone
        Exited, // the owner judges the exit code, then calls Discard() or PutInPlace()
    };
    // Called when the tool has ended; closes the run.
    Over Finish();
    void Discard();
    // Replaces the target with the part: Completed, or the failure (the part then removed).
    RunResult PutInPlace();

private:
    QObject *m_owner;
    std::unique_ptr<CDOSOutputs> m_objDos;
    QString m_target;
    bool m_runOpen = false;
    bool m_cancelled = false;
};

} // namespace rc
