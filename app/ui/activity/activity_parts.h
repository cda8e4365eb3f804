#pragma once

#include "ui/activity/activity_results.h"

#include <QLabel>
#include <QString>
#include <QWidget>

class QPushButton;

// The small pieces the activity views share: the status pill, the section label, the message
// card and the tool step row.
namespace orvo::activity {

// The status label in its colour on a 12 % tint of it.
class StatusPill : public QLabel {
    Q_OBJECT
public:
    explicit StatusPill(QWidget *parent = nullptr);
    void setStatus(const QString &status);
    const QString &status() const { return m_status; }

private:
    QString m_status;
};

// One line that keeps its whole text and draws it cut with an ellipsis when it does not fit.
class OneLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit OneLineLabel(QWidget *parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A small bold grey label over a section.
QLabel *sectionLabel(const QString &text, QWidget *parent);
// A rounded card: a bold title above a grey message.
QWidget *messageCard(const RunResultMessage &message, QWidget *parent);
// An icon, the step's name, and the state's word on the right.
QWidget *toolStepRow(const PublicToolStep &step, QWidget *parent);
// An icon button named by its tooltip.
QPushButton *iconButton(const QString &icon, const QString &tooltip, QWidget *parent,
                        const char *key = nullptr);
// A "Retry" text button with a refresh icon.
QPushButton *retryButton(QWidget *parent, const char *key = nullptr);

} // namespace orvo::activity
