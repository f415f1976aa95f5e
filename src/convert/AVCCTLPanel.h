#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace rc {

class AVCCTL;

// The conversion control's own settings panel: input, output folder, format, the custom
// video and audio values, Convert and Cancel. It shows and edits the values held by its
// AVCCTL; the hosts of this program keep it hidden and drive the control directly.
class AVCCTLPanel final : public QWidget
{
    Q_OBJECT
public:
    explicit AVCCTLPanel(AVCCTL *control, QWidget *parent = nullptr);

    AVCCTL *Control() const { return m_control; }

private:
    void buildLayout();
    void fillLists();
    void syncFromControl();
    void applyEnablingRule();
    void storeCustomValues();
    void onConvertClicked();
    void onCancelClicked();
    void onRunEnded();

    AVCCTL *m_control;
    QLineEdit *txtInputFile;
    QPushButton *btnBrowseFile;
    QLineEdit *txtOutPutDir;
    QComboBox *cboFormat;
    QPushButton *btnConvert;
    QPushButton *btnCancel;
    QComboBox *cboCodec;
    QComboBox *cboBitrate;
    QComboBox *cboFrameRate;
    QComboBox *cboSize;
    QComboBox *cboExtension;
    QCheckBox *chkSameQuality;
    QCheckBox *chkDeInterlace;
    QComboBox *cboCodecA;
    QComboBox *cboBitrateA;
    QComboBox *cboSamplesA;
    QRadioButton *optMono;
    QRadioButton *optStereo;
};

} // namespace rc
