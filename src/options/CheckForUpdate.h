#pragma once

#include <functional>

namespace rc {

// The update check. It fetches version.ini (asynchronously, at most about 10 s; see
// UpdateCheck.h) and, when a version other than the running one is published, opens the
// update window frmUpdate (not modal) and answers true. Otherwise it calls showMainWindow
// and answers false. `answered` is called once, from the event loop, after the fetch ended.
// When the user later declines the offered update, frmUpdate calls showMainWindow.
void CheckForUpdate(
    std::function<void()> showMainWindow, std::function<void(bool shown)> answered = {});

} // namespace rc
