#pragma once

#include "core/clock.h"
#include "services/viewer/package/viewer_parse_job.h"
#include "services/viewer/word/word_document.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The door of the Word reader: the bytes of a .docx, .docm, .dotx or .dotm package in, one
// WordDocument or a WordRejected with the sentence to show out. Only the package, the main part
// and the styles part can reject a document; other parts that fail leave a note.
//
//   m_job = std::make_unique<ViewerParseJob<WordDocumentHandle>>(startWordParseJob(bytes));
//   const WordDocumentHandle document = co_await m_job->future();   // or WordRejected
namespace orvo {

class WordRejected : public ViewerParseRejection {
public:
    using ViewerParseRejection::ViewerParseRejection;

    QString toString() const { return QStringLiteral("WordRejected: ") + message(); }
};

// Runs on the parse worker. Throws WordRejected; package and XML faults keep the package
// reader's sentence.
WordDocument parseDocx(const QByteArray &bytes);

// Reads the bytes with parseDocx in a worker named "word-parse" under the viewer's 10-second
// limit.
ViewerParseJob<WordDocumentHandle> startWordParseJob(QByteArray bytes,
                                                     Clock &clock = Clock::system());
// The same job with another worker function in place of parseDocx (for tests of the job's
// failure sentences).
ViewerParseJob<WordDocumentHandle>
startWordParseJob(std::function<WordDocument(const QByteArray &)> parse, QByteArray bytes,
                  Clock &clock = Clock::system());

} // namespace orvo
