#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvo {

// Collects what an Office reader left out of a preview, for the note shown with the document:
// counts per noun ("Showing the first 20,000 paragraphs") and ready sentences, each recorded once
// and shown in the order of first recording, joined with "; ". One collector per parse.
class PartialNotes {
public:
    // Records `count` for `noun` unless the noun already has one; gives the stored count.
    std::int64_t add(std::int64_t count, const QString &noun);
    // Records `count` for `noun`, or changes the count of the noun's entry where it stands (a
    // count noted before the reader knew how far it would get).
    void setCount(std::int64_t count, const QString &noun);
    // Records a ready sentence once; gives the stored value (-1 for a sentence).
    std::int64_t addMessage(const QString &text);
    // None when nothing was recorded.
    std::optional<QString> note() const;

private:
    std::int64_t record(const QString &key, std::int64_t count);

    std::vector<std::pair<QString, std::int64_t>> m_entries;
    QHash<QString, std::size_t> m_index;
};

} // namespace orvo
