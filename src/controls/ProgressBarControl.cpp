/*
 * Keeps a value clamped to 0–100 and a suffix, repaints after each change, and paints a filled bar
 * with the value text centred on it. The text is drawn twice in two colours, so it stays readable
 * over both the filled and the empty part.
 */
#include "controls/ProgressBarControl.h"

#include <QPainter>

#include <algorithm>

namespace rc {

ProgressBarControl::ProgressBarControl(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressBarControl::SetValue(int value)
{
    // Clamping comes before the comparison, so 150 on a bar already at 100 counts as no change and
    // raises no repaint or valueChanged.
    value = std::clamp(value, 0, 100);
    if (value == m_value)
        return;
    m_value = value;
    update();
    Q_EMIT valueChanged(m_value);
}

void ProgressBarControl::SetSuffix(const QString &suffix)
{
    m_suffix = suffix;
    update();
}

QString ProgressBarControl::Text() const
{
    return QString::number(m_value) + m_suffix;
}

QSize ProgressBarControl::sizeHint() const
{
    return { 200, fontMetrics().height() + 8 };
}

void ProgressBarControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(frame, palette().color(QPalette::Base));
    QRect filled = frame.adjusted(1, 1, 0, 0);
    // Integer arithmetic: a 200-pixel-wide widget leaves an inner width of 198, so a value of 45
    // fills 198*45/100 = 89 pixels.
    filled.setWidth(filled.width() * m_value / 100);
    painter.fillRect(filled, palette().color(QPalette::Highlight));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);

    // The text reads in the highlight colour over the filled part and normally elsewhere.
    const QString text = Text();
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(frame, Qt::AlignCenter, text);
    // The second pass is clipped to the filled rectangle, so only the part of the text over the
    // fill is redrawn in the highlighted colour.
    painter.setClipRect(filled);
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.drawText(frame, Qt::AlignCenter, text);
}

} // namespace rc
