// The whole conversion path with the real tools: AVCCTL -> AVC -> CDOSOutputs ->
// avformat.dll -> ffmpeg, checked with ffprobe.
#include "ConvertTestSupport.h"

#include "convert/AVC.h"
#include "convert/AVCCTL.h"
#include "convert/ConversionProfiles.h"
#include "convert/ConverterCommand.h"
#include "convert/FfmpegTranslation.h"
#include "download/SmallTmpfs.h"
#include "jobs/FailureReason.h"
#include "support/ProgramFolder.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <map>

namespace rc {
namespace {

// Length of the shared clip in seconds; the progress check expects every sample after the first to
// report exactly this as the total.
constexpr int kClipSeconds = 2;

// Fields of one ffprobe report that the profile test compares; the stream counts start at zero,
// and a codec string stays empty when no stream of that kind appears.
struct Probe
{
    QString formatName;
    QString videoCodec; // empty when there is no video stream
    QString audioCodec;
    int width = 0;
    int height = 0;
    int videoStreams = 0;
    int audioStreams = 0;
};

// Runs ffprobe asking only for the container name and each stream's type, codec and size as JSON,
// then fills probe. It returns false only when ffprobe exits nonzero. With several streams of one
// kind, the count goes up but the codec and size fields keep the last one seen.
bool RunProbe(const QString &file, Probe *probe)
{
    QByteArray json;
    const int rc = test::RunProgram(QStringLiteral("ffprobe"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("format=format_name:stream=codec_type,codec_name,width,height"),
            QStringLiteral("-of"), QStringLiteral("json"), file },
        &json);
    if (rc != 0)
        return false;
    // JSON that does not parse yields an empty object, so the fields stay at their defaults and
    // the caller still gets true.
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    probe->formatName = root.value(QStringLiteral("format"))
                            .toObject()
                            .value(QStringLiteral("format_name"))
                            .toString();
    for (const QJsonValue &v : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject s = v.toObject();
        const QString type = s.value(QStringLiteral("codec_type")).toString();
        if (type == QLatin1String("video")) {
            ++probe->videoStreams;
            probe->videoCodec = s.value(QStringLiteral("codec_name")).toString();
            probe->width = s.value(QStringLiteral("width")).toInt();
            probe->height = s.value(QStringLiteral("height")).toInt();
        } else if (type == QLatin1String("audio")) {
            ++probe->audioStreams;
            probe->audioCodec = s.value(QStringLiteral("codec_name")).toString();
        }
    }
    return true;
}

// What ffprobe calls the container each extension of our profiles stands for.
QString ContainerOf(const std::string &extension)
{
    // ffprobe reports the whole mov family under one shared name list, so .mp4, .mov and .3gp map
    // to the same string. An extension not listed gives an empty string, which then fails the
    // container comparison.
    static const std::map<std::string, QString> containers = {
        { ".wmv", QStringLiteral("asf") },
        { ".avi", QStringLiteral("avi") },
        { ".mpg", QStringLiteral("mpeg") },
        { ".mp4", QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2") },
        { ".mov", QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2") },
        { ".3gp", QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2") },
        { ".flv", QStringLiteral("flv") },
        { ".swf", QStringLiteral("swf") },
        { ".mp3", QStringLiteral("mp3") },
        { ".wav", QStringLiteral("wav") },
        { ".aac", QStringLiteral("aac") },
        { ".ac3", QStringLiteral("ac3") },
    };
    const auto it = containers.find(extension);
    return it == containers.end() ? QString() : it->second;
}

// The codec ffprobe reports for an encoder name as the (translated) command names it.
QString CodecOf(const std::string &encoder)
{
    // Encoder names not listed come back unchanged, for example "ac3" stays "ac3". An empty
    // encoder name gives an empty string, which matches a probe that found no such codec.
    static const std::map<std::string, QString> codecs = {
        { "mpeg4", QStringLiteral("mpeg4") },
        { "libxvid", QStringLiteral("mpeg4") },
        { "libx264", QStringLiteral("h264") },
        { "flv", QStringLiteral("flv1") },
        { "libmp3lame", QStringLiteral("mp3") },
        { "libopencore_amrnb", QStringLiteral("amr_nb") },
        { "pcm_s16le", QStringLiteral("pcm_s16le") },
    };
    const auto it = codecs.find(encoder);
    return it == codecs.end() ? QString::fromStdString(encoder) : it->second;
}

// The ffmpeg -encoders listing lets the translation ask whether an encoder is built in. The exit
// code is ignored, so if ffmpeg fails the listing is simply empty.
std::string EncoderListing()
{
    QByteArray listing;
    test::RunProgram(QStringLiteral("ffmpeg"),
        { QStringLiteral("-hide_banner"), QStringLiteral("-encoders") }, &listing);
    return listing.toStdString();
}

// One test instance per named profile; each test looks its profile up again by this name.
std::vector<std::string> AllConvertibleNames()
{
    std::vector<std::string> names;
    for (const ConversionProfile &p : NamedConversionProfiles())
        names.push_back(p.name);
    return names;
}

class ConvertIntegration : public ::testing::TestWithParam<std::string>
{
public:
    // The clip and the encoder listing are made once for all profiles. The temporary directory
    // lives on the heap until TearDownTestSuite, and the clip is removed with it. A failed clip is
    // not asserted here but in SetUp, so every instance reports it.
    static void SetUpTestSuite()
    {
        s_data = new QTemporaryDir;
        s_clip = s_data->filePath(QStringLiteral("clip.flv"));
        s_clipMade = test::MakeClip(s_clip, kClipSeconds);
        s_encoders = new std::string(EncoderListing());
    }
    static void TearDownTestSuite()
    {
        delete s_data;
        s_data = nullptr;
        delete s_encoders;
        s_encoders = nullptr;
    }

protected:
    // Each instance points the program folder at the build directory, where avformat.dll must
    // exist and be executable. TearDown clears that setting again.
    void SetUp() override
    {
        ASSERT_TRUE(s_clipMade) << "ffmpeg could not make the test clip";
        ASSERT_TRUE(
            QFileInfo(test::BuiltProgramDir() + QStringLiteral("avformat.dll")).isExecutable())
            << "build avformat_tool first";
        SetProgramFolderForTesting(test::BuiltProgramDir());
        ASSERT_TRUE(out.isValid());
    }
    void TearDown() override { SetProgramFolderForTesting(QString()); }

    static QTemporaryDir *s_data;
    static QString s_clip;
    static bool s_clipMade;
    static std::string *s_encoders;
    // A fresh output directory per instance, so the expected name clip(1) plus the extension
    // cannot meet an earlier profile's output.
    QTemporaryDir out;
};

QTemporaryDir *ConvertIntegration::s_data = nullptr;
QString ConvertIntegration::s_clip;
bool ConvertIntegration::s_clipMade = false;
std::string *ConvertIntegration::s_encoders = nullptr;

TEST_P(ConvertIntegration, ProfileGivesItsContainerAndStreams)
{
    // The settings hold only what the profile applies, so unset options stay empty for the checks
    // further down.
    const ConversionProfile *profile = FindConversionProfile(GetParam());
    ASSERT_NE(profile, nullptr);
    ConverterSettings settings;
    profile->ApplyTo(settings);

    // What this ffmpeg gets in place of what the profile asks for.
    const auto translation = TranslateForFfmpeg(ConverterArguments(settings, true, "in", "out"),
        [](std::string_view e) { return EncoderListingHas(*s_encoders, e); });
    // The translated vector is scanned for the value after -vcodec and after -acodec; the last
    // occurrence wins. The loop stops one short of the end, so a trailing option without a value
    // is ignored. This translation only tells the test which encoders this ffmpeg will use; the
    // run below is started separately.
    std::string videoEncoder;
    std::string audioEncoder;
    for (std::size_t i = 0; i + 1 < translation.args.size(); ++i) {
        if (translation.args[i] == "-vcodec")
            videoEncoder = translation.args[i + 1];
        if (translation.args[i] == "-acodec")
            audioEncoder = translation.args[i + 1];
    }
    // Notes are joined by "; " and say which requests this ffmpeg replaced. They go into the
    // test's recorded properties and onto stdout but never fail the test.
    std::string notes;
    for (const std::string &n : translation.notes)
        notes += (notes.empty() ? "" : "; ") + n;
    if (!notes.empty()) {
        RecordProperty("translated", notes);
        std::cout << "[ translated ] " << profile->name << ": " << notes << std::endl;
    }

    // ctl is also the context of both connections, so the lambdas that capture the local lists are
    // dropped together with it.
    AVCCTL ctl;
    QList<QPair<qint32, qint32>> progress;
    QStringList status;
    QObject::connect(&ctl, &AVCCTL::Progress, &ctl, [&](qint32 g, qint32 c) {
        progress.append({ g, c });
    });
    QObject::connect(&ctl, &AVCCTL::Status, &ctl, [&](const QString &s) { status << s; });
    const QString outDir = out.path() + QLatin1Char('/');
    ctl.ConvertFLV(QString::fromStdString(profile->name), s_clip, outDir);
    // Waits up to two minutes for the first status, then 20 ms more, so that a second status would
    // also be caught by the exact comparison with the single "Done". On failure the converter's
    // command line is printed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status.isEmpty(); }, 120000));
    QTest::qWait(20);
    ASSERT_EQ(status, QStringList { QStringLiteral("Done") })
        << ctl.Converter()->CommandLineText().toStdString();

    // The first progress must be (0, 1), sent before a duration is known. Every later sample must
    // carry the 2-second total and a current value of at least 1; for example (0,1), (2,1), (2,2)
    // passes.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.front(), qMakePair(0, 1));
    bool sawDuration = false;
    for (const auto &[gross, current] : progress.mid(1)) {
        EXPECT_EQ(gross, kClipSeconds);
        EXPECT_GE(current, 1);
        sawDuration = true;
    }
    EXPECT_TRUE(sawDuration) << "no progress with the clip's duration";

    // Because outDir is fresh, the first reserved name is clip(1) plus the profile's extension,
    // e.g. clip(1).avi for an AVI profile.
    const QString file
        = outDir + QStringLiteral("clip(1)") + QString::fromStdString(profile->extension);
    EXPECT_EQ(ctl.TargetFile, file);
    ASSERT_GT(QFileInfo(file).size(), 0);
    Probe probe;
    ASSERT_TRUE(RunProbe(file, &probe));
    // Container and codecs are checked against what ffprobe reports for the extension and for the
    // translated encoder, not against the encoder name the profile itself asks for.
    EXPECT_EQ(probe.formatName, ContainerOf(profile->extension));
    EXPECT_EQ(probe.audioStreams, 1);
    EXPECT_EQ(probe.audioCodec, CodecOf(audioEncoder));
    // An empty VideoCodec setting marks an audio profile. For video, an unset VideoSize means the
    // clip's 160x120 must come through unchanged.
    if (settings[ConverterSetting::VideoCodec].empty()) {
        EXPECT_EQ(probe.videoStreams, 0) << "audio profiles carry no video";
    } else {
        EXPECT_EQ(probe.videoStreams, 1);
        EXPECT_EQ(probe.videoCodec, CodecOf(videoEncoder));
        const std::string &size = settings[ConverterSetting::VideoSize];
        const QString expectedSize
            = size.empty() ? QStringLiteral("160x120") : QString::fromStdString(size);
        EXPECT_EQ(QStringLiteral("%1x%2").arg(probe.width).arg(probe.height), expectedSize);
    }
}

// Test names are built from the profile name, with every character that is not alphanumeric turned
// into '_' and the index appended, because gtest takes only letters, digits and underscores there
// and different profiles may collapse to the same text. For example, "MPEG-4 Video (*.mp4)" at
// index 3 becomes "MPEG_4_Video____mp4__3".
INSTANTIATE_TEST_SUITE_P(EveryProfile, ConvertIntegration,
    ::testing::ValuesIn(AllConvertibleNames()),
    [](const ::testing::TestParamInfo<std::string> &info) {
        std::string id;
        for (char c : info.param)
            id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return id + "_" + std::to_string(info.index);
    });

// Each failure test gets its own data directory with an out/ subdirectory, and the program folder
// set to the build directory.
class ConvertFailures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(
            QFileInfo(test::BuiltProgramDir() + QStringLiteral("avformat.dll")).isExecutable());
        SetProgramFolderForTesting(test::BuiltProgramDir());
        outDir = data.path() + QStringLiteral("/out/");
        ASSERT_TRUE(QDir().mkpath(outDir));
    }
    void TearDown() override { SetProgramFolderForTesting(QString()); }
    QTemporaryDir data;
    QString outDir;
};

TEST_F(ConvertFailures, StopDuringARunCancelsAndLeavesNoConverter)
{
    const QString clip = data.filePath(QStringLiteral("long.flv"));
    // A 30-second clip, against the 2 seconds used elsewhere, gives the run enough time to be
    // stopped.
    ASSERT_TRUE(test::MakeClip(clip, 30));
    AVCCTL ctl;
    QList<qint32> progress;
    QStringList status;
    QObject::connect(&ctl, &AVCCTL::Progress, &ctl, [&](qint32, qint32 c) { progress << c; });
    QObject::connect(&ctl, &AVCCTL::Status, &ctl, [&](const QString &s) { status << s; });
    // Scaling up to 1080p H.264 takes long enough to be stopped halfway.
    ctl.ConvertFLV(QStringLiteral("HD H.264/MPEG-4 AVC Video 1920x1080 (*.mp4)"), clip, outDir);
    // Waits until two progress samples (the initial one and one more) or a status arrive. A status
    // at this point means the run ended too early to test stopping.
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress.size() >= 2 || !status.isEmpty(); }, 60000));
    ASSERT_TRUE(status.isEmpty()) << "the conversion ended before it could be stopped";

