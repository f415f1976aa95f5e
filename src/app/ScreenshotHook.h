#pragma once

namespace rc {

class OptionsWindow;
class frmMain;

// When RC_SCREENSHOT_DIR names a folder, the program photographs its own windows into it
// (the main window's two pages, the tray menu, the three options pages) and then ends.
// Used by scripts/screenshots to keep the pictures in docs/ in step with the program.
bool ScreenshotsRequested();
void TakeScreenshotsLater(frmMain &window, OptionsWindow &options);

} // namespace rc
