#pragma once

#include "ui/widgets/viewer/word/word_blocks.h"

#include <QLocale>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

// The measured height of a block at a width and where a page may cut it, computed in bounded
// steps so that pagination on the UI thread never stalls on a long paragraph. Blocks are laid
// out by the same engine and frames that draw them.
//
//   std::unique_ptr<WordMeasureJob> job = measurer.start(block, 624);
//   while (!job->step()) { /* yield to the event loop between steps */ }
//   const WordBlockMetrics &metrics = job->metrics();
namespace orvo {

struct WordBlockMetrics {
    double height = 0;
    std::vector<double> bottoms;    // break points from the block's top, ascending
    std::vector<std::int32_t> ends; // text offset (paragraph) or rows above (table) per break

    bool operator==(const WordBlockMetrics &) const = default;
};

class WordMeasureNotDone : public std::logic_error {
public:
    WordMeasureNotDone() : std::logic_error("The measurement is not done") {}
};

class WordMeasureJob {
public:
    virtual ~WordMeasureJob() = default;
    // One bounded piece of work; true once the metrics exist.
    virtual bool step() = 0;
    // Throws WordMeasureNotDone before the job is done.
    const WordBlockMetrics &metrics() const;
    bool done() const { return m_result.has_value(); }

protected:
    std::optional<WordBlockMetrics> m_result;
};

// What the paginator measures with: the real measurer, or in tests one that gives fixed metrics.
class WordMeasuring {
public:
    virtual ~WordMeasuring() = default;
    virtual std::unique_ptr<WordMeasureJob> start(const WordBlockHandle &block, double width) = 0;
    virtual QLocale locale() const { return QLocale(); }
};

class WordMeasurer : public WordMeasuring {
public:
    static constexpr std::size_t capacity = 2048;
    static constexpr int chunk = 2000;

    explicit WordMeasurer(QLocale locale = QLocale());

    QLocale locale() const override { return m_locale; }
    std::unique_ptr<WordMeasureJob> start(const WordBlockHandle &block, double width) override;

    std::size_t cacheSize() const { return m_entries.size(); }
    std::size_t strutCacheSize() const { return m_struts.size(); }

    // Used by the jobs.
    std::optional<WordBlockMetrics> lookup(const WordBlock *block, double width);
    void store(const WordBlockHandle &block, double width, WordBlockMetrics metrics);
    WordStrutCache &struts() { return m_struts; }

private:
    struct Key {
        const WordBlock *block = nullptr;
        double width = 0;

        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key &key) const;
    };
    struct Entry {
        Key key;
        WordBlockHandle block; // held, so that no other block reuses its address meanwhile
        WordBlockMetrics metrics;
    };

    QLocale m_locale;
    std::list<Entry> m_entries; // least recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> m_index;
    WordStrutCache m_struts;
};

} // namespace orvo
