#pragma once

#include "support/TestServers.h"

#include <QString>
#include <QTemporaryDir>

#include <unistd.h>

namespace rc::test {

// A small tmpfs of our own, mounted on a fresh temporary folder: a disk that really fills
// up. Mounting needs root (as in CI); Reason() says why it is not there otherwise, for
// GTEST_SKIP. The destructor unmounts it before the folder goes.
class SmallTmpfs
{
public:
    explicit SmallTmpfs(const QString &size)
    {
        if (!m_dir.isValid()) {
            m_reason = QStringLiteral("no temporary folder for the mount point");
            return;
        }
        if (::geteuid() != 0) {
            m_reason = QStringLiteral("mounting a tmpfs needs root; this test runs as root in CI");
            return;
        }
        QByteArray said;
        const int rc = RunProgram(QStringLiteral("mount"),
            { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                QStringLiteral("size=") + size + QStringLiteral(",mode=0700"),
                QStringLiteral("tmpfs"), m_dir.path() },
            &said, 20000);
        if (rc != 0) {
            m_reason = QStringLiteral("mount -t tmpfs is not permitted here: ")
                + QString::fromLocal8Bit(said).trimmed();
            return;
        }
        m_mounted = true;
    }
    ~SmallTmpfs()
    {
        if (!m_mounted)
            return;
        if (RunProgram(QStringLiteral("umount"), { m_dir.path() }, nullptr, 20000) != 0)
            RunProgram(
                QStringLiteral("umount"), { QStringLiteral("-l"), m_dir.path() }, nullptr, 20000);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool Mounted() const { return m_mounted; }
    std::string Reason() const { return m_reason.toStdString(); }
    QString Path() const { return m_dir.path(); }
    QString FilePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_reason;
};

} // namespace rc::test
