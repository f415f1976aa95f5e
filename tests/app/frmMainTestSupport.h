#pragma once

#include "support/Notifier.h"
#include "support/ProgramFolder.h"
#include "support/TestServers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rc::test {

// Keeps every message a component shows instead of opening a message box.
class RecordingNotifier final : public Notifier
{
public:
    struct Message
    {
        MessageIcon icon;
        std::string caption;
        std::string text;
    };
    RecordingNotifier() { SetDefaultNotifier(this); }
    ~RecordingNotifier() override { SetDefaultNotifier(nullptr); }
    void ShowMessage(MessageIcon icon, const std::string &caption, const std::string &text) override
    {
        messages.push_back({ icon, caption, text });
    }
    std::vector<Message> messages;
};

// A program folder of its own in a temporary folder: the installed setting.ini (with
// chosen keys replaced), an empty Core.dll and the built skin; the program folder of the
// process points there while it lives. XDG folders and $HOME point inside it too, so nothing
// the program writes for the desktop (start with the session, the initial download folder)
// reaches the real home.
class TestProgramFolder
{
public:
    explicit TestProgramFolder(bool withCoreDll = true)
    {
        EXPECT_TRUE(m_dir.isValid());
        m_path = m_dir.path() + QLatin1Char('/');
        QFile::copy(SourceDir() + QStringLiteral("assets/setting.ini"), SettingsPath());
        QFile::setPermissions(SettingsPath(), QFile::ReadOwner | QFile::WriteOwner);
        if (withCoreDll) {
            QFile core(m_path + QStringLiteral("Core.dll"));
            EXPECT_TRUE(core.open(QIODevice::WriteOnly));
        }
        QDir().mkpath(m_path + QStringLiteral("skin"));
        QFile::copy(BuiltProgramDir() + QStringLiteral("skin/bg_rcx.bmp"),
            m_path + QStringLiteral("skin/bg_rcx.bmp"));
        QDir().mkpath(m_path + QStringLiteral("config"));
        QDir().mkpath(m_path + QStringLiteral("runtime"));
        // A runtime folder must be the user's alone, or it is not used.
        QFile::setPermissions(m_path + QStringLiteral("runtime"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", (m_path + QStringLiteral("config")).toLocal8Bit());
        QDir().mkpath(HomePath());
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", HomePath().toLocal8Bit());
        SetProgramFolderForTesting(m_path);
        // Never the user's own download folder.
        SetSetting(QStringLiteral("Default location"), m_path + QStringLiteral("Downloads/"));
    }
    ~TestProgramFolder()
    {
        SetProgramFolderForTesting(QString());
        if (m_oldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
        qputenv("HOME", m_oldHome);
    }
    TestProgramFolder(const TestProgramFolder &) = delete;
    TestProgramFolder &operator=(const TestProgramFolder &) = delete;

    QString Path() const { return m_path; }
    QString SettingsPath() const { return m_path + QStringLiteral("setting.ini"); }
    QString RuntimeFolder() const { return m_path + QStringLiteral("runtime"); }
    QString HomePath() const { return m_path + QStringLiteral("home/"); }

    // Replaces the value of `key` (the first line "key=...") in setting.ini.
    void SetSetting(const QString &key, const QString &value)
    {
        QString text = QString::fromUtf8(SettingsBytes());
        const QRegularExpression line(
            QStringLiteral("(?m)^") + QRegularExpression::escape(key) + QStringLiteral("=.*$"));
        EXPECT_TRUE(text.contains(line)) << key.toStdString();
        text.replace(line, key + QLatin1Char('=') + value);
        QFile file(SettingsPath());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    QByteArray SettingsBytes() const
    {
        QFile file(SettingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    QByteArray m_oldConfig;
    QByteArray m_oldHome;
};

} // namespace rc::test