    // The direct children of this process are found through /proc, and exactly one of them must be
    // named ffmpeg, so the test can later check that it has ended.
    std::vector<pid_t> converters;
    for (pid_t pid : test::ChildProcesses())
        if (test::ProcessName(pid) == QLatin1String("ffmpeg"))
            converters.push_back(pid);
    ASSERT_EQ(converters.size(), 1u) << "avformat.dll runs as ffmpeg in its own process";

    // TargetFile is copied before stopping, because stopping clears it.
    const QString output = ctl.TargetFile;
    ASSERT_FALSE(output.isEmpty());
    // After the stop, the only status must be "Cancelled", both target names must be cleared and
    // the controller must be idle. The ffmpeg child must be gone or a zombie within 5 seconds, and
    // no child process may remain at all.
    ctl.ConvertFLVStop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status.isEmpty(); }, 20000));
    QTest::qWait(50);
    EXPECT_EQ(status, QStringList { QStringLiteral("Cancelled") });
    EXPECT_TRUE(ctl.TargetFile.isEmpty());
    EXPECT_TRUE(ctl.TargetFileName.isEmpty());
    EXPECT_FALSE(ctl.IsBusy());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !test::ProcessAlive(converters.front()); }, 5000));
    EXPECT_TRUE(test::ChildProcesses().empty());
    // The stopped conversion leaves its reserved name, without half-written content.
    EXPECT_TRUE(QFileInfo::exists(output));
    EXPECT_EQ(QFileInfo(output).size(), 0);
}

