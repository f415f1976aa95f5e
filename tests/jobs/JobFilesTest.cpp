#include "jobs/JobFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rc::jobs {
namespace {

// Every file and folder below root, relative to it, sorted.
QStringList Listing(const QString &root)
{
    QStringList found;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

using Entries = std::vector<std::string>;

Entries With(Entries a, const Entries &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Makes the files of a listing: "name" empty, "name=text" with text, "name/" a folder.
void Make(const QString &root, const Entries &entries)
{
    for (const std::string &text : entries) {
        const QString entry = QString::fromStdString(text);
        if (entry.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(root + QLatin1Char('/') + entry);
            continue;
        }
        QFile file(root + QLatin1Char('/') + entry.section(QLatin1Char('='), 0, 0));
        QDir().mkpath(QFileInfo(file).path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(entry.section(QLatin1Char('='), 1).toUtf8());
    }
}

QStringList Names(const Entries &entries)
{
    QStringList names;
    for (const std::string &text : entries) {
        const QString entry = QString::fromStdString(text);
        QString name = entry.section(QLatin1Char('='), 0, 0);
        if (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        names << name;
    }
    names.sort();
    return names;
}

struct Case
{
    const char *what;
    JobKind kind;
    JobState state;
    bool reservedByProgram;
    bool stream;
    const char *name; // the row's Name
    const char *originalName; // file name for a download, input path for a conversion
    Entries before; // in the row's folder (another row's files among them)
    Entries after;
    // The empty file the program made was put aside and another empty file put under its
    // name since (the row's note records the first one).
    bool replacedSince = false;
};

JobRecord RowOf(const Case &c, const QString &folder)
{
    JobRecord row;
    row.key = "Key1";
    row.kind = c.kind;
    row.state = c.state;
    row.reservedByProgram = c.reservedByProgram;
    row.stream = c.stream;
    row.name = c.name;
    row.originalName = c.originalName;
    row.path = (folder + QLatin1Char('/')).toStdString();
    return row;
}

// The row as the program keeps it: a reservation's note carries the identity of the empty
// file it made (here, the one under the download's name when the row is made).
JobRecord NotedRowOf(const Case &c, const QString &folder)
{
    JobRecord row = RowOf(c, folder);
    if (c.kind == JobKind::Download && c.reservedByProgram) {
        const QString target = folder + QLatin1Char('/') + QLatin1String(c.originalName);
        row.reservedIdentity = FileIdentityText(target);
        if (c.replacedSince) {
            const QString aside = folder + QStringLiteral("/aside");
            QFile::rename(target, aside);
            QFile(target).open(QIODevice::WriteOnly);
            QFile::remove(aside);
        }
    }
    return row;
}

const Entries kOtherRow { "clip(2).mp4", "clip(2).mp4.part=zz", "clip(2).mp4.part.state=s" };

TEST(JobFiles, ADeletedRowLeavesOnlyFinishedAndForeignFiles)
{
    const Case cases[] = {
        { "stopped download", JobKind::Download, JobState::Cancelled, true, false, "clip(1).mp4",
            "clip(1).mp4",
            With({ "clip(1).mp4", "clip(1).mp4.part=abc", "clip(1).mp4.part.state=s" }, kOtherRow),
            kOtherRow },
        { "failed download, the user's own empty file under the name", JobKind::Download,
            JobState::Failed, false, false, "clip.mp4", "clip.mp4",
            { "clip.mp4", "clip.mp4.part=abc", "clip.mp4.part.state=s" }, { "clip.mp4" } },
        { "stopped over an older file of the same name", JobKind::Download, JobState::Cancelled,
            true, false, "clip.mp4", "clip.mp4", { "clip.mp4=old", "clip.mp4.part=new" },
            { "clip.mp4=old" } },
        { "finished download", JobKind::Download, JobState::Finished, true, false, "clip.mp4",
            "clip.mp4", With({ "clip.mp4=whole" }, kOtherRow),
            With({ "clip.mp4=whole" }, kOtherRow) },
        { "finished download of an empty file", JobKind::Download, JobState::Finished, true, false,
            "empty.mp4", "empty.mp4", { "empty.mp4" }, { "empty.mp4" } },
        { "pending stream with its pieces", JobKind::Download, JobState::Pending, true, true,
            "show.mp4", "show.mp4",
            { "show.mp4", "show.mp4.part", "show.mp4.part.d/", "show.mp4.part.d/v000001=piece",
                "show.mp4.part.d/v-init=init" },
            {} },
        { "stopped while converting after the download", JobKind::Download, JobState::Cancelled,
            true, false, "movie(1).mp3", "movie.flv", { "movie.flv=downloaded", "movie(1).mp3" },
            { "movie.flv=downloaded" } },
        { "stopped conversion", JobKind::Convert, JobState::Cancelled, true, false, "talk(1).mp3",
            "/elsewhere/talk.wav", With({ "talk(1).mp3" }, kOtherRow), kOtherRow },
        { "conversion whose output was there before", JobKind::Convert, JobState::Failed, false,
            false, "talk(1).mp3", "/elsewhere/talk.wav", { "talk(1).mp3" }, { "talk(1).mp3" } },
        { "finished conversion", JobKind::Convert, JobState::Finished, true, false, "talk(1).mp3",
            "/elsewhere/talk.wav", { "talk(1).mp3=sound" }, { "talk(1).mp3=sound" } },
        { "stopped download whose empty file was replaced by another since", JobKind::Download,
            JobState::Cancelled, true, false, "clip.mp4", "clip.mp4",
            { "clip.mp4", "clip.mp4.part=abc" }, { "clip.mp4" }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        Make(dir.path(), c.before);
        RemoveLeftovers(NotedRowOf(c, dir.path()));
        EXPECT_EQ(Listing(dir.path()), Names(c.after));
    }
}

// The input of a conversion is never removed, even when the row's name points at it.
TEST(JobFiles, AConversionNeverRemovesItsInput)
{
    QTemporaryDir dir;
    Make(dir.path(), { "talk.wav" });
    const Case c { "", JobKind::Convert, JobState::Cancelled, true, false, "talk.wav", "", {}, {} };
    JobRecord row = RowOf(c, dir.path());
    row.originalName = dir.filePath(QStringLiteral("talk.wav")).toStdString();
    RemoveLeftovers(row);
    EXPECT_EQ(Listing(dir.path()), QStringList { QStringLiteral("talk.wav") });
}

TEST(JobFiles, AReservationIsTheProgramsOnlyWhenTheNameWasFree)
{
    QTemporaryDir dir;
    Make(dir.path(), { "there.mp4" });
    struct Row
    {
        const char *target;
        bool before;
        bool after;
    };
    for (const Row &r : { Row { "free.mp4", false, true }, Row { "there.mp4", false, false },
             Row { "there.mp4", true, true } }) {
        JobRecord row;
        row.reservedByProgram = r.before;
        NoteReservation(row, dir.filePath(QLatin1String(r.target)));
        EXPECT_EQ(row.reservedByProgram, r.after) << r.target << " " << r.before;
    }
}

// A job still ending keeps its files until its object is gone: it may still write there,
// and its reservation keeps another job from the name meanwhile.
TEST(JobFiles, AJobStillEndingKeepsItsFilesUntilItIsGone)
{
    QTemporaryDir dir;
    Make(dir.path(), { "clip.mp4", "clip.mp4.part=abc", "clip.mp4.part.state=s" });
    const Case c { "", JobKind::Download, JobState::Downloading, true, false, "clip.mp4",
        "clip.mp4", {}, {} };
    auto *job = new QObject;
    RemoveLeftovers(NotedRowOf(c, dir.path()), job);
    QTest::qWait(0);
    EXPECT_EQ(Listing(dir.path()).size(), 3);
    delete job;
    EXPECT_TRUE(QTest::qWaitFor([&] { return Listing(dir.path()).isEmpty(); }, 5000))
        << Listing(dir.path()).join(QLatin1Char(' ')).toStdString();
}

} // namespace
} // namespace rc::jobs
