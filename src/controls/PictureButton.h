#pragma once

#include <QAbstractButton>
#include <QIcon>

namespace rc {

// A flat, skinned button drawn from a picture and a caption. `Checked` is a state the
// owner sets (drawn pressed, used as a toggle); the button never changes it by itself, so
// the owner decides in its `Click` handler what a press on an already pressed face means.
class PictureButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Face {
        Navigation, // large picture above the caption (the page and tool bar)
        Command, // small picture left of the caption (job commands)
        Caption // picture only, for the title bar's own buttons
    };

    explicit PictureButton(
        Face face, const QIcon &picture, const QString &caption = {}, QWidget *parent = nullptr);

    bool Checked() const { return m_checked; }
    void SetChecked(bool checked);

    // True while the pointer is over the button (drawn highlighted).
    bool Hovered() const { return m_hovered; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void Click();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Face m_face;
    bool m_checked = false;
    bool m_hovered = false;
};

} // namespace rc