TEST_F(ConvertFailures, CorruptInputIsAnErrorNotDone)
{
    // 4096 bytes of one repeated value form no media file, so the conversion is expected to end
    // with an error.
    const QString bad = data.filePath(QStringLiteral("broken.flv"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, '\x5a'));
    f.close();
    AVCCTL ctl;
    QStringList status;
    QObject::connect(&ctl, &AVCCTL::Status, &ctl, [&](const QString &s) { status << s; });
    ctl.ConvertFLV(QStringLiteral("MPEG-4 Video (*.mp4)"), bad, outDir);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status.isEmpty(); }, 60000));
    QTest::qWait(20);
    // Exactly one status is allowed. It must be the failure text with the exit code and must name
    // the input file; ShortFailureReason reduces the result to "conversion failed".
    ASSERT_EQ(status.size(), 1);
    EXPECT_NE(status.front(), QStringLiteral("Done"));
    EXPECT_TRUE(status.front().startsWith(QStringLiteral("Conversion failed (exit code ")))
        << status.front().toStdString();
    EXPECT_TRUE(status.front().contains(QStringLiteral("broken.flv")))
        << status.front().toStdString();
    EXPECT_FALSE(ctl.IsBusy());
    EXPECT_EQ(
        jobs::ShortFailureReason(ctl.Result(), jobs::FailedWork::Conversion), "conversion failed");
}

