#pragma once

#include "support/Notifier.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace rc {

// Shows the messages of every component as message boxes, with the icon and the caption
// the component chose. ShowMessage returns at once: the box has no parent (any window it
// could belong to may close while it is up) and blocks no other window; it deletes itself
// when closed. Installed by the start-up sequence.
class MessageBoxNotifier final : public Notifier
{
public:
    ~MessageBoxNotifier() override;
    void ShowMessage(
        MessageIcon icon, const std::string &caption, const std::string &text) override;

    // Runs done once every box shown so far is closed (at once when none is open), so a
    // start that ends early still lets its messages be read.
    void WhenAllClosed(std::function<void()> done);
    // The boxes shown and not closed yet.
    QList<QMessageBox *> OpenBoxes() const;

private:
    void boxClosed();

    QList<QPointer<QMessageBox>> m_boxes;
    std::function<void()> m_whenAllClosed;
};

// Asks a Yes/No question (No the default, Esc and the close box answer No) and returns at
// once; answer is called once, when the user has answered. With a parent the box is modal
// to that window only, so pass one only when that window outlives the question.
void AskYesNo(QWidget *parent, const QString &caption, const QString &text,
    std::function<void(bool yes)> answer);

} // namespace rc
