#pragma once

// A part's bytes handed out in blocks, as a package stream hands them out: for the tests that
// read a part cut at every place.
//   SheetXmlScanner scanner(test::blocksCutAt(xml, {5}));

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>
#include <vector>

namespace orvo::test {

// Blocks of `bytes` that end at each of `cuts` (ascending) and at its end; empty at the end.
inline std::function<QByteArrayView()> blocksCutAt(const QByteArray &bytes,
                                                   std::vector<qsizetype> cuts)
{
    cuts.push_back(bytes.size());
    auto next = std::make_shared<std::size_t>(0);
    auto from = std::make_shared<qsizetype>(0);
    return [bytes, cuts, next, from]() -> QByteArrayView {
        while (*next < cuts.size()) {
            const qsizetype to = cuts[(*next)++];
            if (to > *from) {
                const QByteArrayView block = QByteArrayView(bytes).sliced(*from, to - *from);
                *from = to;
                return block;
            }
        }
        return {};
    };
}

// Blocks of `size` bytes, the last one shorter.
inline std::function<QByteArrayView()> blocksOfSize(const QByteArray &bytes, qsizetype size)
{
    std::vector<qsizetype> cuts;
    for (qsizetype at = size; at < bytes.size(); at += size)
        cuts.push_back(at);
    return blocksCutAt(bytes, cuts);
}

} // namespace orvo::test
