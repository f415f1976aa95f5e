#pragma once

#include <functional>

namespace rc {

// How one update check ended.
enum class UpdateAnswer {
    Offered, // the update window is shown
    Latest, // the server publishes the running version
    Unreachable, // no answer, an HTTP error, or no usable version.ini
};

// The update check. It fetches version.ini (asynchronously, at most about 10 s; see
// UpdateCheck.h) and, when a version other than the running one is published, opens the
// update window frmUpdate (not modal) and answers Offered. Otherwise it calls
// showMainWindow and answers Latest or Unreachable. An installed copy's window only tells
// of the new version: its files are the package manager's to replace. `answered` is called once,
// from the event loop, after the fetch ended. When the user later declines the offered update,
// frmUpdate calls showMainWindow.
void CheckForUpdate(
    std::function<void()> showMainWindow, std::function<void(UpdateAnswer)> answered = {});

} // namespace rc
