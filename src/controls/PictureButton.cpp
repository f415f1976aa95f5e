/*
 * A custom-painted button with three faces: a navigation tile with a picture above its caption, a
 * command button with a small picture left of its text, and a picture-only caption button. It
 * keeps its own checked and hovered flags, and changing either one repaints the button. A checked
 * button is drawn as pressed. paintEvent draws the background for the face, then the picture and
 * text, shifted one pixel down while pressed, and finally a dotted focus frame.
 */
#include "controls/PictureButton.h"

#include <QPainter>
#include <QPainterPath>

namespace rc {

PictureButton::PictureButton(
    Face face, const QIcon &picture, const QString &caption, QWidget *parent)
    : QAbstractButton(parent)
    , m_face(face)
{
    setIcon(picture);
    setText(caption);
    setCursor(Qt::PointingHandCursor);
    // Tab focus only: a mouse click does not give the button focus, so the focus frame appears
    // only through keyboard navigation.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, &PictureButton::Click);
}

void PictureButton::SetChecked(bool checked)
{
    // Repaints only on a real change; this flag is separate from QAbstractButton's own checkable
    // state.
    if (m_checked == checked)
        return;
    m_checked = checked;
    update();
}

QSize PictureButton::sizeHint() const
{
    switch (m_face) {
    case Face::Navigation:
        return { 84, 74 };
    case Face::Command:
        return { 96, 28 };
    case Face::Caption:
        return { 26, 22 };
    }
    return { 84, 74 };
}

void PictureButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PictureButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PictureButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const bool pressed = m_checked || isDown();
    // The half-pixel inset puts the one-pixel antialiased border on whole pixels instead of
    // smearing it across two.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    // Pressed and hovered faces on the dark title band are light washes; command buttons
    // sit on the white page and get a solid face so that they read as buttons.
    if (m_face == Face::Command) {
        QColor fill = pressed
            ? QColor(205, 224, 247)
            : (m_hovered && enabled ? QColor(232, 241, 252) : QColor(248, 251, 255));
        QColor border = enabled ? QColor(150, 180, 222) : QColor(205, 214, 226);
        p.setPen(border);
        p.setBrush(fill);
        p.drawRoundedRect(box, 4, 4);
    } else if (pressed || (m_hovered && enabled)) {
        QColor fill = pressed ? QColor(10, 40, 100, 110) : QColor(255, 255, 255, 46);
        p.setPen(pressed ? QColor(255, 255, 255, 120) : QColor(255, 255, 255, 70));
        p.setBrush(fill);
        const qreal radius = m_face == Face::Caption ? 3 : 7;
        p.drawRoundedRect(box, radius, radius);
    }

    const QIcon::Mode mode = !enabled ? QIcon::Disabled : QIcon::Normal;
    const int shift = pressed ? 1 : 0;
    switch (m_face) {
    case Face::Navigation: {
        const QSize picture(36, 36);
        // The 36-pixel picture is centred horizontally and sits 8 pixels from the top, with the
        // caption starting at y 48 below it. At the 84x74 hint, the picture spans x 24 to 60.
        const QRect pictureRect(QPoint((width() - picture.width()) / 2, 8 + shift), picture);
        icon().paint(&p, pictureRect, Qt::AlignCenter, mode);
        p.setPen(enabled ? QColor(255, 255, 255) : QColor(255, 255, 255, 120));
        QFont f = font();
        f.setBold(pressed);
        p.setFont(f);
        p.drawText(
            QRect(0, 48 + shift, width(), height() - 50), Qt::AlignHCenter | Qt::AlignTop, text());
        break;
    }
    case Face::Command: {
        // The 16-pixel picture sits 8 pixels from the left, vertically centred. The text starts at
        // x 30 and ends 4 pixels before the right edge.
        const QRect pictureRect(8, (height() - 16) / 2 + shift, 16, 16);
        icon().paint(&p, pictureRect, Qt::AlignCenter, mode);
        p.setPen(enabled ? QColor(26, 62, 120) : QColor(160, 170, 185));
        p.drawText(
            QRect(30, shift, width() - 34, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        break;
    }
    case Face::Caption: {
        const QSize picture(14, 14);
        const QRect pictureRect(
            QPoint((width() - picture.width()) / 2, (height() - picture.height()) / 2 + shift),
            picture);
        icon().paint(&p, pictureRect, Qt::AlignCenter, mode);
        break;
    }
    }

    if (hasFocus()) {
        p.setPen(QPen(QColor(255, 255, 255, 150), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(2, 2, -2, -2), 4, 4);
    }
}

} // namespace rc
