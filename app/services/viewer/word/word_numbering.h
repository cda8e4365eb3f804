#pragma once

#include "services/viewer/word/word_styles.h"

#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// The lists of a Word document: abstract definitions of up to nine levels and the numbering
// instances that use them, with the running counters that turn each list paragraph, in reading
// order, into its label.
//
//   WordNumbering numbering = WordNumbering::parse(numberingText, themeFonts);
//   const std::optional<WordListLabel> label = numbering.next(numId, level, styleRun);
namespace orvo {

class WordNumbering {
public:
    struct Level {
        std::int64_t start = 1;
        QString numFmt = QStringLiteral("decimal");
        QString lvlText;
        std::optional<std::int64_t> lvlRestart;
        WordParagraphProps paragraph;
        WordRunProps run;
    };
    using Levels = std::array<std::optional<Level>, 9>;
    struct NumDef {
        std::optional<std::int64_t> abstractNumId;
        QHash<int, std::int64_t> startOverrides;
    };

    static WordNumbering empty() { return {}; }
    // Throws OfficePackageRejected when the part is malformed or over its XML budget.
    static WordNumbering parse(const std::optional<QString> &text,
                               const WordThemeFonts &themeFonts);

    // The label of the next paragraph of this list and level, styled from the paragraph style's
    // run properties with the level's over them; none for an undefined list or level, or an empty
    // label (the counter advances all the same).
    std::optional<WordListLabel> next(std::int64_t numId, int level, const WordRunProps &styleRun);
    // The level's paragraph properties; the empty record when it is not defined.
    WordParagraphProps levelParagraph(std::int64_t numId, int level) const;

private:
    class Reader;

    const Level *levelOf(std::int64_t numId, int level) const;
    std::int64_t startOf(std::int64_t numId, int level) const;

    QHash<std::int64_t, Levels> m_abstracts;
    QHash<std::int64_t, NumDef> m_nums;
    QHash<std::int64_t, std::array<std::optional<std::int64_t>, 9>> m_counters;
};

// `n` in a list number format: decimal, decimalZero, lower/upperLetter, lower/upperRoman, none.
QString formatWordNumber(std::int64_t n, const QString &format);
// A bullet level's text with the symbol fonts' private characters made ordinary ones.
QString wordBulletText(const QString &levelText, const std::optional<QString> &fontFamily);

} // namespace orvo