TEST_F(ConvertFailures, FullDiskIsAnErrorThatSaysSo)
{
    // A 1 MB tmpfs; when it cannot be mounted, the test is skipped with the reason given.
    test::SmallTmpfs disk(QStringLiteral("1m"));
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Reason();
    const QString clip = data.filePath(QStringLiteral("tone.flv"));
    ASSERT_TRUE(test::MakeClip(clip, 10));
    AVCCTL ctl;
    QStringList status;
    QObject::connect(&ctl, &AVCCTL::Status, &ctl, [&](const QString &s) { status << s; });
    // Ten seconds of 44.1 kHz stereo PCM do not fit into a megabyte.
    ctl.ConvertFLV(QStringLiteral("WAV - Waveform Audio (*.wav)"), clip,
        disk.Path() + QLatin1Char('/'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status.isEmpty(); }, 60000));
    QTest::qWait(20);
    // The failure text must carry ffmpeg's own "No space left on device", and the result must
    // classify the failure as DiskFull, shortened to "disk full".
    ASSERT_EQ(status.size(), 1);
    EXPECT_TRUE(status.front().startsWith(QStringLiteral("Conversion failed (exit code ")))
        << status.front().toStdString();
    EXPECT_TRUE(status.front().contains(QStringLiteral("No space left on device")))
        << status.front().toStdString();
    EXPECT_EQ(ctl.Result().failure, RunFailure::DiskFull);
    EXPECT_EQ(jobs::ShortFailureReason(ctl.Result(), jobs::FailedWork::Conversion), "disk full");
    EXPECT_EQ(QFileInfo(disk.FilePath(QStringLiteral("tone(1).wav"))).size(), 0)
        << "the reserved name stays, without half-written content";
}

