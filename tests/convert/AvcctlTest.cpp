/*
 * Tests AVCCTL without the panel: filling a host's list, reserving numbered output names, and
 * running the converter found in a temporary program folder. Recorder logs every Progress and
 * Status signal in the order it arrives. The fixture gives each test a fresh program folder, a
 * data folder with an out/ subfolder, and a one-byte clip.flv. Tests that need a converter write a
 * shell script as avformat.dll, so the text it prints drives the Progress figures, and its exit or
 * a stop decides the single Status that ends the run. The event lists are compared whole, so they
 * fix both which signals come and in what order.
 */
#include "ConvertTestSupport.h"

#include "convert/AVC.h"
#include "convert/AVCCTL.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace rc {
namespace {

using test::TempProgramFolder;

// Turns signals into text in arrival order: Progress becomes "Progress g c" and Status becomes
// "Status " plus the text. This lets the tests compare whole lists.
class Recorder : public QObject
{
public:
    explicit Recorder(AVCCTL &ctl)
    {
        connect(&ctl, &AVCCTL::Progress, this, [this](qint32 g, qint32 c) {
            events << QStringLiteral("Progress %1 %2").arg(g).arg(c);
        });
        connect(&ctl, &AVCCTL::Status, this,
            [this](const QString &s) { events << QStringLiteral("Status ") + s; });
    }
    bool HasStatus() const
    {
        for (const QString &e : events)
            if (e.startsWith(QLatin1String("Status ")))
                return true;
        return false;
    }
    // Waits for the first Status, which marks the end of a run; the default limit is 20 s.
    bool WaitStatus(int ms = 20000)
    {
        return QTest::qWaitFor([this] { return HasStatus(); }, ms);
    }
    QStringList events;
};

// A list box as hosts have it: Clear and AddItem.
struct HostList
{
    void clear() { items.clear(); }
    void addItem(const QString &text) { items << text; }
    QStringList items;
};

class AvcctlTest : public ::testing::Test
{
protected:
    // ASSERT in SetUp ends the test early if either temporary folder could not be made.
    void SetUp() override
    {
        ASSERT_TRUE(folder.IsValid());
        ASSERT_TRUE(data.isValid());
        out = data.path() + QStringLiteral("/out/");
        ASSERT_TRUE(QDir().mkpath(out));
        input = MakeInput(QStringLiteral("clip.flv"));
    }
    QString MakeInput(const QString &name)
    {
        const QString path = data.filePath(name);
        QFile f(path);
        // One byte is written so the input is not empty. The file is closed when f goes out of
        // scope.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return path;
    }
    // Lists only the names of plain files in out, sorted by name, so a test can check exactly
    // which outputs were reserved or written.
    QStringList OutputFiles() const { return QDir(out).entryList(QDir::Files, QDir::Name); }

