#include "app/Startup.h"
#include "support/ExtraCaCertificates.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Before any request: every TLS connection of the run trusts the same authorities.
    const QString trustProblem = rc::InstallExtraCaCertificates();
    if (!trustProblem.isEmpty())
        std::fprintf(stderr, "%s\n", trustProblem.toLocal8Bit().constData());
    return rc::RunProgram(app);
}
