#pragma once

#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QString>

#include <optional>

class QLabel;
class QWidget;

namespace orvo::design {

// A plain-text label that wraps, in the role's style and, when given, another colour; `key`
// becomes its objectName.
//   layout->addWidget(textLabel(QStringLiteral("Loading…"), TextRole::bodySmall, this));
QLabel *textLabel(const QString &text, TextRole role, QWidget *parent, const char *key = nullptr,
                  std::optional<Role> color = std::nullopt);

// A tooltip that shows `text` exactly: Qt takes a tooltip that looks like markup as rich text, so
// text from a server or a file is escaped into a rich one.
QString plainToolTip(const QString &text);

} // namespace orvo::design
