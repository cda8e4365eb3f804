#pragma once

// Damaged variants of a JSON text for tests that hold two readers to the same rules: a fixed-seed
// sequence of small edits (bytes changed, dropped, repeated; values of another type; repeated
// keys; escapes and numbers at the edge of the grammar), the same on every run.

#include <QByteArray>
#include <QList>

#include <array>
#include <random>

namespace orvo::test {

class JsonMutator {
public:
    explicit JsonMutator(std::uint32_t seed) : m_random(seed) {}

    QByteArray mutate(const QByteArray &text)
    {
        QByteArray out = text;
        const int edits = 1 + static_cast<int>(below(3));
        for (int i = 0; i < edits; ++i)
            editOnce(out);
        return out;
    }

private:
    std::size_t below(std::size_t n) { return n == 0 ? 0 : m_random() % n; }
    qsizetype position(const QByteArray &text)
    {
        return static_cast<qsizetype>(below(static_cast<std::size_t>(text.size()) + 1));
    }

    void editOnce(QByteArray &text)
    {
        static constexpr std::array kBytes = {'{', '}',  '[', ']', ':',    ',',    '"',    '\\',
                                              ' ', '\n', '0', '1', '9',    '.',    'e',    '-',
                                              '+', 't',  'n', 'x', '\x01', '\x7f', '\xc3', '\xff'};
        static constexpr std::array kValues = {
            "null",
            "true",
            "false",
            "5",
            "-0",
            "1.5",
            "1e400",
            "1e-400",
            "\"s\"",
            "[]",
            "{}",
            "[1,\"x\",{}]",
            "18446744073709551616",
            "9223372036854775808",
            "-9223372036854775809",
            "4294967296",
            "01",
            "1.",
            "\"\\ud800\"",
            "\"\\udc00x\"",
            "\"\\u00e9\"",
            "\"\\u0000\"",
            "\"2023-11-14T22:13:20.000Z\"",
            "nul",
            "\"run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant\""};
        if (text.isEmpty()) {
            text = kValues[below(kValues.size())];
            return;
        }
        switch (below(7)) {
        case 0: // one byte changed
            text[static_cast<qsizetype>(below(static_cast<std::size_t>(text.size())))] =
                kBytes[below(kBytes.size())];
            break;
        case 1: // a few bytes dropped
            text.remove(position(text), 1 + static_cast<qsizetype>(below(8)));
            break;
        case 2: // a span repeated elsewhere
        {
            const qsizetype from = position(text);
            const QByteArray span = text.mid(from, 1 + static_cast<qsizetype>(below(40)));
            text.insert(position(text), span);
            break;
        }
        case 3: // a value inserted anywhere
            text.insert(position(text), kValues[below(kValues.size())]);
            break;
        case 4: // the value behind a key replaced by one of another kind
        case 5: {
            const QList<qsizetype> keys = valueStarts(text);
            if (keys.isEmpty())
                break;
            const qsizetype start = keys[static_cast<qsizetype>(below(keys.size()))];
            qsizetype end = start;
            if (text[start] != '{' && text[start] != '[') {
                while (end < text.size() && text[end] != ',' && text[end] != '\n' &&
                       text[end] != '}' && text[end] != ']')
                    ++end;
            }
            text.replace(start, end - start, kValues[below(kValues.size())]);
            break;
        }
        case 6: // a member repeated, so that a key appears twice
        {
            const QList<qsizetype> keys = valueStarts(text);
            if (keys.isEmpty())
                break;
            qsizetype start = keys[static_cast<qsizetype>(below(keys.size()))];
            while (start > 0 && text[start - 1] != '\n' && text[start - 1] != ',' &&
                   text[start - 1] != '{')
                --start;
            qsizetype end = text.indexOf('\n', start);
            if (end < 0)
                break;
            QByteArray member = text.mid(start, end - start);
            if (!member.endsWith(','))
                member += ',';
            const qsizetype open = text.indexOf('{', position(text));
            if (open >= 0)
                text.insert(open + 1, member);
            break;
        }
        }
    }

    // Where the values behind "key": begin, in text written with two-space indentation.
    static QList<qsizetype> valueStarts(const QByteArray &text)
    {
        QList<qsizetype> starts;
        for (qsizetype at = text.indexOf("\": "); at >= 0; at = text.indexOf("\": ", at + 3))
            starts.append(at + 3);
        return starts;
    }

    std::mt19937 m_random;
};

} // namespace orvo::test
