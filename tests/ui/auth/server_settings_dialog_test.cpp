/*
 * Drives the server settings dialog through its widgets, as a user would, and checks the answer it
 * gives on closing. The fixture's file chooser takes its reply from two fields, so a test sets
 * chosenFile or chooserFails and then clicks Import. A refused Save leaves the dialog open for
 * another try, while an accepted Save or a Cancel closes it and completes result(), which answer()
 * waits for. The last test goes through showControlPlaneSettings instead and also destroys a
 * parent while its dialog is pending.
 */
#include "ui/auth/server_settings_dialog.h"
#include "ui/design/theme.h"

#include "support/async.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

QCoro::Task<std::optional<QString>> choose(std::optional<QString> path)
{
    co_return path;
}
QCoro::Task<std::optional<QString>> panelFails()
{
    throw std::runtime_error("no panel");
    // This statement is not reached, but a co_return is what makes the function a coroutine.
    // Without it the exception would leave the plain call itself instead of being stored in the
    // task and rethrown where the task is awaited.
    co_return std::nullopt;
}

const QString kPem = QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----");

class ServerSettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override { design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme()); }

    // Opens the dialog with `current`; the chooser answers with `chosenFile` (or fails when told).
    void open(const ControlPlaneSettings &current = {})
    {
        // The lambda captures the fixture, not the values, so chooserFails and chosenFile are read
        // when Import is clicked and may be set after open().
        CertificateFileChooser chooser = [this](QWidget *) {
            return chooserFails ? panelFails() : choose(chosenFile);
        };
        // Assigning here destroys a dialog left from an earlier open(), which lets a test loop
        // over cases with a fresh dialog each time.
        dialog = std::make_unique<ControlPlaneSettingsDialog>(current, chooser);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }

    template <typename T> T *find(const char *key) const
    {
        T *found = dialog->findChild<T *>(QString::fromLatin1(key));
        // ASSERT needs a function returning void, so a missing widget is reported here with its
        // key and null is still returned.
        EXPECT_TRUE(found) << key;
        return found;
    }
    void typeUrl(const QString &url) { find<QLineEdit>("server-settings-url")->setText(url); }
    void click(const char *key) { QTest::mouseClick(find<QPushButton>(key), Qt::LeftButton); }
    QString caText() const { return find<QPlainTextEdit>("server-settings-ca")->toPlainText(); }
    // The dialog's answer once it has closed; runs the event loop until then.
    std::optional<ControlPlaneSettings> answer() { return test::await(dialog->result()); }
    // Gives an empty string while the label is hidden, so callers can read empty as no error on
    // screen.
    QString shownError() const
    {
        auto *label = find<QLabel>("server-settings-error");
        return label->isVisibleTo(dialog.get()) ? label->text() : QString();
    }
    QString shownNotice() const
    {
        auto *label = find<QLabel>("server-settings-notice");
        return label->isVisibleTo(dialog.get()) ? label->text() : QString();
    }

    test::ScopedAppDirectories dirs;
    std::optional<QString> chosenFile;
    bool chooserFails = false;
    // Declared last and therefore destroyed first, while the fields its chooser reads through the
    // fixture still exist.
    std::unique_ptr<ControlPlaneSettingsDialog> dialog;
};

