#pragma once

#include "core/clock.h"

#include <QString>

#include <vector>

// The outline of a code file: a shallow line-by-line scan with a few patterns per language for
// declarations of classes, functions and methods. Bounded: 500 ms of scanning, lines of at most
// 400 units, 2,000 symbols.
namespace orvo {

struct CodeSymbol {
    QString name;
    QString kind; // "class", "function" or "method"
    int line = 0; // 1-based, in the shown text

    bool operator==(const CodeSymbol &) const = default;
};

inline constexpr int kCodeSymbolsMax = 2'000;
inline constexpr int kCodeSymbolLineMax = 400;
inline constexpr std::int64_t kCodeSymbolsBudgetMillis = 500;

// In line order, at most one per line; empty for a language without rules.
std::vector<CodeSymbol> findCodeSymbols(const QString &text, const QString &language,
                                        const Clock &clock = Clock::system());

// Whether the language has symbol rules.
bool hasCodeSymbolRules(const QString &language);

} // namespace orvo
