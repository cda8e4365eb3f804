#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The Latin typefaces of a document's theme, which style and numbering properties may name
// instead of a family.
struct WordThemeFonts {
    QString major = QStringLiteral("Calibri Light");
    QString minor = QStringLiteral("Calibri");

    // From the theme part's text; none, or a font the theme does not give, keeps the default.
    // Throws OfficePackageRejected for XML over its budget.
    static WordThemeFonts parse(const std::optional<QString> &text);
};

} // namespace orvo
