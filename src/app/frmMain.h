#pragma once

#include <QWidget>

namespace rc {
// The program's main window.
class frmMain : public QWidget
{
    Q_OBJECT
public:
    explicit frmMain(QWidget *parent = nullptr);
};
} // namespace rc
