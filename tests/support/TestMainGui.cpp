/*
 * Starts the widget tests: it optionally moves into a network namespace of its own, then creates
 * the QApplication, hands the arguments to GoogleTest and runs every test.
 */
#include "support/TestServers.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// GoogleTest main for widget tests; ctest sets QT_QPA_PLATFORM=offscreen.
int main(int argc, char *argv[])
{
    // Checked before QApplication exists, because the namespace must be entered before anything
    // starts threads.
    if (qEnvironmentVariableIsSet("RC_OWN_LOOPBACK")) {
        std::string why;
        if (!rc::test::EnterOwnLoopback(why))
            std::fprintf(stderr, "running on the shared loopback: %s\n", why.c_str());
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
