#pragma once

// A damaged copy of a small text file: one to four edits of a fixed-seed sequence (a hostile
// piece inserted, a few bytes dropped, a stretch repeated), for the readers' and the views'
// mutation tests.

#include <QByteArray>

#include <iterator>
#include <random>

namespace orvo::test {

inline QByteArray textMutated(QByteArray text, std::mt19937_64 &rng)
{
    static const QByteArray pieces[] = {
        "\n", "{",           "}",      "[",         "]",      "<",
        ">",  "</a>",        "```",    "|",         "- [x] ", "> ",
        "**", "\\",          "\x1B[",  "\xC3",      "\xFF",   QByteArray(1, '\0'),
        "\t", "#!/bin/sh\n", "def f(", "class A {", "&amp;",  "<!DOCTYPE x>",
        "\r"};
    const int edits = 1 + int(rng() % 4);
    for (int i = 0; i < edits; ++i) {
        const qsizetype at = qsizetype(rng() % quint64(text.size() + 1));
        switch (rng() % 3) {
        case 0:
            text.insert(at, pieces[rng() % std::size(pieces)]);
            break;
        case 1:
            text.remove(at, qsizetype(rng() % 8));
            break;
        default:
            text.insert(at, text.mid(at, qsizetype(rng() % 16)).repeated(int(1 + rng() % 4)));
            break;
        }
    }
    return text;
}

} // namespace orvo::test
