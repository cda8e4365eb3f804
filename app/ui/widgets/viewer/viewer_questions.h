#pragma once

#include <QCoro/QCoroTask>

#include <QString>

class QWidget;

// The viewer's modal questions (opening a link, opening a risky file type). The dialog is shown
// window-modal without a nested event loop; the answer is true only for the accept button.
namespace orvo {

struct ViewerQuestion {
    QString title;
    QString heading; // bold, above the body; empty for none
    QString body;
    QString acceptLabel;
};

inline const char *const kViewerQuestionName = "viewer-question";

QCoro::Task<bool> askViewerQuestion(QWidget *parent, ViewerQuestion question);

} // namespace orvo
