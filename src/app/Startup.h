#pragma once

class QApplication;

namespace rc {
// Runs the program's start-up sequence and then the event loop; returns the exit code.
int RunProgram(QApplication &app);
} // namespace rc
