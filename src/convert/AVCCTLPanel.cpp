/*
 * Builds a Qt form over one AVCCTL and keeps the two in step in both directions. The constructor
 * lays out the widgets, fills the lists, pushes the starting custom values and reads the control's
 * paths before any signal is connected, so none of this setup reaches the control through those
 * connections. After that, BoxesChanged from the control refreshes the paths and the enabling, and
 * RunEnded restores the buttons. Every edit of a custom widget resends the full CustomFormatValues
 * through SetCustomValues. Convert and Cancel forward to ConvertFLV and CancelFromPanel and switch
 * the button states around a run.
 */
#include "convert/AVCCTLPanel.h"

#include "convert/AVCCTL.h"
#include "convert/ConversionProfiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace rc {

namespace {

// Creates a titled group box owned by parent; the margin-top in the style sheet leaves room above
// the frame for the title, which is drawn in that margin.
QGroupBox *MakeGroup(const QString &title, QWidget *parent)
{
    auto *group = new QGroupBox(title, parent);
    // White framed groups with bold dark-blue titles.
    group->setStyleSheet(QStringLiteral(
        "QGroupBox { background: white; border: 1px solid #7f9db9; margin-top: 1.2em; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 6px; color: #00006b;"
        " font-weight: bold; }"));
    return group;
}

// Editable boxes accept text outside their list, and that typed text is what storeCustomValues
// reads.
QComboBox *MakeCombo(const char *name, bool editable, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setEditable(editable);
    return box;
}

// Appends the values in their given order, converting each with QString::fromStdString, which
// reads the bytes as UTF-8.
void Fill(QComboBox *box, const std::vector<std::string> &values)
{
    for (const std::string &v : values)
        box->addItem(QString::fromStdString(v));
}

} // namespace

AVCCTLPanel::AVCCTLPanel(AVCCTL *control, QWidget *parent)
    : QWidget(parent)
    , m_control(control)
{
    // buildLayout must run first, because every later step dereferences the widget pointers it
    // assigns.
    buildLayout();
    fillLists();
    // Filling the empty combo selects its first entry, and this clears that selection so no format
    // is chosen until the user picks one; the currentTextChanged connection is made later, so
    // SetFormatText is not called here.
    cboFormat->setCurrentIndex(-1);
    // Sends the panel's starting state to the control (first entry of each list, Stereo, both
    // boxes unticked), so the control holds values even if the user never touches the panel.
    storeCustomValues();
    syncFromControl();
    applyEnablingRule();

    // From here on the panel reacts to changes; the lambdas pass text straight through without
    // checks.
    connect(control, &AVCCTL::BoxesChanged, this, &AVCCTLPanel::syncFromControl);
    connect(control, &AVCCTL::RunEnded, this, &AVCCTLPanel::onRunEnded);
    connect(cboFormat, &QComboBox::currentTextChanged, this,
        [this](const QString &text) { m_control->SetFormatText(text); });
    // textEdited fires only for user typing, not for setText, so syncFromControl writing this
    // field does not echo back into SetOutputDirectory.
    connect(txtOutPutDir, &QLineEdit::textEdited, this,
        [this](const QString &text) { m_control->SetOutputDirectory(text); });
    connect(btnConvert, &QPushButton::clicked, this, &AVCCTLPanel::onConvertClicked);
    connect(btnCancel, &QPushButton::clicked, this, &AVCCTLPanel::onCancelClicked);
    // Any change to a single custom value resends the whole set, not just the field that changed.
    for (QComboBox *box : { cboCodec, cboBitrate, cboFrameRate, cboSize, cboExtension, cboCodecA,
             cboBitrateA, cboSamplesA })
        connect(box, &QComboBox::currentTextChanged, this, &AVCCTLPanel::storeCustomValues);
    // Only optMono's state is stored, but optStereo's signal also triggers a resend when the
    // choice flips.
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *> {
             chkSameQuality, chkDeInterlace, optMono, optStereo })
        connect(b, &QAbstractButton::toggled, this, &AVCCTLPanel::storeCustomValues);
}

