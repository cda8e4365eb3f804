#pragma once

#include "core/completion.h"
#include "ui/home/home_presenters.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace orvo {

// The saved-send review: one send whose delivery was not confirmed, with the choice to remove it,
// keep it or retry it. It returns the choice and stores nothing itself.
//   const SavedSendChoice choice = co_await askAboutSavedSend(parent, review);
class SavedSendReviewDialog : public QDialog {
    Q_OBJECT
public:
    explicit SavedSendReviewDialog(const SavedSendReview &review, QWidget *parent = nullptr);
    ~SavedSendReviewDialog() override;

    // Completes with the choice; "Keep", dismissing and destroying the dialog give keep.
    QCoro::Task<SavedSendChoice> result() const { return m_result.wait(); }

public slots:
    void reject() override;

private:
    void choose(SavedSendChoice choice);

    Completion<SavedSendChoice> m_result;
};

// Opens the dialog over `parent` and completes with the user's choice.
QCoro::Task<SavedSendChoice> askAboutSavedSend(QWidget *parent, SavedSendReview review);

// The strip's inputs: the line's text and what pressing it does.
struct SavedSendsStripInputs {
    QString text;
    // The text says why saved sends cannot be read; nothing to press.
    bool unavailable = false;
    std::function<void()> onReview;
};

// The line above the composer that counts the open bot's saved sends and starts their review.
class SavedSendsStrip : public QWidget {
    Q_OBJECT
public:
    explicit SavedSendsStrip(QWidget *parent = nullptr);

    void setInputs(SavedSendsStripInputs inputs);
    const SavedSendsStripInputs &inputs() const { return m_inputs; }

private:
    SavedSendsStripInputs m_inputs;
    QPushButton *m_review = nullptr;
    QLabel *m_unavailable = nullptr;
};

// Holds the one strip of a home: made at first use, owned by the chat panel once it adopted it
// (made itself its parent), deleted here when no panel ever did.
class SavedSendsStripSlot {
public:
    SavedSendsStripSlot() = default;
    ~SavedSendsStripSlot();
    Q_DISABLE_COPY(SavedSendsStripSlot)

    SavedSendsStrip *strip();

private:
    QPointer<SavedSendsStrip> m_strip;
};

} // namespace orvo