TEST_F(ServerSettingsDialogTest, AcceptsHttpsUrlsAndReturnsTheNormalisedForm)
{
    struct Case {
        const char *typed;
        const char *saved;
    };
    for (const Case &c :
         {Case{"  HTTPS://Orvo.Example.com/base/  ", "https://orvo.example.com/base/"},
          Case{"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
          Case{"https://orvo.example.com:443/", "https://orvo.example.com/"},
          Case{"https://[::1]:9000/x", "https://[::1]:9000/x"}}) {
        open();
        typeUrl(QString::fromLatin1(c.typed));
        click("server-settings-save");
        const auto saved = answer();
        ASSERT_TRUE(saved) << c.typed;
        EXPECT_EQ(saved->baseUrl, QString::fromLatin1(c.saved)) << c.typed;
        EXPECT_EQ(saved->trustedCaPem, QString());
        EXPECT_FALSE(dialog->isVisible());
    }
}

TEST_F(ServerSettingsDialogTest, RejectsEveryOtherUrlWithOneSentence)
{
    // The certificate is acceptable from the start, so the URL is the sole reason for a refusal,
    // and one dialog serves the whole list because a refused Save does not close it.
    open({QString(), kPem});
    for (const char *typed :
         {"", "   ", "http://orvo.example.com", "https://user@orvo.example.com",
          "https://user:pw@orvo.example.com", "https://orvo.example.com/?",
          "https://orvo.example.com/?a=1", "https://orvo.example.com/#top", "https://",
          "orvo.example.com", "https://exa mple.com", "ftp://orvo.example.com"}) {
        typeUrl(QString::fromLatin1(typed));
        click("server-settings-save");
        EXPECT_EQ(shownError(),
                  QStringLiteral("Enter a valid HTTPS server URL without credentials or query."))
            << typed;
        EXPECT_TRUE(dialog->isVisible()) << typed;
        // The fields keep what was typed.
        EXPECT_EQ(find<QLineEdit>("server-settings-url")->text(), QString::fromLatin1(typed));
        EXPECT_EQ(caText(), kPem);
    }
}

TEST_F(ServerSettingsDialogTest, TrustedCaMustBePemCertificateTextAndIsTrimmed)
{
    // A BEGIN line without its END line must be refused even though the URL is fine.
    open({QStringLiteral("https://orvo.example.com"), QString()});
    find<QPlainTextEdit>("server-settings-ca")
        ->setPlainText(QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIB"));
    click("server-settings-save");
    EXPECT_EQ(shownError(), QStringLiteral("Import a PEM-encoded trusted CA certificate."));
    EXPECT_TRUE(dialog->isVisible());

    find<QPlainTextEdit>("server-settings-ca")
        ->setPlainText(QStringLiteral("\n  ") + kPem + QStringLiteral("\n\n"));
    click("server-settings-save");
    const auto saved = answer();
    ASSERT_TRUE(saved);
    // Whitespace is cut from the two ends, while the line breaks inside the certificate survive.
    EXPECT_EQ(saved->trustedCaPem, kPem);
    EXPECT_EQ(saved->baseUrl, QStringLiteral("https://orvo.example.com"));
}

TEST_F(ServerSettingsDialogTest, ImportPutsAPemFileIntoTheFieldAndRefusesOthers)
{
    const QString good = dirs.path(QStringLiteral("ca.pem"));
    test::writeFile(good, (QStringLiteral("\n") + kPem + QStringLiteral("\n")).toUtf8());
    const QString beginOnly = dirs.path(QStringLiteral("half.crt"));
    test::writeFile(beginOnly, "-----BEGIN CERTIFICATE-----\nMIIB\n");
    open({QStringLiteral("https://orvo.example.com"), QString()});

    // A bad save first, so that a successful import is seen to clear the error.
    typeUrl(QStringLiteral("http://x"));
    click("server-settings-save");
    ASSERT_FALSE(shownError().isEmpty());
    chosenFile = good;
    click("server-settings-import");
    // The import finishes through the chooser's task, so the test runs the event loop until the
    // notice appears rather than reading it right after the click.
    ASSERT_TRUE(test::processEventsUntil([&] { return !shownNotice().isEmpty(); }));
    EXPECT_EQ(shownNotice(),
              QStringLiteral("Certificate loaded. Save to trust it for this server."));
    EXPECT_EQ(shownError(), QString());
    EXPECT_EQ(caText(), kPem);

    chosenFile = beginOnly;
    click("server-settings-import");
    ASSERT_TRUE(test::processEventsUntil([&] { return !shownError().isEmpty(); }));
    EXPECT_EQ(shownError(), QStringLiteral("Choose a PEM-encoded CA certificate."));
    EXPECT_EQ(shownNotice(), QString());
    // The refused file leaves the certificate from the first import in place, while the error
    // takes over from the notice.
    EXPECT_EQ(caText(), kPem);

    // With true the chooser itself throws; with false it returns a path at which no file was
    // written. Both end in the same sentence.
    for (bool fails : {true, false}) {
        find<QPlainTextEdit>("server-settings-ca")->clear();
        chooserFails = fails;
        chosenFile = dirs.path(QStringLiteral("missing.pem"));
        click("server-settings-import");
        ASSERT_TRUE(test::processEventsUntil([&] {
            return shownError() == QStringLiteral("Could not read that certificate file.");
        }));
        EXPECT_EQ(caText(), QString());
    }

    // No file chosen: nothing changes.
    chooserFails = false;
    // An empty optional means that the user picked nothing. The error from the loop above must
    // stay as it was.
    chosenFile.reset();
    click("server-settings-import");
    QCoreApplication::processEvents();
    EXPECT_EQ(shownError(), QStringLiteral("Could not read that certificate file."));
}

TEST_F(ServerSettingsDialogTest, CancelAfterImportReturnsNothing)
{
    const QString good = dirs.path(QStringLiteral("ca.cer"));
    test::writeFile(good, kPem.toUtf8());
    open({QStringLiteral("https://orvo.example.com"), QString()});
    chosenFile = good;
    click("server-settings-import");
    ASSERT_TRUE(test::processEventsUntil([&] { return caText() == kPem; }));
    click("server-settings-cancel");
    EXPECT_FALSE(answer().has_value());
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ServerSettingsDialogTest, ShowControlPlaneSettingsCompletesWithTheSavedValue)
{
    QWidget parent;
    parent.show();
    // The call returns a pending task and the dialog is a child of the parent, so the test can
    // find and operate it before awaiting the result.
    auto task = showControlPlaneSettings(&parent, {QStringLiteral("https://a.example"), QString()});
    ControlPlaneSettingsDialog *shown = nullptr;
    ASSERT_TRUE(test::processEventsUntil([&] {
        shown = parent.findChild<ControlPlaneSettingsDialog *>();
        return shown && shown->isVisible();
    }));
    EXPECT_TRUE(shown->isModal());
    EXPECT_EQ(shown->findChild<QLineEdit *>(QStringLiteral("server-settings-url"))->text(),
              QStringLiteral("https://a.example"));
    shown->findChild<QLineEdit *>(QStringLiteral("server-settings-url"))
        ->setText(QStringLiteral("https://b.example"));
    QTest::mouseClick(shown->findChild<QPushButton *>(QStringLiteral("server-settings-save")),
                      Qt::LeftButton);
    const auto saved = test::await(std::move(task));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->baseUrl, QStringLiteral("https://b.example"));

    // A dialog destroyed with its parent answers none instead of hanging.
    auto orphan = [] {
        // The owner lives on the heap so that it can be deleted, together with its child dialog,
        // while the task is still pending.
        auto *owner = new QWidget();
        auto pending = showControlPlaneSettings(owner, {});
        delete owner;
        return pending;
    }();
    EXPECT_FALSE(test::await(std::move(orphan)).has_value());
}

} // namespace
} // namespace orvo
