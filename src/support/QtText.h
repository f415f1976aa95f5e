#pragma once

#include <QString>

#include <string>

namespace rc {

// A text of the Qt-free layers as the Qt ones hold it (both UTF-8).
inline QString Q(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace rc
