/*
 * Shows a non-blocking message box whose buttons carry the caller's captions and answers with the
 * pressed button's index. When a test handler is set, the request goes to that handler instead.
 * The box is created on the heap and deletes itself on close. It opens window-modal over its
 * parent, or application-modal when there is none.
 */
#include "controls/MessageBoxEx.h"

#include <QMessageBox>
#include <QPushButton>

namespace rc {

namespace {
MessageBoxHandler &testHandler()
{
    static MessageBoxHandler handler;
    return handler;
}

QMessageBox::Icon toQtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}
} // namespace

void SetMessageBoxHandlerForTesting(MessageBoxHandler handler)
{
    testHandler() = std::move(handler);
}

void ShowMessageBoxEx(QWidget *parent, const MessageBoxRequest &request, MessageBoxAnswer onAnswer)
{
    if (testHandler()) {
        testHandler()(request, std::move(onAnswer));
        return;
    }

    auto *box = new QMessageBox(
        toQtIcon(request.icon), request.title, request.text, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QList<QAbstractButton *> buttons;
    // With no captions the box gets a single OK button, so 0 is the only possible answer.
    const QStringList captions
        = request.captions.isEmpty() ? QStringList { QStringLiteral("OK") } : request.captions;
    for (int i = 0; i < captions.size(); ++i) {
        const bool last = i == captions.size() - 1;
        // With two or more captions, the last one rejects. For example, ["Install", "Cancel"]
        // makes Install (index 0) the default and Cancel (index 1) the Escape button. A single
        // caption is both the default and the Escape button.
        const auto role
            = (last && captions.size() > 1) ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        QPushButton *button = box->addButton(captions.at(i), role);
        if (i == 0)
            box->setDefaultButton(button);
        if (last)
            box->setEscapeButton(button);
        buttons.append(button);
    }
    // The answer is delivered once, whichever way the box ends.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::finished, box,
        [box, buttons, answered, onAnswer = std::move(onAnswer)](int) {
            if (*answered)
                return;
            *answered = true;
            int index = int(buttons.indexOf(box->clickedButton()));
            // A box closed without a button click answers the last index, the same as its
            // cancelling caption.
            if (index < 0)
                index = int(buttons.size()) - 1;
            if (onAnswer)
                onAnswer(index);
        });
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

} // namespace rc
