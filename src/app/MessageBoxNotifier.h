#pragma once

#include "support/Notifier.h"

#include <QString>

class QWidget;

namespace rc {

// Shows the messages of every component as modal message boxes, with the icon and the
// caption the component chose. Installed by the start-up sequence.
class MessageBoxNotifier final : public Notifier
{
public:
    void ShowMessage(
        MessageIcon icon, const std::string &caption, const std::string &text) override;
};

// Asks a Yes/No question in a modal message box; true for Yes.
bool AskYesNo(QWidget *parent, const QString &caption, const QString &text);

} // namespace rc
