#pragma once

#include "support/RequestHeaders.h"

#include <QString>

#include <string>

namespace rc::jobs {
class JobScheduler;
}

namespace rc {

// An offer's download as the user chose it.
struct DownloadChoice
{
    QString folder; // where the file goes
    QString stem; // the file name without its extension
    QString extension; // without the dot; empty when stem is the whole name
    // The download window's name: the folder made one the file system takes, the stem cut
    // so that the file and the files beside it while it downloads get names it takes. A
    // name given whole (the command line's FILE) is taken as it is.
    bool fitName = false;
    // A name already taken (a file, or a row that will write it) becomes "stem(n)".
    bool freeName = false;
    enum class Start {
        Now, // runs at once (or waits for a slot)
        Stopped, // added stopped: the list's Start begins it
        ByCaller, // added new; the caller starts it once it listens to its end
    };
    Start start = Start::Now;
    std::string url;
    std::string playPath;
    std::string convertType;
    std::string size; // the size text the offer showed
    RequestHeaders headers;
    bool stream = false;
};

// A local file's conversion as the user chose it.
struct ConversionChoice
{
    QString inputFile;
    QString outputFolder;
    QString format; // a conversion profile's name
};

// The one place where an offer or a local file, with the user's choices, becomes a row of
// the job list: the name it is saved under (free of files and of other rows), the
// reservation of that name, and whether it starts now or waits stopped. The download
// window, the convert window and the command line hand their choices here.
//
//   JobIntake intake(scheduler);
//   const JobIntake::Added added = intake.AddDownload(choice);
//   // added.key: the row (empty when none was made); added.stem: the stem it took
class JobIntake
{
public:
    explicit JobIntake(jobs::JobScheduler &scheduler);

    struct Added
    {
        std::string key; // empty when no row was made
        QString stem; // the stem the row's file takes
    };
    Added AddDownload(const DownloadChoice &choice);
    // Starts at once; an empty key when the file is not there or the format names no
    // profile.
    std::string AddConversion(const ConversionChoice &choice);

    // A file that is there (and not hidden), or a download row that will write it.
    bool NameTaken(const QString &folder, const QString &fileName) const;
    // The first "stem(n)" free in folder, its stem cut to take the number; empty when
    // stem itself is free.
    QString FreeStem(const QString &folder, const QString &stem, const QString &extension) const;

private:
    jobs::JobScheduler &m_scheduler;
};

} // namespace rc
