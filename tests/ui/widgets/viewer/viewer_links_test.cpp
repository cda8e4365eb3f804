/*
 * Covers the way from a link in a document to the browser or mail program: which links may be
 * opened at all, how their host is written for the reader, and the question that must be accepted
 * before a launch. Hosts are shown in ASCII with punycode labels, and bidi controls are removed
 * from shown text, so that a link cannot pass for another. The confirmation runs as a coroutine
 * while the test finds the open dialog, presses a button and pumps events until the flow ends.
 */
#include "ui/widgets/viewer/viewer_links.h"

#include "ui/design/theme.h"
#include "ui/widgets/viewer/viewer_questions.h"

#include "support/async.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(ViewerLinksTest, OnlyWebAndPlainMailLinksAreOpenable)
{
    struct Case {
        const char *text;
        bool openable;
    };
    // Outer spaces and the case of the scheme do not matter, but a host or mail address must be
    // there. Percent-encoded signs are judged decoded: %40 is an @ and %2F a slash, and neither
    // belongs in a host. In mail links "attach" is refused anywhere in the query, in any case and
    // also when encoded, so "x-reattached" and "%61ttach" both fail.
    const Case cases[] = {
        {"https://example.com/a?b=c", true},
        {"  http://example.com  ", true},
        {"HTTPS://EXAMPLE.COM/Path", true},
        {"mailto:ann@example.com", true},
        {"mailto:ann@example.com?subject=Hello", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com/file", false},
        {"tel:+15551234", false},
        {"/relative/path", false},
        {"relative.html", false},
        {"https://", false},
        {"http://ex%40ample.com/", false},
        {"http://ex%2Fample.com/", false},
        {"mailto:", false},
        {"mailto:?subject=hi", false},
        {"mailto:ann@example.com?attach=/etc/passwd", false},
        {"mailto:ann@example.com?ATTACHMENT=x", false},
        {"mailto:ann@example.com?x-reattached=1", false},
        {"mailto:ann@example.com?%61ttach=x", false},
        {"mailto:ann@example.com?body=%41TTACH", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(openableViewerLink(QString::fromUtf8(c.text)).has_value(), c.openable);
    }
    EXPECT_FALSE(openableViewerLink(std::nullopt));
    // A host label may have at most 63 characters in DNS, so 64 make the link unusable.
    const QString longLabel(64, QLatin1Char('a'));
    EXPECT_FALSE(
        openableViewerLink(QStringLiteral("https://") + longLabel + QStringLiteral(".com/")));
}

TEST(ViewerLinksTest, DisplayHostsAreLowerCaseAsciiWithPunycodeLabels)
{
    struct Case {
        QString host;
        std::optional<QString> shown;
    };
    // The host is percent-decoded once and then checked: "ex%2541mple.com" becomes
    // "ex%41mple.com", and the percent sign still in it rules it out. %FF is refused since it is
    // not valid UTF-8. An empty label as in "a..b" and an IPv6 address pass unchanged, and a label
    // of 63 letters is the longest allowed.
    const Case cases[] = {
        {QString::fromUtf8("bücher"), QStringLiteral("xn--bcher-kva")},
        {QString::fromUtf8("bücher.example"), QStringLiteral("xn--bcher-kva.example")},
        {QStringLiteral("b%C3%BCcher.example"), QStringLiteral("xn--bcher-kva.example")},
        {QStringLiteral("EXAMPLE.COM"), QStringLiteral("example.com")},
        {QString::fromUtf8("münchen.de"), QStringLiteral("xn--mnchen-3ya.de")},
        {QString::fromUtf8("例え.jp"), QStringLiteral("xn--r8jz45g.jp")},
        {QStringLiteral("a..b"), QStringLiteral("a..b")},
        {QStringLiteral("ex%40ample.com"), std::nullopt},
        {QStringLiteral("ex%2fample.com"), std::nullopt},
        {QStringLiteral("ex%2541mple.com"), std::nullopt},
        {QStringLiteral("bad%FFhost"), std::nullopt},
        {QStringLiteral("user@example.com"), std::nullopt},
        {QStringLiteral("tab\there"), std::nullopt},
        // A space or a URL-forbidden sign, written or percent-encoded, would pass for another
        // host in the dialog.
        {QStringLiteral("* Z"), std::nullopt},
        {QStringLiteral("bank.example%20.evil.test"), std::nullopt},
        {QStringLiteral("a%3Fb.example"), std::nullopt},
        {QStringLiteral("a%5Cb.example"), std::nullopt},
        {QStringLiteral("::1"), QStringLiteral("::1")},
        {QString(64, QLatin1Char('a')) + QStringLiteral(".com"), std::nullopt},
        {QString(63, QLatin1Char('a')) + QStringLiteral(".com"),
         QString(63, QLatin1Char('a')) + QStringLiteral(".com")},
        {QString(254, QLatin1Char('a')), std::nullopt},
        {QString(2278, QLatin1Char('a')), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host.left(40).toStdString());
        EXPECT_EQ(viewerDisplayHost(c.host), c.shown);
    }
}

TEST(ViewerLinksTest, PunycodeFollowsTheRfcSamples)
{
    struct Case {
        const char16_t *label;
        const char *encoded;
    };
    // The encoder returns the bare label without "xn--". ASCII letters come first and are closed
    // by a hyphen, even when nothing follows, so "abc" gives "abc-"; "ü" has none and gets no
    // hyphen.
    const Case cases[] = {
        {u"bücher", "bcher-kva"},
        {u"ü", "tda"},
        {u"abc", "abc-"},
        // RFC 3492 section 7.1 (L) and (A).
        {u"3年b組金八先生", "3b-ww4c5e180e575a65lsy2b"},
        {u"ليهمابتكلموشعربي؟", "egbpdaj6bu4bxfgehfvwxn"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(viewerPunycode(QString::fromUtf16(c.label)), QString::fromUtf8(c.encoded));
}

TEST(ViewerLinksTest, BidiControlsAreRemoved)
{
    EXPECT_EQ(stripBidiControls(QString::fromUtf16(u"a\u202Eb\u200Ec\u2066d\u061Ce\u2069")),
              QStringLiteral("abcde"));
}

QDialog *linkTestQuestion()
{
    // The question is its own top-level window, so it is looked up by object name. Hidden ones are
    // skipped, which keeps a dialog closed in an earlier round from being taken for the new one.
    // The cast relies on that name being used for dialogs only.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String(kViewerQuestionName) && widget->isVisible())
            return static_cast<QDialog *>(widget);
    return nullptr;
}

TEST(ViewerLinksTest, TheConfirmationShowsTheRealDestinationAndOpensOnlyWhenConfirmed)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    enum class Answer { open, cancel, openAfterDispose, openFailing };
    struct Case {
        const char *name;
        Answer answer;
        int launches;
        bool notice;
    };
    // The launch count separates "not tried" from "tried and failed": only a launcher that was
    // called and returned false leads to the notice.
    const Case cases[] = {
        {"open", Answer::open, 1, false},
        {"cancel", Answer::cancel, 0, false},
        {"view gone", Answer::openAfterDispose, 0, false},
        {"launch fails", Answer::openFailing, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new page for each case, so a notice from an earlier round cannot be found in this one.
        QWidget page;
        page.resize(600, 400);
        page.show();
        bool disposed = false;
        QList<QUrl> launched;
        const QUrl uri(QString::fromUtf8("https://bücher.example/a\u202Eb"));
        bool done = false;
        // Everything is passed as a parameter, because parameters are copied into the coroutine
        // frame, while captures would die with the temporary lambda at the end of this statement.
        // The pointers refer to locals of this round, which therefore has to wait for the done
        // flag before it ends.
        QCoro::Task<> flow = [](QWidget *context, QUrl link, bool *gone, QList<QUrl> *opened,
                                bool failing, bool *finished) -> QCoro::Task<> {
            const std::function<bool()> isGone = [gone] { return *gone; };
            const ViewerLinkLauncher launcher = [opened, failing](const QUrl &target) {
                opened->append(target);
                return !failing;
            };
            QCoro::Task<> confirming = confirmAndOpenViewerLink(context, link, isGone, launcher);
            co_await std::move(confirming);
            *finished = true;
        }(&page, uri, &disposed, &launched, c.answer == Answer::openFailing, &done);
        // The flow is suspended on the question now; the dialog must be visible before its labels
        // and buttons can be used.
        ASSERT_TRUE(test::processEventsUntil([] { return linkTestQuestion() != nullptr; }));
        QDialog *question = linkTestQuestion();
        EXPECT_EQ(question->windowTitle(), QStringLiteral("Open link"));
        auto *heading = question->findChild<QLabel *>(QStringLiteral("viewer-question-heading"));
        auto *body = question->findChild<QLabel *>(QStringLiteral("viewer-question-body"));
        ASSERT_TRUE(heading && body);
        // The heading shows the host in punycode, so the ü in "bücher" cannot be confused with a
        // similar letter.
        EXPECT_EQ(heading->text(), QStringLiteral("xn--bcher-kva.example"));
        EXPECT_TRUE(
            body->text().startsWith(QStringLiteral("Open https://xn--bcher-kva.example/a")));
        EXPECT_TRUE(body->text().endsWith(QLatin1Char('?')));
        // U+202E would reverse the text after it in the dialog, so it must be gone from the
        // sentence.
        EXPECT_FALSE(body->text().contains(QChar(0x202E)));
        // Set while the question is still open and then accepted: no launch follows, so the flow
        // has to ask again after the answer whether the view is gone.
        if (c.answer == Answer::openAfterDispose)
            disposed = true;
        const char *button =
            c.answer == Answer::cancel ? "viewer-question-cancel" : "viewer-question-accept";
        question->findChild<QPushButton *>(QString::fromLatin1(button))->click();
        ASSERT_TRUE(test::processEventsUntil([&] { return done; }));
        EXPECT_EQ(launched.size(), c.launches);
        // Cancelled and abandoned cases launch nothing, and first() must not be called on an empty
        // list.
        if (!launched.isEmpty()) {
            // The launcher gets the original link; punycode and the removal of bidi controls
            // affect only what is shown.
            EXPECT_EQ(launched.first(), uri);
        }
        auto *notice = page.window()->findChild<QLabel *>(QStringLiteral("transient-notice"));
        // The label may not exist at all when nothing went wrong, so the pointer is tested before
        // its visibility.
        EXPECT_EQ(notice && notice->isVisible(), c.notice);
        if (c.notice) {
            EXPECT_EQ(notice->text(), QStringLiteral("Could not open the link."));
        }
    }
}

} // namespace
} // namespace orvo
