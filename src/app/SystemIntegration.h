#pragma once

#include <cstdint>
#include <string>

#include "support/WindowRegion.h"

// The few places where the program asks or changes the system beyond its own windows:
// starting with the session, naming the Windows version and the message filter. The
// arithmetic of cutting a window's frame away is in support/WindowRegion.h, the widget
// side (placing and shaping real windows) in controls/WindowPlacement.h.
namespace rc {

// --- Start with the session --------------------------------------------------------------

// The full path of the running program file (empty when it cannot be read).
std::string RunningProgramPath();

// The autostart folder: $XDG_CONFIG_HOME/autostart/ when that is an absolute path, else
// $HOME/.config/autostart/ (ending in "/"; empty when neither is known).
std::string AutostartFolder();

// The autostart entry of a program file: <folder><program file name>.desktop.
std::string AutostartEntryPath(const std::string &programPath);

// The text of a desktop entry that starts programPath. The path is quoted and escaped so
// that blanks, quotes, "$", "%" and backslashes stay part of the path. Empty when the path
// cannot be written on one line.
std::string AutostartEntryText(const std::string &programPath);

// On: writes the autostart entry for programPath (creating the folder); off: removes it.
// Silent on every failure; the result only tells whether the entry is now as asked.
bool SetStartWithWindows(bool on, const std::string &programPath);
// The same for the running program.
bool SetStartWithWindows(bool on);

// --- Version name and message filter -----------------------------------------------------

enum class WindowsPlatform { Win32s = 0, Windows9x = 1, NT = 2, Other = 3 };

// The name of a Windows version ("XP", "Vista", "98 SE", ...), from the platform, the major
// and minor version and the service-pack text (only its first character counts). Empty for
// versions the table does not name and for other platforms.
std::string WindowsVersionName(WindowsPlatform platform, std::uint32_t major, std::uint32_t minor,
    const std::string &servicePack);
// The name of the running system: this platform is none of the named ones, so it is empty.
std::string WindowsVersionName();

// Lets lower-privileged processes send `message` to our windows. There is no such filter
// on this platform (the capture endpoint checks its peers itself), so it does nothing and
// answers false.
bool AllowWindowMessage(std::uint32_t message, std::uint32_t action);

} // namespace rc
