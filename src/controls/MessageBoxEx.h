#pragma once

#include "support/Notifier.h"

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace rc {

// A message box whose buttons carry the caller's own captions ("Install", "Cancel").
// It never blocks: it opens window-modal and calls back with the chosen button's index in
// `captions`; closing it without a choice (Esc, close box) answers the last caption's index,
// which callers use for their cancelling button.
struct MessageBoxRequest
{
    MessageIcon icon = MessageIcon::Information;
    QString title;
    QString text;
    QStringList captions;
};

using MessageBoxAnswer = std::function<void(int buttonIndex)>;

void ShowMessageBoxEx(QWidget *parent, const MessageBoxRequest &request, MessageBoxAnswer onAnswer);

// Tests replace the box: the handler receives each request and answers it (at once or
// later through the callback). Pass an empty function to restore the real box.
using MessageBoxHandler = std::function<void(const MessageBoxRequest &, MessageBoxAnswer)>;
void SetMessageBoxHandlerForTesting(MessageBoxHandler handler);

} // namespace rc
