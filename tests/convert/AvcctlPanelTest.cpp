/*
 * Drives an AVCCTL through its AVCCTLPanel and checks the panel by widget name: the group titles,
 * captions and list sizes it builds, which custom-format controls it enables as the control's
 * format text changes, and how the Convert and Cancel buttons follow a run. Each test builds its
 * own AVCCTL and passes its address to the panel, so the panel shows that control's state and its
 * format text. Widgets are looked up through Child, so a renamed or retyped widget fails with its
 * name printed. The button test puts in a converter script that only sleeps, so the run stays busy
 * until Cancel is pressed.
 */
#include "ConvertTestSupport.h"

#include "convert/AVCCTL.h"
#include "convert/AVCCTLPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace rc {
namespace {

// Finds a named descendant of type T. It uses EXPECT rather than ASSERT because gtest's ASSERT
// macros can only be used in functions returning void. A missing child is therefore recorded as a
// failure with its name, and null is still returned.
template <typename T> T *Child(QWidget &w, const char *name)
{
    T *child = w.findChild<T *>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The twelve widgets that only the Custom Format entry switches on. The second test counts how
// many of them are enabled, so its all-on check compares against this array's length.
const char *const kCustomControls[]
    = { "cboExtension", "cboCodec", "cboBitrate", "cboCodecA", "cboBitrateA", "cboSamplesA",
          "cboFrameRate", "cboSize", "chkSameQuality", "chkDeInterlace", "optMono", "optStereo" };

TEST(AvcctlPanel, GroupsCaptionsAndLists)
{
    AVCCTL ctl;
    AVCCTLPanel panel(&ctl);
    panel.show();

    QStringList groups;
    for (QGroupBox *g : panel.findChildren<QGroupBox *>())
        groups << g->title();
    // The comparison is order-sensitive, so it also fixes the order in which findChildren yields
    // the five boxes.
    EXPECT_EQ(groups,
        (QStringList { QStringLiteral("Input"), QStringLiteral("Output"), QStringLiteral("Convert"),
            QStringLiteral("Video"), QStringLiteral("Audio") }));
    QStringList labels;
    for (QLabel *l : panel.findChildren<QLabel *>())
        labels << l->text();
    // Captions are only checked for presence; the panel may hold other labels as well.
    for (const char *caption : { "Input Video", "Output Directory", "Codec", "Bitrate", "Framerate",
             "Size", "Extension", "Samples", "Channels" })
        EXPECT_TRUE(labels.contains(QLatin1String(caption))) << caption;

    EXPECT_TRUE(Child<QLineEdit>(panel, "txtInputFile")->isReadOnly());
    EXPECT_EQ(Child<QPushButton>(panel, "btnBrowseFile")->text(), QStringLiteral("..."));
    EXPECT_EQ(Child<QPushButton>(panel, "btnConvert")->text(), QStringLiteral("Convert"));
    EXPECT_EQ(Child<QPushButton>(panel, "btnCancel")->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(Child<QCheckBox>(panel, "chkSameQuality")->text(), QStringLiteral("SameQuality"));
    EXPECT_EQ(Child<QCheckBox>(panel, "chkDeInterlace")->text(), QStringLiteral("DeInterlace"));
    EXPECT_EQ(Child<QRadioButton>(panel, "optMono")->text(), QStringLiteral("Mono"));
    EXPECT_TRUE(Child<QRadioButton>(panel, "optStereo")->isChecked());

    // The format box is fixed, not typed into, and holds 26 entries, the same count InitialParam
    // gives. It starts with no selection, which is why the custom controls start disabled.
    QComboBox *format = Child<QComboBox>(panel, "cboFormat");
    EXPECT_FALSE(format->isEditable());
    EXPECT_EQ(format->count(), 26);
    EXPECT_EQ(format->currentIndex(), -1);
    // Sizes of the custom-panel boxes. They agree with the Custom* list lengths checked in
    // ConversionProfilesTest, for example 72 video codecs, 46 audio codecs and 40 extensions. Each
    // of these boxes also accepts typed values.
    const std::pair<const char *, int> counts[] = { { "cboCodec", 72 }, { "cboCodecA", 46 },
        { "cboExtension", 40 }, { "cboBitrate", 7 }, { "cboFrameRate", 5 }, { "cboSize", 10 },
        { "cboBitrateA", 8 }, { "cboSamplesA", 4 } };
    for (const auto &[name, count] : counts) {
        QComboBox *box = Child<QComboBox>(panel, name);
        EXPECT_EQ(box->count(), count) << name;
        EXPECT_TRUE(box->isEditable()) << name;
    }
}

TEST(AvcctlPanel, CustomControlsFollowTheFormatText)
{
    AVCCTL ctl;
    AVCCTLPanel panel(&ctl);
    // Counts the enabled custom controls, from 0 up to the twelve in kCustomControls.
    auto customEnabled = [&] {
        int on = 0;
        for (const char *name : kCustomControls)
            on += Child<QWidget>(panel, name)->isEnabled() ? 1 : 0;
        return on;
    };
    EXPECT_EQ(customEnabled(), 0) << "no selection at creation";
    // Index 1 is the first entry after the separator. Selecting it in the panel reaches the
    // control, whose FormatText reads the entry back, and the custom controls stay off.
    Child<QComboBox>(panel, "cboFormat")->setCurrentIndex(1);
    EXPECT_EQ(ctl.FormatText(), QStringLiteral("WMV - Windows Media Video (*.wmv)"));
    EXPECT_EQ(customEnabled(), 0);
    // Setting the text on the control updates the panel as well. Only the exact text Custom Format
    // enables all twelve; the lower-case spelling below turns them all off again, so the match is
    // case-sensitive.
    ctl.SetFormatText(QStringLiteral("Custom Format"));
    EXPECT_EQ(customEnabled(), static_cast<int>(std::size(kCustomControls)));
    ctl.SetFormatText(QStringLiteral("custom format"));
    EXPECT_EQ(customEnabled(), 0);
}

TEST(AvcctlPanel, ConvertAndCancelButtons)
{
    test::TempProgramFolder folder;
    // The converter script only sleeps, so a started run stays busy until it is cancelled.
    ASSERT_TRUE(folder.PutScriptConverter("exec sleep 60"));
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString input = data.filePath(QStringLiteral("clip.flv"));
    // An empty input file; it only has to exist.
    QFile f(input);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    AVCCTL ctl;
    AVCCTLPanel panel(&ctl);
    panel.show();
    QStringList status;
    QObject::connect(&ctl, &AVCCTL::Status, &ctl, [&](const QString &s) { status << s; });
    auto *convert = Child<QPushButton>(panel, "btnConvert");
    auto *cancel = Child<QPushButton>(panel, "btnCancel");
    auto *browse = Child<QPushButton>(panel, "btnBrowseFile");

    // Without an input nothing happens.
    QTest::mouseClick(convert, Qt::LeftButton);
    EXPECT_FALSE(ctl.IsBusy());
    EXPECT_TRUE(convert->isEnabled());

    // A name-only call puts the input and folder into the boxes.
    ctl.ConvertFLV(
        QStringLiteral("MPEG-4 Video (*.mp4)"), input, data.path() + QLatin1Char('/'), true);
    EXPECT_EQ(Child<QLineEdit>(panel, "txtInputFile")->text(), input);
    EXPECT_EQ(Child<QLineEdit>(panel, "txtOutPutDir")->text(), data.path() + QLatin1Char('/'));
    // Clearing the reserved name makes the button-started run reserve a fresh one. That is why
    // clip(2).mp4 is expected at the end: the name-only call has already taken clip(1).mp4.
    ctl.TargetFileName.clear();

    Child<QComboBox>(panel, "cboFormat")->setCurrentIndex(6);
    QTest::mouseClick(convert, Qt::LeftButton);
    EXPECT_TRUE(ctl.IsBusy());
    EXPECT_FALSE(convert->isEnabled());
    EXPECT_FALSE(browse->isEnabled());
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_TRUE(cancel->isEnabled());
    // Waits up to 10 s until the converter object exists and a child process is running, so Cancel
    // meets a live process and not a run that is still starting.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ctl.Converter() && !test::ChildProcesses().empty(); }, 10000));

    QTest::mouseClick(cancel, Qt::LeftButton);
    // Cancel disables itself at once, before the run has ended. The other button states are only
    // checked after the Cancelled status has arrived.
    EXPECT_FALSE(cancel->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status.isEmpty(); }, 10000));
    EXPECT_EQ(status.front(), QStringLiteral("Cancelled"));
    EXPECT_TRUE(convert->isEnabled());
    EXPECT_TRUE(browse->isEnabled());
    EXPECT_FALSE(cancel->isVisible());
    // The panel's Cancel keeps the output names (only ConvertFLVStop clears them).
    EXPECT_EQ(ctl.TargetFileName, QStringLiteral("clip(2).mp4"));
}

} // namespace
} // namespace rc
