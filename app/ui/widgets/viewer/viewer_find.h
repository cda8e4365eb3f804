#pragma once

#include <QList>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

// The find helpers every view shares: the debounce of typed queries, the literal, case-blind
// search over a view's text units, and the "3 of 12,345+" count.
namespace orvo {

inline constexpr int kViewerFindMaxMatches = 10'000;
inline constexpr int kViewerFindDelayMillis = 120;

template <typename Match> struct ViewerFindResult {
    QList<Match> matches;
    bool capped = false;
};

// Folds one UTF-16 unit, so that offsets in the folded text are offsets in the original.
inline QChar viewerFoldUnit(QChar unit)
{
    return unit.isSurrogate() ? unit : unit.toCaseFolded();
}

// Literal, case-blind, non-overlapping matches of `query` (untrimmed) in units 0..count-1; a
// blank query finds nothing. Offsets are UTF-16 units, end exclusive. At most `cap` matches are
// kept, `capped` telling that another one exists.
template <typename Match>
ViewerFindResult<Match>
findInTexts(const QString &query, int count, const std::function<QString(int unit)> &textAt,
            const std::function<Match(int unit, int start, int end)> &makeMatch,
            int cap = kViewerFindMaxMatches)
{
    ViewerFindResult<Match> result;
    if (query.trimmed().isEmpty())
        return result;
    QString needle = query;
    for (QChar &unit : needle)
        unit = viewerFoldUnit(unit);
    const qsizetype length = needle.size();
    QString folded;
    for (int unit = 0; unit < count; ++unit) {
        folded = textAt(unit);
        for (QChar &c : folded)
            c = viewerFoldUnit(c);
        qsizetype from = 0;
        while (true) {
            const qsizetype at = folded.indexOf(needle, from, Qt::CaseSensitive);
            if (at < 0)
                break;
            if (result.matches.size() >= cap) {
                result.capped = true;
                return result;
            }
            result.matches.append(makeMatch(unit, int(at), int(at + length)));
            from = at + length;
        }
    }
    return result;
}

// "3 of 12,345+".
QString viewerMatchCountLabel(int current, int count, bool capped);

// Holds back a search until 120 ms after the last edit; a blank query runs at once.
class ViewerFindDebouncer {
public:
    explicit ViewerFindDebouncer(int delayMillis = kViewerFindDelayMillis);
    ~ViewerFindDebouncer();

    void schedule(const QString &query, std::function<void()> action);
    void runNow(const std::function<void()> &action);
    void cancel();
    bool pending() const;

private:
    int m_delay;
    std::unique_ptr<QTimer> m_timer;
};

} // namespace orvo
