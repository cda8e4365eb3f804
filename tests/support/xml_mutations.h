#pragma once

// Damaged variants of an XML text for the Office readers' mutation tests: one to three small
// edits (a byte replaced by markup punctuation or by any byte, bytes dropped, a piece of the text
// repeated elsewhere), the same for the same random sequence.

#include <QByteArray>
#include <QByteArrayView>

#include <random>

namespace orvo::test {

// `pieces` are the characters a replaced byte is drawn from; a repeated piece is shorter than
// `maxRepeat` bytes.
inline QByteArray mutatedXml(QByteArray text, std::mt19937_64 &rng, QByteArrayView pieces,
                             int maxRepeat)
{
    const int changes = 1 + int(rng() % 3);
    for (int i = 0; i < changes && !text.isEmpty(); ++i) {
        const qsizetype at = qsizetype(rng() % quint64(text.size()));
        switch (rng() % 4) {
        case 0:
            text[at] = pieces[qsizetype(rng() % quint64(pieces.size()))];
            break;
        case 1:
            text.remove(at, qsizetype(rng() % 8));
            break;
        case 2:
            text.insert(at, text.mid(qsizetype(rng() % quint64(text.size())),
                                     qsizetype(rng() % quint64(maxRepeat))));
            break;
        default:
            text[at] = char(rng());
            break;
        }
    }
    return text;
}

} // namespace orvo::test
