#pragma once

#include "ui/widgets/viewer/pdf/pdf_document.h"

#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <optional>
#include <vector>

class QListView;
class QPropertyAnimation;

// The PDF view's two sidebar tabs: the page thumbnails and the outline.
namespace orvo {

struct PdfThumbnailInputs {
    QVector<QSizeF> pageSizes;
    std::function<std::optional<int>()> currentPage;
    std::function<void(int page)> onTap;
};

// A vertical list of every page: the entries in view (and a screen above and below) are built
// as they come into view, so a long document costs a handful of widgets. Entry n is a button
// "pdf-thumbnail-" + n named "Page " + n, checked while its page is current, with the picture
// in a bordered frame "pdf-thumbnail-frame-" + n and the number below it.
class PdfThumbnailList : public QScrollArea {
    Q_OBJECT
public:
    PdfThumbnailList(PdfThumbnailInputs inputs, PdfPageImages *images, QWidget *parent = nullptr);

    // The current page changed: mark it and scroll its entry into view (animated 150 ms).
    void currentPageChanged();
    QRect entryGeometry(int page) const; // in the list's content
    int builtCount() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void relayout();
    void buildInView();
    void reveal(bool animated);

    PdfThumbnailInputs m_inputs;
    QPointer<PdfPageImages> m_images;
    QWidget *m_content = nullptr;
    std::vector<int> m_tops;
    std::vector<QWidget *> m_entries; // null until built
    QPropertyAnimation *m_scroll = nullptr;
    bool m_revealed = false;
};

struct PdfOutlineInputs {
    std::vector<PdfOutlineEntry> rows;
    std::function<void(const PdfOutlineEntry &entry)> onTap;
};

// The flattened outline as a list "pdf-outline": each row the trimmed title or "Untitled",
// two lines at most, indented by depth; rows with a destination can be tapped or chosen with
// Return, the others are shown but not enabled.
QListView *createPdfOutlineList(PdfOutlineInputs inputs, QWidget *parent);

} // namespace orvo