void AVCCTLPanel::buildLayout()
{
    // The root layout installs itself on the panel; each group gets its own layout by being passed
    // as that layout's parent.
    auto *root = new QVBoxLayout(this);

    auto *input = MakeGroup(QStringLiteral("Input"), this);
    auto *inputRow = new QHBoxLayout(input);
    inputRow->addWidget(new QLabel(QStringLiteral("Input Video"), input));
    // The field is read-only, so the input path changes only through syncFromControl, from the
    // control's InputFile.
    txtInputFile = new QLineEdit(input);
    txtInputFile->setObjectName(QStringLiteral("txtInputFile"));
    txtInputFile->setReadOnly(true);
    inputRow->addWidget(txtInputFile, 1);
    // The browse button is disabled during a run together with Convert.
    btnBrowseFile = new QPushButton(QStringLiteral("..."), input);
    btnBrowseFile->setObjectName(QStringLiteral("btnBrowseFile"));
    inputRow->addWidget(btnBrowseFile);
    root->addWidget(input);

    auto *output = MakeGroup(QStringLiteral("Output"), this);
    auto *outputRow = new QHBoxLayout(output);
    outputRow->addWidget(new QLabel(QStringLiteral("Output Directory"), output));
    txtOutPutDir = new QLineEdit(output);
    txtOutPutDir->setObjectName(QStringLiteral("txtOutPutDir"));
    outputRow->addWidget(txtOutPutDir, 1);
    root->addWidget(output);

    auto *convert = MakeGroup(QStringLiteral("Convert"), this);
    auto *convertRow = new QHBoxLayout(convert);
    // The format box is not editable, so its text is always one of the entries from fillLists or
    // empty.
    cboFormat = MakeCombo("cboFormat", false, convert);
    convertRow->addWidget(cboFormat, 1);
    btnConvert = new QPushButton(QStringLiteral("Convert"), convert);
    btnConvert->setObjectName(QStringLiteral("btnConvert"));
    convertRow->addWidget(btnConvert);
    // Cancel starts out visible; only onRunEnded hides it.
    btnCancel = new QPushButton(QStringLiteral("Cancel"), convert);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    convertRow->addWidget(btnCancel);
    root->addWidget(convert);

    auto *video = MakeGroup(QStringLiteral("Video"), this);
    // Labels and fields pair up in rows, while each check box takes a whole row of its own.
    auto *videoForm = new QFormLayout(video);
    cboCodec = MakeCombo("cboCodec", true, video);
    cboBitrate = MakeCombo("cboBitrate", true, video);
    cboFrameRate = MakeCombo("cboFrameRate", true, video);
    cboSize = MakeCombo("cboSize", true, video);
    cboExtension = MakeCombo("cboExtension", true, video);
    videoForm->addRow(QStringLiteral("Codec"), cboCodec);
    videoForm->addRow(QStringLiteral("Bitrate"), cboBitrate);
    videoForm->addRow(QStringLiteral("Framerate"), cboFrameRate);
    videoForm->addRow(QStringLiteral("Size"), cboSize);
    videoForm->addRow(QStringLiteral("Extension"), cboExtension);
    chkSameQuality = new QCheckBox(QStringLiteral("SameQuality"), video);
    chkSameQuality->setObjectName(QStringLiteral("chkSameQuality"));
    chkDeInterlace = new QCheckBox(QStringLiteral("DeInterlace"), video);
    chkDeInterlace->setObjectName(QStringLiteral("chkDeInterlace"));
    videoForm->addRow(chkSameQuality);
    videoForm->addRow(chkDeInterlace);

    auto *audio = MakeGroup(QStringLiteral("Audio"), this);
    auto *audioForm = new QFormLayout(audio);
    cboCodecA = MakeCombo("cboCodecA", true, audio);
    cboBitrateA = MakeCombo("cboBitrateA", true, audio);
    cboSamplesA = MakeCombo("cboSamplesA", true, audio);
    audioForm->addRow(QStringLiteral("Codec"), cboCodecA);
    audioForm->addRow(QStringLiteral("Bitrate"), cboBitrateA);
    audioForm->addRow(QStringLiteral("Samples"), cboSamplesA);
    auto *channels = new QHBoxLayout;
    // Both radio buttons share the audio group as parent, so Qt makes them mutually exclusive;
    // checking Stereo here means one of the two is always selected.
    optMono = new QRadioButton(QStringLiteral("Mono"), audio);
    optMono->setObjectName(QStringLiteral("optMono"));
    optStereo = new QRadioButton(QStringLiteral("Stereo"), audio);
    optStereo->setObjectName(QStringLiteral("optStereo"));
    optStereo->setChecked(true);
    channels->addWidget(optMono);
    channels->addWidget(optStereo);
    audioForm->addRow(QStringLiteral("Channels"), channels);

    // Places the video and audio groups side by side below the Convert row.
    auto *custom = new QHBoxLayout;
    custom->addWidget(video);
    custom->addWidget(audio);
    root->addLayout(custom);
}