    TempProgramFolder folder;
    QTemporaryDir data;
    QString out;
    QString input;
};

TEST_F(AvcctlTest, InitialParamFillsTheHostsList)
{
    AVCCTL ctl;
    HostList list;
    list.items = { QStringLiteral("old"), QStringLiteral("entries") };
    // The two old entries must be cleared first, since the count is exactly 26. With the audio
    // flag set, only the four audio entries are added.
    ctl.InitialParam(list, false);
    ASSERT_EQ(list.items.size(), 26);
    EXPECT_EQ(
        list.items.front(), QStringLiteral("-----------------General Video-------------------"));
    EXPECT_EQ(list.items.back(), QStringLiteral("AC3 - Dolby Digital AC-3 (*.ac3)"));
    ctl.InitialParam(list, true);
    EXPECT_EQ(list.items,
        (QStringList { QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"),
            QStringLiteral("WAV - Waveform Audio (*.wav)"),
            QStringLiteral("AAC - Advanced Audio Coding (*.aac)"),
            QStringLiteral("AC3 - Dolby Digital AC-3 (*.ac3)") }));
}

TEST_F(AvcctlTest, NameOnlyReservesNumberedNames)
{
    struct Case
    {
        const char *inputName;
        const char *profile;
        QStringList names;
    };
    // The base name is the text before the first dot. So my.holiday.video.flv gives my(1).wmv, and
    // a name with no dot gives an empty base, as in (1).3gp.
    const Case cases[] = {
        { "clip.flv", "MPEG-4 Video (*.mp4)",
            { QStringLiteral("clip(1).mp4"), QStringLiteral("clip(2).mp4") } },
        { "my.holiday.video.flv", "WMV - Windows Media Video (*.wmv)",
            { QStringLiteral("my(1).wmv"), QStringLiteral("my(2).wmv") } },
        { "nodot", "Mobile Phone 3GP Video (*.3gp)",
            { QStringLiteral("(1).3gp"), QStringLiteral("(2).3gp") } },
    };
    for (const Case &c : cases) {
        const QString in = MakeInput(QLatin1String(c.inputName));
        // A fresh control is made for each expected name. This shows the numbering comes from the
        // files already in out, not from control state: the first call creates an empty
        // clip(1).mp4, so the second call finds it taken and reserves clip(2).mp4.
        for (const QString &expected : c.names) {
            AVCCTL ctl;
            Recorder rec(ctl);
            ctl.ConvertFLV(QLatin1String(c.profile), in, out, true);
            EXPECT_EQ(ctl.TargetFileName, expected);
            EXPECT_EQ(ctl.TargetFile, out + expected);
            EXPECT_FALSE(ctl.IsBusy());
            ASSERT_TRUE(QFileInfo::exists(out + expected));
            EXPECT_EQ(QFileInfo(out + expected).size(), 0);
            // A short wait lets any queued signal arrive before the test checks that the name-only
            // call emitted nothing and left the control idle.
            QTest::qWait(10);
            EXPECT_TRUE(rec.events.isEmpty()) << "name-only raises nothing";
        }
    }
}

TEST_F(AvcctlTest, UnknownFormatTypeConvertsNothing)
{
    // A separator, a name one blank short of a table entry, and an empty string: none of them
    // names a profile.
    for (const char *name : { "-----------------General Audio-------------------",
             "iPod H.264/AVC Video 320x240 (*.mp4)", "" }) {
        AVCCTL ctl;
        Recorder rec(ctl);
        ctl.TargetFileName = QStringLiteral("kept.mp4");
        ctl.ConvertFLV(QLatin1String(name), input, out, true);
        // A name-only call with an unknown format leaves a preset TargetFileName untouched.
        EXPECT_EQ(ctl.TargetFileName, QStringLiteral("kept.mp4"));

        ctl.TargetFileName.clear();
        ctl.ConvertFLV(QLatin1String(name), input, out, false);
        QTest::qWait(50);
        // A full call still emits the opening Progress 0 1. After that it gives neither a Status
        // nor an output file.
        EXPECT_EQ(rec.events, QStringList { QStringLiteral("Progress 0 1") }) << name;
        EXPECT_TRUE(OutputFiles().isEmpty());
    }
}

TEST_F(AvcctlTest, MissingConverter)
{
    AVCCTL ctl;
    Recorder rec(ctl);
    // No avformat.dll is in the program folder. The control is busy at first, reserves
    // clip(1).mp4, and ends with a locate error as its only Status. The reserved file stays empty.
    ctl.ConvertFLV(QStringLiteral("MPEG-4 Video (*.mp4)"), input, out);
    EXPECT_TRUE(ctl.IsBusy());
    ASSERT_TRUE(rec.WaitStatus());
    EXPECT_EQ(rec.events,
        (QStringList { QStringLiteral("Progress 0 1"),
            QStringLiteral("Status Unable to locate avformat.dll") }));
    EXPECT_FALSE(ctl.IsBusy());
    EXPECT_EQ(OutputFiles(), QStringList { QStringLiteral("clip(1).mp4") });
    EXPECT_EQ(QFileInfo(out + QStringLiteral("clip(1).mp4")).size(), 0);
}

TEST_F(AvcctlTest, ConverterThatCannotBeExecutedEndsWithAnError)
{
    // Present and executable, but its interpreter is missing: only the start finds out.
    QFile tool(folder.File(QStringLiteral("avformat.dll")));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/no/such/interpreter\n");
    tool.close();
    // With owner execute permission the file passes an executable check, so only the actual start
    // fails.
    ASSERT_TRUE(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    AVCCTL ctl;
    Recorder rec(ctl);
    ctl.ConvertFLV(QStringLiteral("MPEG-4 Video (*.mp4)"), input, out);
    ASSERT_TRUE(rec.WaitStatus(10000)) << "the run must end although the tool never ran";
    QTest::qWait(50);
    EXPECT_EQ(rec.events,
        (QStringList { QStringLiteral("Progress 0 1"),
            QStringLiteral("Status Unable to start avformat.dll") }));
    EXPECT_FALSE(ctl.IsBusy());
    // The converter object remains after the failed start and reports that it is not running.
    EXPECT_FALSE(ctl.Converter()->Running());
    EXPECT_EQ(QFileInfo(out + QStringLiteral("clip(1).mp4")).size(), 0);

    // Stop after the end changes nothing.
    ctl.ConvertFLVStop();
    QTest::qWait(50);
    // Still only the two events: a stop after the end emits no second Status.
    EXPECT_EQ(rec.events.size(), 2);
}

TEST_F(AvcctlTest, ConversionRunsWithTheProfileAndEndsDone)
{
    // The script prints a Duration of 8 s, then time=00:00:04.00 ended by a carriage return, then
    // time=8.0 ended by a newline. These give Progress 8 4 and Progress 8 8: the total comes first
    // and the time reached second. Its exit then gives Done.
    ASSERT_TRUE(folder.PutScriptConverter(test::WritesMedia()
        + "printf 'Duration: 00:00:08.00, \\n'; printf 'time=00:00:04.00 b\\r'; printf "
          "'time=8.0 \\n'"));
    AVCCTL ctl;
    Recorder rec(ctl);
    ctl.ConvertFLV(QStringLiteral("WMV - Windows Media Video (*.wmv)"), input, out);
    ASSERT_TRUE(rec.WaitStatus());
    QTest::qWait(20);
    EXPECT_EQ(rec.events,
        (QStringList { QStringLiteral("Progress 0 1"), QStringLiteral("Progress 8 4"),
            QStringLiteral("Progress 8 8"), QStringLiteral("Status Done") }));
    EXPECT_FALSE(ctl.IsBusy());
    EXPECT_EQ(ctl.TargetFile, out + QStringLiteral("clip(1).wmv"));
    const QString tool = folder.File(QStringLiteral("avformat.dll"));
    // The full command line: the tool path, the quoted input, -y, the profile's settings in a
    // fixed order, and finally the quoted target path in out.
    EXPECT_EQ(ctl.Converter()->CommandLineText(),
        tool + QStringLiteral(" -i \"") + input
            + QStringLiteral(
                "\" -y -b 768k -r 29.97 -vcodec wmv2 -acodec wmav2 -ab 128k -ar 44100 -ac 2 \"")
            + out + QStringLiteral("clip(1).wmv\""));
}

TEST_F(AvcctlTest, PresetTargetNameIsUsedUnchanged)
{
    // The script saves its last argument, the target path, next to itself in avformat.dll.dest.
    // The test reads that file to see which path the converter was given.
    ASSERT_TRUE(folder.PutScriptConverter(
        "for a; do last=$a; done; printf '%s' \"$last\" > \"$0.dest\"\n" + test::WritesMedia()));
    AVCCTL ctl;
    Recorder rec(ctl);
    // A preset name skips reservation. It is used as it is, with no extra (1) numbering, and is
    // still set after the run.
    ctl.TargetFileName = QStringLiteral("a(3).wmv");
    ctl.ConvertFLV(QStringLiteral("WMV - Windows Media Video (*.wmv)"), input, out);
    ASSERT_TRUE(rec.WaitStatus());
    QFile dest(folder.File(QStringLiteral("avformat.dll.dest")));
    ASSERT_TRUE(dest.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLocal8Bit(dest.readAll()), out + QStringLiteral("a(3).wmv"));
    EXPECT_EQ(OutputFiles(), QStringList { QStringLiteral("a(3).wmv") });
    EXPECT_EQ(ctl.TargetFileName, QStringLiteral("a(3).wmv"));
}

TEST_F(AvcctlTest, BusyControlIgnoresASecondCallAndStopCancels)
{
    // The time=2.0 line gives a second Progress; then the script sleeps so the run stays busy.
    ASSERT_TRUE(folder.PutScriptConverter("printf 'time=2.0 \\n'; exec sleep 60"));
    AVCCTL ctl;
    Recorder rec(ctl);
    ctl.ConvertFLV(QStringLiteral("MPEG-4 Video (*.mp4)"), input, out);
    // Two events mean the converter is running and has reported once. The second call below comes
    // while the control is busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.events.size() == 2; }, 10000));
    ctl.ConvertFLV(QStringLiteral("WMV - Windows Media Video (*.wmv)"), input, out);
    QTest::qWait(50);
    // The call made while busy adds no events and reserves no name, so out still holds only
    // clip(1).mp4.
    EXPECT_EQ(rec.events,
        (QStringList { QStringLiteral("Progress 0 1"), QStringLiteral("Progress 0 2") }));
    EXPECT_EQ(OutputFiles(), QStringList { QStringLiteral("clip(1).mp4") });

    // The child's process id is taken before the stop, so the test can later see that process go
    // away within 5 s.
    const auto children = test::ChildProcesses();
    ASSERT_EQ(children.size(), 1u);
    ctl.ConvertFLVStop();
    // The stop sets the flag and clears both target fields at once. Cancelled only arrives later,
    // when the run has ended.
    EXPECT_TRUE(ctl.StopRequested());
    EXPECT_TRUE(ctl.TargetFile.isEmpty());
    EXPECT_TRUE(ctl.TargetFileName.isEmpty());
    ASSERT_TRUE(rec.WaitStatus());
    QTest::qWait(50);
    EXPECT_EQ(rec.events.last(), QStringLiteral("Status Cancelled"));
    EXPECT_EQ(rec.events.count(QStringLiteral("Status Cancelled")), 1);
    EXPECT_FALSE(rec.events.contains(QStringLiteral("Status Done")));
    EXPECT_FALSE(ctl.IsBusy());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !test::ProcessAlive(children.front()); }, 5000));
}

