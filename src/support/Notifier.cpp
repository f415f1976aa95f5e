/*
 * Keeps a process-wide pointer to the notifier in use, starting with one that writes "caption:
 * text" lines to standard error and ignores the icon; SetDefaultNotifier swaps it, and null
 * restores that one.
 */
#include "support/Notifier.h"

#include <cstdio>

namespace rc {
namespace {
class StderrNotifier final : public Notifier
{
public:
    void ShowMessage(MessageIcon, const std::string &caption, const std::string &text) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
};

StderrNotifier g_stderrNotifier;
Notifier *g_notifier = &g_stderrNotifier;
} // namespace

Notifier &DefaultNotifier() { return *g_notifier; }

void SetDefaultNotifier(Notifier *notifier) { g_notifier = notifier ? notifier : &g_stderrNotifier; }

} // namespace rc
