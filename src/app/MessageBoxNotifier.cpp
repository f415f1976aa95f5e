/*
 * ShowMessage opens one non-modal, parentless box per message and keeps a QPointer to it in
 * m_boxes. Each box's finished signal runs boxClosed, which prunes the list and, once it is empty,
 * runs the single callback stored by WhenAllClosed. The destructor deletes the boxes still alive.
 * AskYesNo is separate: one question box whose answer goes to a callback.
 */
#include "app/MessageBoxNotifier.h"

#include <QMessageBox>

#include <utility>

namespace rc {

MessageBoxNotifier::~MessageBoxNotifier()
{
    // A QPointer is null for a box already deleted, and deleting null does nothing.
    for (const QPointer<QMessageBox> &box : std::as_const(m_boxes))
        delete box.data();
}

void MessageBoxNotifier::ShowMessage(
    MessageIcon icon, const std::string &caption, const std::string &text)
{
    QMessageBox::Icon boxIcon = QMessageBox::Information;
    switch (icon) {
    case MessageIcon::Information:
        boxIcon = QMessageBox::Information;
        break;
    case MessageIcon::Warning:
        boxIcon = QMessageBox::Warning;
        break;
    case MessageIcon::Error:
    // Error and Critical look the same.
    case MessageIcon::Critical:
        boxIcon = QMessageBox::Critical;
        break;
    }
    auto *box = new QMessageBox(boxIcon, QString::fromStdString(caption),
        QString::fromStdString(text), QMessageBox::Ok, nullptr);
    // The box deletes itself on closing, which nulls its QPointer in m_boxes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing a box never ends the application by itself.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setObjectName(QStringLiteral("MessageBoxNotifier"));
    m_boxes.append(box);
    // finished comes after the box was hidden, however it was closed.
    QObject::connect(box, &QDialog::finished, box, [this] { boxClosed(); });
    box->show();
}

void MessageBoxNotifier::boxClosed()
{
    // Deleted boxes appear as null pointers; the box that just finished is hidden but not yet
    // deleted, so it is dropped by the visibility test below.
    m_boxes.removeAll(nullptr);
    for (auto it = m_boxes.begin(); it != m_boxes.end();) {
        if (!(*it)->isVisible())
            it = m_boxes.erase(it);
        else
            ++it;
    }
    // std::exchange clears the member before the call, so the callback runs once and may store a
    // new one.
    if (m_boxes.isEmpty() && m_whenAllClosed)
        std::exchange(m_whenAllClosed, nullptr)();
}

QList<QMessageBox *> MessageBoxNotifier::OpenBoxes() const
{
    QList<QMessageBox *> open;
    for (const QPointer<QMessageBox> &box : m_boxes) {
        if (box && box->isVisible())
            open.append(box.data());
    }
    return open;
}

void MessageBoxNotifier::WhenAllClosed(std::function<void()> done)
{
    // With no open box the callback runs at once; otherwise it replaces any callback still
    // waiting.
    if (OpenBoxes().isEmpty()) {
        done();
        return;
    }
    m_whenAllClosed = std::move(done);
}

void AskYesNo(QWidget *parent, const QString &caption, const QString &text,
    std::function<void(bool yes)> answer)
{
    auto *box = new QMessageBox(
        QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_QuitOnClose, false);
    // No is the default, so pressing Enter does not confirm.
    box->setDefaultButton(QMessageBox::No);
    QObject::connect(box, &QMessageBox::finished, box, [box, answer = std::move(answer)](int) {
        // Any close other than a click on Yes, such as Escape or the title bar, counts as no.
        const bool yes = box->standardButton(box->clickedButton()) == QMessageBox::Yes;
        if (answer)
            answer(yes);
    });
    // With a parent, open() makes the box window-modal; without one it is shown non-modal.
    if (parent)
        box->open();
    else
        box->show();
}

} // namespace rc
