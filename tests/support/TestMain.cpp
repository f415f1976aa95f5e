#include "support/TestServers.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// GoogleTest main for engine tests: the components need an application object and its
// event loop (tests wait with QSignalSpy::wait / QTest::qWaitFor).
int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("RC_OWN_LOOPBACK")) {
        std::string why;
        if (!rc::test::EnterOwnLoopback(why))
            std::fprintf(stderr, "running on the shared loopback: %s\n", why.c_str());
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
