#pragma once

#include <string>

// Where setting.ini lives. A build keeps it beside the program, as it always did; an
// installed copy cannot (its program folder belongs to the package and to every user), so
// each user gets a copy of the packaged defaults in their own configuration folder.
namespace rc {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; ending in "/"; empty when neither is known.
std::string ConfigHomeFolder();

// Is programFolder an installed copy's: one this user may not write, or one laid out as
// installed (support/InstalledLayout.h), whose files are the package's even for root.
bool IsInstalledProgramFolder(const std::string &programFolder);

// The setting.ini that this user's program reads and writes: programFolder + "setting.ini"
// in a build, <ConfigHomeFolder()>reelcatch/setting.ini for an installed copy. Every reader
// of setting.ini asks here. programFolder ends in "/" (added when missing).
std::string SettingsFilePath(const std::string &programFolder);

// The first start of an installed copy: when SettingsFilePath is not the packaged
// setting.ini and does not exist yet, creates it (and its folder, user-only) as a copy of
// the packaged one, written whole or not at all. True when the file is there afterwards.
bool CreateSettingsFileFromDefaults(const std::string &programFolder);

} // namespace rc
