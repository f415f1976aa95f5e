#pragma once

// The program as a benchmark driver runs it: its session, then its main window (offscreen)
// on it, on a copy of the program folder, whose setting.ini it reads, and the offer windows
// answered as a user would.

#include "app/ProgramSettings.h"
#include "session/Session.h"
#include "support/ProgramFolder.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>

namespace rc::bench {

class ProgramUnderBench
{
public:
    // folderArgument: the copy of the program folder, as given on the command line.
    explicit ProgramUnderBench(const char *folderArgument)
        : folder(Enter(folderArgument))
        , settings(folder.toStdString(), (folder + QStringLiteral("home/")).toStdString())
        , session(Loaded(settings).Record(), folder + QStringLiteral("runtime"))
        , window(session, settings)
    {
        settings.ConnectMainWindow(window);
        window.Load();
    }

    const QString folder; // ends in '/'
    rc::ProgramSettings settings;
    rc::Session session;
    rc::frmMain window;

private:
    // Settings are read before the window that reads them is made.
    static rc::ProgramSettings &Loaded(rc::ProgramSettings &settings)
    {
        settings.LoadSettings();
        return settings;
    }
    // The folder, made the program's and the current one before anything reads settings.
    static QString Enter(const char *folderArgument)
    {
        const QString path
            = QDir(QString::fromLocal8Bit(folderArgument)).absolutePath() + QLatin1Char('/');
        rc::SetProgramFolderForTesting(path);
        QDir::setCurrent(path);
        return path;
    }
};

// Clicks "Download" in every offer window that is up and was not answered yet; how many it
// answered.
inline int AnswerOfferWindows()
{
    int answered = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->property("benchOffer").toBool()
            || w->windowTitle() != QStringLiteral("Creat New Download"))
            continue;
        auto *download = w->findChild<QAbstractButton *>(QStringLiteral("CmdStartDownload"));
        if (!download)
            continue;
        w->setProperty("benchOffer", true);
        download->click();
        ++answered;
    }
    return answered;
}

} // namespace rc::bench
