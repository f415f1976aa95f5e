// reelcatch-cli convert / profiles, run as the user runs them.
#include "ConvertTestSupport.h"

#include "convert/ConversionProfiles.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace rc {
namespace {

// Path of the built command-line program inside the build's program folder.
QString Cli()
{
    return test::BuiltProgramDir() + QStringLiteral("reelcatch-cli");
}

TEST(CliConvert, ProfilesListsTheFormatList)
{
    QByteArray out;
    // The program must exit with 0 and print one line per FormatList entry, separators included,
    // in the same order.
    ASSERT_EQ(test::RunProgram(Cli(), { QStringLiteral("profiles") }, &out), 0);
    QStringList expected;
    for (const std::string &e : FormatList())
        expected << QString::fromStdString(e);
    EXPECT_EQ(QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
}

TEST(CliConvert, ConvertsAndReportsTheOutcome)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString clip = data.filePath(QStringLiteral("clip.flv"));
    // The test runs the real converter and expects a non-empty output, so it needs a clip that can
    // actually be converted.
    ASSERT_TRUE(test::MakeClip(clip, 1));
    const QString out = data.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));

    QByteArray text;
    ASSERT_EQ(test::RunProgram(Cli(),
                  { QStringLiteral("convert"), clip,
                      QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"), out },
                  &text),
        0)
        << text.constData();
    const QString expectedFile = out + QStringLiteral("/clip(1).mp3");
    // The output is Done followed by the full path of the written file. No progress lines appear
    // because the output is not a terminal.
    EXPECT_EQ(QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        (QStringList { QStringLiteral("Done"), expectedFile }))
        << "no progress lines when not on a terminal";
    EXPECT_GT(QFileInfo(expectedFile).size(), 0);

    struct Case
    {
        QStringList args;
        int exitCode;
        const char *says;
    };
    const QString bad = data.filePath(QStringLiteral("bad.flv"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("garbage");
    f.close();
    // Exit code 2 covers errors found before converting: an unknown or separator profile, a
    // missing input or output folder, or a missing argument. Exit code 1 is for a converter run
    // that fails on a file of garbage bytes.
    const Case cases[] = {
        { { clip, QStringLiteral("iPod H.264/AVC Video 320x240 (*.mp4)"), out }, 2,
            "Unknown profile" },
        { { clip, QStringLiteral("-----------------General Audio-------------------"), out }, 2,
            "Unknown profile" },
        { { data.filePath(QStringLiteral("none.flv")), QStringLiteral("MPEG-4 Video (*.mp4)"),
              out },
            2, "not found" },
        { { clip, QStringLiteral("MPEG-4 Video (*.mp4)"), data.filePath(QStringLiteral("nodir")) },
            2, "not found" },
        { { clip, QStringLiteral("MPEG-4 Video (*.mp4)") }, 2, "usage" },
        { { bad, QStringLiteral("MPEG-4 Video (*.mp4)"), out }, 1, "Conversion failed" },
    };
    // Each case checks the exit code and a fragment of the text the program printed.
    for (const Case &c : cases) {
        QByteArray said;
        EXPECT_EQ(
            test::RunProgram(Cli(), QStringList { QStringLiteral("convert") } + c.args, &said),
            c.exitCode)
            << said.constData();
        EXPECT_TRUE(said.contains(c.says)) << said.constData();
    }
}

TEST(CliConvert, TerminationCancelsTheConversion)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString clip = data.filePath(QStringLiteral("long.flv"));
    // A longer clip and a large output profile keep the run going long enough for terminate to
    // reach it mid-conversion.
    ASSERT_TRUE(test::MakeClip(clip, 30));
    QProcess cli;
    cli.setProcessChannelMode(QProcess::MergedChannels);
    cli.start(Cli(),
        { QStringLiteral("convert"), clip,
            QStringLiteral("HD H.264/MPEG-4 AVC Video 1920x1080 (*.mp4)"), data.path() });
    ASSERT_TRUE(cli.waitForStarted());
    const QString output = data.filePath(QStringLiteral("long(1).mp4"));
    // Wait until the converter has begun writing, then stop the command as a terminal would.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(output).size() > 0; }, 60000));
    // On Unix terminate sends SIGTERM. The program must handle it by stopping the converter and
    // exiting normally with code 1, printing only Cancelled.
    cli.terminate();
    ASSERT_TRUE(cli.waitForFinished(20000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(cli.readAll()).trimmed(), QStringLiteral("Cancelled"));
    // The reserved long(1).mp4 must be left empty after the cancel.
    EXPECT_EQ(QFileInfo(output).size(), 0) << "no half-written output";
}

// The program folder of a copied reelcatch-cli holds a converter that cannot be executed:
// the command must fail at once, not wait for a run that never began.
TEST(CliConvert, ConverterThatCannotBeExecutedFailsAtOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString cli = folder.filePath(QStringLiteral("reelcatch-cli"));
    // The copied program sits beside the unrunnable avformat.dll, so it finds that converter in
    // its own folder.
    ASSERT_TRUE(QFile::copy(Cli(), cli));
    QFile tool(folder.filePath(QStringLiteral("avformat.dll")));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/no/such/interpreter\n");
    tool.close();
    ASSERT_TRUE(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString input = folder.filePath(QStringLiteral("clip.flv"));
    QFile in(input);
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.write("x");
    in.close();

    QByteArray said;
    // A hang shows as -1 (not ended within the limit), never as a pass.
    EXPECT_EQ(test::RunProgram(cli,
                  { QStringLiteral("convert"), input, QStringLiteral("MPEG-4 Video (*.mp4)"),
                      folder.path() },
                  &said, 30000),
        1)
        << said.constData();
    // Both the system's start error and the program's own message must appear in the output.
    EXPECT_TRUE(said.contains("File or command not found")) << said.constData();
    EXPECT_TRUE(said.contains("Unable to start avformat.dll")) << said.constData();
    EXPECT_EQ(QFileInfo(folder.filePath(QStringLiteral("clip(1).mp4"))).size(), 0)
        << "the reserved name stays, empty";
}

} // namespace
} // namespace rc
