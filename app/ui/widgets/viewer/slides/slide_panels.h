#pragma once

#include "services/viewer/slides/slide_parser.h"
#include "ui/widgets/viewer/paper_palette.h"
#include "ui/widgets/viewer/word/word_spans.h"

#include <QAbstractButton>
#include <QCache>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPropertyAnimation;
class QVBoxLayout;

// The two panels of the slide document view: the "Slides" sidebar tab of thumbnails and the
// "Speaker notes" strip under the stage.
//
//   auto *list = new SlideThumbnails(presentation, images, index, onSelect, palette, parent);
//   list->setCurrent(4);   // marks row 4 and brings it into view
namespace orvo {

// Thumbnail height in px for a slide size in points: 160 px wide, 20 to 320 px high.
int slideThumbHeight(double slideWidth, double slideHeight);
// The row height: the thumbnail and 34 px of frame, gaps and the number.
int slideThumbRowHeight(double slideWidth, double slideHeight);
// Points to px in the thumbnail box; 0 for an empty slide size.
double slideThumbScale(double slideWidth, double slideHeight);

// The thumbnails' pictures: drawn on a worker thread at the thumbnail decode limit and kept in a
// bounded cache per slide, palette and pixel ratio. `rendered` tells when one is ready.
class SlideThumbnailImages : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype capacityBytes = 24 * 1024 * 1024;

    explicit SlideThumbnailImages(PresentationHandle presentation, QObject *parent = nullptr);
    ~SlideThumbnailImages() override;

    // The picture when drawn; none while it is being drawn.
    std::optional<QImage> image(int index, const PaperPalette &palette, double ratio) const;
    // The slides whose pictures are wanted now, most wanted first; earlier wishes not started
    // yet are dropped.
    void want(const std::vector<int> &indexes, const PaperPalette &palette, double ratio);
    int rendering() const { return m_running; }

signals:
    void rendered(int index);

private:
    struct Job {
        int index;
        PaperMode mode;
        int ratioPercent;
    };
    static quint64 keyOf(int index, PaperMode mode, int ratioPercent);
    void pump();
    static QCoro::Task<> render(QPointer<SlideThumbnailImages> self, Job job);

    PresentationHandle m_presentation;
    QCache<quint64, QImage> m_cache;
    std::deque<Job> m_queue;
    QList<quint64> m_inFlight;
    int m_running = 0;
};

// A scrolling column of one row per slide, rows built only while in view: row i is a button
// "slide-thumb-" + i named "Slide " + (i + 1), checked while current, with the picture in
// "slide-thumb-frame" and the number (and "Hidden") under it. Return, Space or a click choose.
class SlideThumbnails : public QScrollArea {
    Q_OBJECT
public:
    SlideThumbnails(PresentationHandle presentation, SlideThumbnailImages *images, int current,
                    std::function<void(int index)> onSelect, const PaperPalette &palette,
                    QWidget *parent = nullptr);

    void setCurrent(int index);
    void setPaperPalette(const PaperPalette &palette);
    int current() const { return m_current; }
    const PaperPalette &paperPalette() const { return *m_palette; }
    int rowHeight() const { return m_rowHeight; }
    // The rows that exist now.
    int builtCount() const;
    // The running scroll animation's target; none when no animation runs.
    std::optional<int> animationTarget() const;
    SlideThumbnailImages *images() const { return m_images; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void relayout();
    void buildInView();
    void scheduleReveal();
    void reveal();

    PresentationHandle m_presentation;
    QPointer<SlideThumbnailImages> m_images;
    int m_current;
    std::function<void(int)> m_onSelect;
    const PaperPalette *m_palette;
    int m_rowHeight;
    QWidget *m_content = nullptr;
    std::vector<QAbstractButton *> m_rows; // null while not built
    QPropertyAnimation *m_scroll = nullptr;
    bool m_revealed = false;
};

using SlideNoteHighlights = std::function<std::vector<WordHighlight>(int note)>;

struct SlideNotesInputs {
    QStringList notes;
    bool open = true;
    std::function<void()> toggle;
    SlideNoteHighlights highlights; // empty: no find matches
};

// "slide-notes-strip": the header "Speaker notes" with the toggle "slide-notes-toggle" and, while
// open, the notes in "slide-notes", at most 160 px high and scrolling beyond.
class SlideNotesStrip : public QWidget {
    Q_OBJECT
public:
    explicit SlideNotesStrip(QWidget *parent = nullptr);

    void setInputs(SlideNotesInputs inputs);
    const SlideNotesInputs &inputs() const { return m_inputs; }
    // The rich text shown for note k, highlights included.
    QString noteHtml(int note) const;

private:
    SlideNotesInputs m_inputs;
    QAbstractButton *m_toggle = nullptr;
    QScrollArea *m_area = nullptr;
    QWidget *m_notes = nullptr;
    QVBoxLayout *m_notesColumn = nullptr;
    QList<QLabel *> m_labels;
};

} // namespace orvo
