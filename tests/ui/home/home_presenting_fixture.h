#pragma once

#include "home_server_fixture.h"

#include "ui/home/home_presenters.h"

#include <QCoro/QCoroSignal>

#include <QList>
#include <QObject>

#include <memory>

// A home on the fake control plane whose dialogs and document pages answer for the user: the
// saved-send review takes its choices from a script, document pages are recorded and stay open
// until the test closes them, and opened attachments are recorded.
namespace orvo::test {

class PresentedPage : public QObject, public HomeDocumentPage {
    Q_OBJECT
public:
    explicit PresentedPage(CitationDocument shown) : document(std::move(shown)) {}

    QCoro::Task<> closed() override { return waitUntilClosed(this); }
    bool isActive() const override { return m_active; }
    void remove() override
    {
        ++removals;
        close();
    }
    // The user closes the page.
    void close()
    {
        if (!m_active)
            return;
        m_active = false;
        emit wentAway();
    }

    CitationDocument document;
    int removals = 0;

signals:
    void wentAway();

private:
    static QCoro::Task<> waitUntilClosed(QPointer<PresentedPage> page)
    {
        if (page && page->m_active)
            co_await qCoro(page.data(), &PresentedPage::wentAway);
    }

    bool m_active = true;
};

class PresentingHomeState : public RecordingHomeState {
public:
    using RecordingHomeState::RecordingHomeState;

    // Answers the reviews in order; once used up, every further review is kept.
    QList<SavedSendChoice> choices;
    QList<SavedSendReview> reviews;
    QList<std::shared_ptr<PresentedPage>> pages;
    QList<ChatAttachmentRef> openedAttachments;

protected:
    QCoro::Task<SavedSendChoice> askAboutSavedSend(SavedSendReview review) override
    {
        reviews.append(review);
        co_return choices.isEmpty() ? SavedSendChoice::keep : choices.takeFirst();
    }
    std::shared_ptr<HomeDocumentPage> showCitationDocument(CitationDocument document) override
    {
        auto page = std::make_shared<PresentedPage>(std::move(document));
        pages.append(page);
        return page;
    }
    QCoro::Task<> openChatAttachment(ChatAttachmentRef attachment) override
    {
        openedAttachments.append(attachment);
        co_return;
    }
};

// The presenting home, started, with bot "bot-a" and its direct conversation selected and the
// home's transient notices collected.
class PresentingHomeTest : public HomeServerTest {
protected:
    void SetUp() override
    {
        HomeServerTest::SetUp();
        auto made = std::make_unique<PresentingHomeState>(serverInputs(), serverEnvironment());
        presenting = made.get();
        home = std::move(made);
        startGivenHome();
        conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
        select(conversation);
        QObject::connect(home.get(), &OrvoHomeState::transientNoticeShown, home.get(),
                         [this](const QString &text) { notices.append(text); });
    }

    PresentingHomeState *presenting = nullptr;
    ConversationPtr conversation;
    QStringList notices;
};

} // namespace orvo::test
