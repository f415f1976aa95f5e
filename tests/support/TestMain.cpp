#include <QCoreApplication>

#include <gtest/gtest.h>

// GoogleTest main for engine tests: the components need an application object and its
// event loop (tests wait with QSignalSpy::wait / QTest::qWaitFor).
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
