#include "app/frmMain.h"

#include "support/ProgramVersion.h"

namespace rc {
frmMain::frmMain(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Reelcatch ") + QString::fromStdString(ProgramVersionText()));
    resize(800, 500);
}
} // namespace rc
