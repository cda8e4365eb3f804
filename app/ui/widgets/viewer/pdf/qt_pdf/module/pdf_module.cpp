// The entry of the PDF module (see ui/widgets/viewer/pdf/pdf_engine_document.h).
#include "ui/widgets/viewer/pdf/qt_pdf/qt_pdf_engine_document.h"

extern "C" __attribute__((visibility("default"))) orvo::PdfEngineDocument *
orvoMakePdfEngineDocument()
{
    return new orvo::QtPdfEngineDocument;
}
