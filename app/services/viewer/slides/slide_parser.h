#pragma once

#include "core/clock.h"
#include "services/viewer/package/viewer_parse_job.h"
#include "services/viewer/slides/slide_document.h"

#include <QByteArray>

#include <functional>
#include <memory>

// The door of the presentation reader: the bytes of a .pptx, .pptm, .ppsx, .potx or .potm
// package in, one Presentation or a SlideRejected with the sentence to show out. Only a package
// without a presentation part or without slides is rejected; damaged slides, layouts, masters,
// themes, notes and pictures become plainer substitutes, each kind of loss noted once.
//
//   m_job = std::make_unique<ViewerParseJob<PresentationHandle>>(startSlideParseJob(bytes));
//   const PresentationHandle presentation = co_await m_job->future();   // or SlideRejected
namespace orvo {

using PresentationHandle = std::shared_ptr<const Presentation>;

// Runs on the parse worker. Throws SlideRejected; package and XML faults of the package and the
// main part keep the package reader's sentence.
Presentation parsePptx(const QByteArray &bytes);

// Reads the bytes with parsePptx in a worker named "slide-parse" under the viewer's 10-second
// limit.
ViewerParseJob<PresentationHandle> startSlideParseJob(QByteArray bytes,
                                                      Clock &clock = Clock::system());
// The same job with another worker function in place of parsePptx (for tests of the job's
// failure sentences).
ViewerParseJob<PresentationHandle>
startSlideParseJob(std::function<Presentation(const QByteArray &)> parse, QByteArray bytes,
                   Clock &clock = Clock::system());

} // namespace orvo