TEST_F(ConvertFailures, MissingConverterInAnEmptyProgramFolder)
{
    // An empty temporary program folder replaces the build directory set in SetUp. Its destructor
    // runs at the end of the test body and clears the folder setting before TearDown does the
    // same.
    test::TempProgramFolder empty;
    const QString clip = data.filePath(QStringLiteral("c.flv"));
    ASSERT_TRUE(test::MakeClip(clip, 1));
    AVCCTL ctl;
    QStringList events;
    QObject::connect(&ctl, &AVCCTL::Progress, &ctl,
        [&](qint32 g, qint32 c) { events << QStringLiteral("Progress %1 %2").arg(g).arg(c); });
    QObject::connect(&ctl, &AVCCTL::Status, &ctl, [&](const QString &s) { events << s; });
    ctl.ConvertFLV(QStringLiteral("FLV - Flash Video (*.flv)"), clip, outDir);
    // Exactly two events are expected, in this order: the initial progress (0, 1) and the status
    // about the missing converter. So the initial progress is sent even when no converter can be
    // found.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, 10000));
    EXPECT_EQ(events,
        (QStringList {
            QStringLiteral("Progress 0 1"), QStringLiteral("Unable to locate avformat.dll") }));
    EXPECT_EQ(ctl.Result().failure, RunFailure::ToolMissing);
    EXPECT_EQ(jobs::ShortFailureReason(ctl.Result(), jobs::FailedWork::Conversion),
        "converter not found");
    // Even without a converter, the output name c(1).flv is reserved as an empty file.
    EXPECT_TRUE(QFileInfo::exists(outDir + QStringLiteral("c(1).flv")));
    EXPECT_EQ(QFileInfo(outDir + QStringLiteral("c(1).flv")).size(), 0);
}

} // namespace
} // namespace rc
