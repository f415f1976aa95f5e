#pragma once

#include "support/Notifier.h"

#include <string>
#include <vector>

namespace rc::test {

// One message a component asked the user to see.
struct Message
{
    MessageIcon icon;
    std::string caption;
    std::string text;
};

// Keeps every message instead of showing it, so tests can check texts, captions and icons.
// Header-only and Qt-free: core tests use it too.
class RecordingNotifier final : public Notifier
{
public:
    void ShowMessage(MessageIcon icon, const std::string &caption, const std::string &text) override
    {
        messages.push_back({ icon, caption, text });
    }
    std::vector<Message> messages;
};

} // namespace rc::test
