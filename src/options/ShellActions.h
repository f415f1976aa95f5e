#pragma once

#include <QString>

namespace rc {

// What the update window asks of the desktop. Tests install their own implementation to
// see "would open X" without launching programs or ending the test process.
class ShellActions
{
public:
    virtual ~ShellActions() = default;
    // Opens the file with the program the desktop associates with it; false when nothing
    // handles it.
    virtual bool OpenWithAssociatedProgram(const QString &path);
    // Shows the file in the file manager (its folder when the file cannot be selected).
    virtual void ShowInFileManager(const QString &path);
    // Ends the program at once.
    virtual void EndProgram();
};

ShellActions &CurrentShellActions();
void SetShellActionsForTesting(ShellActions *actions); // nullptr restores the real desktop

} // namespace rc
