#pragma once

#include <string>

namespace rc {

// Messages the user must see (the UI shows them as message boxes with the icon and
// caption given). Components report through this seam so tests can capture the texts and
// command-line tools can print them.
enum class MessageIcon { Information, Warning, Error, Critical };

class Notifier
{
public:
    virtual ~Notifier() = default;
    virtual void ShowMessage(MessageIcon icon, const std::string &caption, const std::string &text) = 0;
};

// The notifier components use unless given another: until the UI installs its own, it
// writes "caption: text" to standard error.
Notifier &DefaultNotifier();
void SetDefaultNotifier(Notifier *notifier); // nullptr restores the standard-error one

} // namespace rc