void AVCCTLPanel::fillLists()
{
    // The format entries come from the control, and the custom lists come from ConversionProfiles
    // in their stated order.
    cboFormat->addItems(AVCCTL::FormatEntries(false));
    Fill(cboCodec, CustomVideoCodecs());
    Fill(cboBitrate, CustomVideoBitrates());
    Fill(cboFrameRate, CustomFrameRates());
    Fill(cboSize, CustomSizes());
    Fill(cboExtension, CustomExtensions());
    Fill(cboCodecA, CustomAudioCodecs());
    Fill(cboBitrateA, CustomAudioBitrates());
    Fill(cboSamplesA, CustomSampleRates());
}

// Runs once at construction and again on every BoxesChanged; it copies the control's two paths
// into their fields and reapplies the enabling rule.
void AVCCTLPanel::syncFromControl()
{
    // setText runs only when the text differs, so a field that is already in step is left
    // untouched.
    if (txtInputFile->text() != m_control->InputFile())
        txtInputFile->setText(m_control->InputFile());
    if (txtOutPutDir->text() != m_control->OutputDirectory())
        txtOutPutDir->setText(m_control->OutputDirectory());
    applyEnablingRule();
}

void AVCCTLPanel::applyEnablingRule()
{
    // One flag from the control enables or disables all twelve custom widgets together; the path
    // fields, the format box and the buttons are not affected.
    const bool on = m_control->CustomControlsEnabled();
    for (QWidget *w : std::initializer_list<QWidget *> { cboExtension, cboCodec, cboBitrate,
             cboCodecA, cboBitrateA, cboSamplesA, cboFrameRate, cboSize, chkSameQuality,
             chkDeInterlace, optMono, optStereo })
        w->setEnabled(on);
}

void AVCCTLPanel::storeCustomValues()
{
    // Reads every custom widget on each call, so the control always receives a complete set rather
    // than a partial update.
    CustomFormatValues v;
    v.extension = cboExtension->currentText().toStdString();
    v.size = cboSize->currentText().toStdString();
    v.frameRate = cboFrameRate->currentText().toStdString();
    v.bitrate = cboBitrate->currentText().toStdString();
    v.codec = cboCodec->currentText().toStdString();
    // Mono comes from optMono alone, and false means Stereo is selected.
    v.mono = optMono->isChecked();
    v.bitrateA = cboBitrateA->currentText().toStdString();
    v.samplesA = cboSamplesA->currentText().toStdString();
    v.sameQuality = chkSameQuality->isChecked();
    v.deInterlace = chkDeInterlace->isChecked();
    m_control->SetCustomValues(v);
}

void AVCCTLPanel::onConvertClicked()
{
    // Does nothing, and shows no message, when either the input file or the output folder is
    // empty.
    if (txtInputFile->text().isEmpty() || txtOutPutDir->text().isEmpty())
        return;
    // Locks Convert and Browse and shows Cancel for the whole run; onRunEnded undoes this when the
    // control reports that the run has finished.
    btnConvert->setEnabled(false);
    btnBrowseFile->setEnabled(false);
    btnCancel->setVisible(true);
    btnCancel->setEnabled(true);
    // Resends the custom values just before starting, so the control's copy matches the widgets at
    // the moment the run begins.
    storeCustomValues();
    // The selected format text names the profile; it can be empty or a separator line, and
    // ConvertFLV decides what that means.
    m_control->ConvertFLV(
        cboFormat->currentText(), txtInputFile->text(), txtOutPutDir->text(), false);
}

void AVCCTLPanel::onCancelClicked()
{
    // Disables Cancel after asking the control to stop, so a second click cannot repeat the
    // request while the run winds down; the button stays visible until RunEnded.
    m_control->CancelFromPanel();
    btnCancel->setEnabled(false);
}

void AVCCTLPanel::onRunEnded()
{
    // Re-enables Cancel as well as hiding it, so the next run starts with an active Cancel once
    // onConvertClicked shows it again.
    btnConvert->setEnabled(true);
    btnBrowseFile->setEnabled(true);
    btnCancel->setEnabled(true);
    btnCancel->setVisible(false);
}

} // namespace rc