TEST_F(AvcctlTest, StoppedRunSaysCancelledOnceWhenItHasEnded)
{
    // The last figure waits for more text, so it is only reported when the run ends,
    // after the stop: a progress sample of a stopped run.
    ASSERT_TRUE(folder.PutScriptConverter("printf 'time=2.0 \\n'; printf 'time=3'; exec sleep 60"));
    AVCCTL ctl;
    Recorder rec(ctl);
    ctl.ConvertFLV(QStringLiteral("MPEG-4 Video (*.mp4)"), input, out);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.events.size() == 2; }, 10000));
    ctl.ConvertFLVStop();
    ASSERT_TRUE(rec.WaitStatus());
    QTest::qWait(100);
    // The pending time=3 sample is not in the list. A figure that surfaces after the stop is
    // dropped, and Cancelled comes exactly once.
    EXPECT_EQ(rec.events,
        (QStringList { QStringLiteral("Progress 0 1"), QStringLiteral("Progress 0 2"),
            QStringLiteral("Status Cancelled") }));
    EXPECT_FALSE(ctl.IsBusy()) << "the one Status comes when the run is over";
}

TEST_F(AvcctlTest, CustomFormatTakesThePanelValues)
{
    // The script exits at once; only the command line built from the custom values matters here.
    ASSERT_TRUE(folder.PutScriptConverter("exit 0"));
    AVCCTL ctl;
    Recorder rec(ctl);
    CustomFormatValues v;
    v.extension = ".avi";
    v.codec = "mpeg4";
    v.size = "320x240";
    v.frameRate = "25";
    v.bitrate = "768";
    v.bitrateA = "128";
    v.samplesA = "44100";
    v.mono = true;
    v.deInterlace = true;
    // These values feed Custom Format. The .avi extension gives clip(1).avi, mono gives -ac 1, and
    // deInterlace adds -deinterlace after the video codec.
    ctl.SetCustomValues(v);
    ctl.ConvertFLV(QStringLiteral("Custom Format"), input, out);
    ASSERT_TRUE(rec.WaitStatus());
    EXPECT_EQ(ctl.TargetFileName, QStringLiteral("clip(1).avi"));
    // The bitrates here carry no k suffix because custom values pass through as typed, unlike the
    // 768k of the WMV profile.
    EXPECT_TRUE(ctl.Converter()->CommandLineText().contains(QStringLiteral(
        " -y -b 768 -r 25 -s 320x240 -vcodec mpeg4 -deinterlace -ab 128 -ar 44100 -ac 1 \"")));
}

} // namespace
} // namespace rc
