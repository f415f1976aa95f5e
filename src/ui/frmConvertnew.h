#pragma once

#include <QWidget>

#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace rc::jobs {

class JobHost;

// The convert window, a view: the user picks a local file, a format and a folder; Convert
// turns the choice into a conversion row of the job list, hands it to the scheduler
// (which runs it or leaves it pending) and closes. The conversion never lives here.
// The window deletes itself when it closes.
class frmConvertnew final : public QWidget
{
    Q_OBJECT
public:
    explicit frmConvertnew(JobHost &host, QWidget *parent = nullptr);
    ~frmConvertnew() override;

    // The key of the row Convert made; empty until then.
    const std::string &Key() const { return m_key; }

    QLineEdit *txtInputFile = nullptr;
    QComboBox *ComboConvertType = nullptr;
    QLineEdit *txtOutputPath = nullptr;
    QPushButton *Command_addfile = nullptr;
    QPushButton *BtnBrowse = nullptr;
    QPushButton *btnConvert = nullptr;
    QPushButton *btnCancel = nullptr;

    // The Convert button's action.
    void Convert();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void onInputChanged(const QString &text);
    void onFormatChanged(const QString &text);
    void onOutputChanged(const QString &text);
    void onBrowseInput();
    void onBrowseOutput();
    // Fills the format box with the audio or the full list, leaving it without a choice.
    void fillFormats(bool audio);
    void endDialog();

    JobHost &m_host;
    std::string m_key;
    bool m_centred = false;
};

} // namespace rc::jobs
