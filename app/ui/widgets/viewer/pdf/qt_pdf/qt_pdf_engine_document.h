#pragma once

#include "ui/widgets/viewer/pdf/pdf_engine_document.h"

class QBuffer;
class QPdfDocument;
class QPdfSearchModel;

// The engine's document on Qt PDF: opened from the shared bytes through a QBuffer, without
// copying them. Only the PDF module (module/) and the fuzz target link it.
namespace orvo {

class QtPdfEngineDocument final : public PdfEngineDocument {
public:
    QtPdfEngineDocument();
    ~QtPdfEngineDocument() override;
    QtPdfEngineDocument(const QtPdfEngineDocument &) = delete;
    QtPdfEngineDocument &operator=(const QtPdfEngineDocument &) = delete;

    bool open(const QByteArray &bytes) override;
    QSizeF pageSize(int page) const override;
    QVector<QSizeF> pageSizes() const override;
    QImage render(int page, QSize size) const override;
    QString pageText(int page) const override;
    QVector<QVector<QRectF>> matchRects(int page, const QString &query) override;
    std::vector<PdfOutlineEntry> outline() const override;

private:
    QBuffer *m_buffer;
    QPdfDocument *m_document;
    std::unique_ptr<QPdfSearchModel> m_search;
};

} // namespace orvo
