#pragma once

#include <QString>
#include <QWidget>

namespace rc {

// A flat progress bar showing a value from 0 to 100 followed by a suffix text ("45%").
// Values outside the range are clamped, so a caller's arithmetic slip never paints nonsense.
class ProgressBarControl : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressBarControl(QWidget *parent = nullptr);

    int Value() const { return m_value; }
    void SetValue(int value);
    QString Suffix() const { return m_suffix; }
    void SetSuffix(const QString &suffix);
    // The text drawn in the middle of the bar: the value followed by the suffix.
    QString Text() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void valueChanged(int value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_value = 0;
    QString m_suffix;
};

} // namespace rc
