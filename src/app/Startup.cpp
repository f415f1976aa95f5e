#include "app/Startup.h"

#include "app/frmMain.h"

#include <QApplication>

namespace rc {
int RunProgram(QApplication &app)
{
    frmMain window;
    window.show();
    return app.exec();
}
} // namespace rc
