/*
 * Shows one sign-in page in a window and checks how it reacts to new inputs, to its width and to
 * keys and clicks. Each test starts from the baseline of inputs(); where other values are needed
 * it changes a copy and hands that to setInputs(), which updates the existing page. Typed text
 * travels through the two controllers, which keep it across such an update. The callbacks do
 * nothing but raise counters, so a test can tell which action ran and how often.
 */
#include "ui/auth/sign_in_page.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_controller.h"
#include "ui/design/theme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class SignInPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        page.resize(1100, 760);
        page.setInputs(inputs());
        page.show();
        // Keyboard focus goes to widgets of the active window, so the hasFocus check in the key
        // test depends on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    }

    // The result points at the fixture's controllers and its callbacks capture the fixture, so it
    // must not be used after the fixture is gone. It leaves signingIn and message at their
    // defaults; passing it again is how the tests bring the page back to its idle state.
    SignInPageInputs inputs()
    {
        SignInPageInputs result;
        result.usernameController = &username;
        result.passwordController = &password;
        result.settings = {QStringLiteral("https://orvo.example.com"), QString()};
        result.onSignIn = [this] { ++signIns; };
        result.onServerSettings = [this] { ++serverSettings; };
        result.onForgotPassword = [this] { ++forgotPasswords; };
        return result;
    }

    template <typename T> T *find(const char *key) const
    {
        T *found = page.findChild<T *>(QString::fromLatin1(key));
        EXPECT_TRUE(found) << key;
        return found;
    }
    bool shown(const char *key) const { return find<QWidget>(key)->isVisibleTo(&page); }

    TextController username;
    TextController password;
    // Declared after the controllers so that it is destroyed before them, since it is given
    // pointers to them.
    SignInPage page;
    int signIns = 0;
    int serverSettings = 0;
    int forgotPasswords = 0;
};

TEST_F(SignInPageTest, LayoutFollowsTheWidthBreakpoint)
{
    struct Case {
        int width;
        bool wide;
    };
    // 899 and 900 sit on either side of the breakpoint. Starting from the 1100 of SetUp, each
    // width in this order crosses it, so the page has to switch layout four times, in both
    // directions.
    for (const Case &c : {Case{899, false}, Case{900, true}, Case{640, false}, Case{1600, true}}) {
        page.resize(c.width, 700);
        QCoreApplication::processEvents();
        EXPECT_EQ(page.isWideLayout(), c.wide) << c.width;
        EXPECT_EQ(shown("sign-in-brand-panel"), c.wide) << c.width;
        EXPECT_EQ(shown("sign-in-mark-header"), !c.wide) << c.width;
        // The form never grows beyond its maximum width.
        EXPECT_LE(find<QWidget>("sign-in-form")->width(), 410) << c.width;
    }
}

TEST_F(SignInPageTest, ServerButtonAndAddressFollowTheSettings)
{
    EXPECT_EQ(find<QPushButton>("sign-in-server-button")->text(),
              QStringLiteral("Server and certificate"));
    EXPECT_TRUE(shown("sign-in-server-address"));
    EXPECT_EQ(find<QLabel>("sign-in-server-address")->accessibleName(),
              QStringLiteral("https://orvo.example.com"));

    SignInPageInputs noServer = inputs();
    noServer.settings = {};
    page.setInputs(noServer);
    EXPECT_EQ(find<QPushButton>("sign-in-server-button")->text(),
              QStringLiteral("Set up Orvo server"));
    EXPECT_FALSE(shown("sign-in-server-address"));
    EXPECT_EQ(find<QLabel>("sign-in-footer")->text(),
              QStringLiteral("ORVO  \u00B7  PRIVATE WORKSPACES"));
}

TEST_F(SignInPageTest, SigningInDisablesEveryControlAndShowsTheProgressIndicator)
{
    EXPECT_FALSE(shown("sign-in-button-progress"));
    SignInPageInputs busy = inputs();
    busy.signingIn = true;
    page.setInputs(busy);
    for (const char *key : {"sign-in-username", "sign-in-password", "sign-in-button",
                            "sign-in-forgot-password", "sign-in-server-button"})
        EXPECT_FALSE(find<QWidget>(key)->isEnabled()) << key;
    EXPECT_TRUE(shown("sign-in-button-progress"));
    EXPECT_TRUE(find<design::ProgressIndicator>("sign-in-button-progress")->isSpinning());
    EXPECT_TRUE(find<QPushButton>("sign-in-button")->text().isEmpty());
    // The caption gives way to the progress indicator, so the accessible name has to keep saying
    // what the button is.
    EXPECT_EQ(find<QPushButton>("sign-in-button")->accessibleName(), QStringLiteral("Sign in"));

    // A second setInputs() has to be enough to undo the busy state; the test resets nothing else.
    page.setInputs(inputs());
    EXPECT_TRUE(find<QWidget>("sign-in-button")->isEnabled());
    EXPECT_EQ(find<QPushButton>("sign-in-button")->text(), QStringLiteral("Sign in"));
    EXPECT_FALSE(shown("sign-in-button-progress"));
}

TEST_F(SignInPageTest, MessageShowsInTheErrorBoxOnlyWhenSet)
{
    EXPECT_FALSE(shown("sign-in-message"));
    SignInPageInputs withMessage = inputs();
    withMessage.message = QStringLiteral("Enter your username and password.");
    page.setInputs(withMessage);
    EXPECT_TRUE(shown("sign-in-message"));
    EXPECT_EQ(find<QLabel>("sign-in-message")->text(),
              QStringLiteral("Enter your username and password."));
    EXPECT_EQ(find<QLabel>("sign-in-message")->property("variant").toString(),
              QStringLiteral("error-box"));
    page.setInputs(inputs());
    EXPECT_FALSE(shown("sign-in-message"));
}

TEST_F(SignInPageTest, FieldsWriteToTheControllersAndFollowThem)
{
    auto *user = find<QLineEdit>("sign-in-username");
    auto *pass = find<QLineEdit>("sign-in-password");
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
    // The hint is a Unicode code point, and 0x2022 is the bullet character.
    EXPECT_EQ(pass->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, pass),
              0x2022);
    // The blanks around and inside the words must reach the controllers unchanged, so the page may
    // not trim them.
    QTest::keyClicks(user, QStringLiteral(" ada "));
    QTest::keyClicks(pass, QStringLiteral("pa ss"));
    EXPECT_EQ(username.text(), QStringLiteral(" ada "));
    EXPECT_EQ(password.text(), QStringLiteral("pa ss"));

    password.clear();
    EXPECT_TRUE(pass->text().isEmpty());
    // A rebuild keeps what the controllers hold.
    page.setInputs(inputs());
    EXPECT_EQ(user->text(), QStringLiteral(" ada "));
}

TEST_F(SignInPageTest, KeysAndButtonsRunTheActions)
{
    auto *user = find<QLineEdit>("sign-in-username");
    auto *pass = find<QLineEdit>("sign-in-password");
    user->setFocus();
    // Return in the first field moves on to the password without signing in; in the password field
    // it signs in, just as the button does.
    QTest::keyClick(user, Qt::Key_Return);
    EXPECT_TRUE(pass->hasFocus());
    EXPECT_EQ(signIns, 0);
    QTest::keyClick(pass, Qt::Key_Return);
    EXPECT_EQ(signIns, 1);
    QTest::mouseClick(find<QPushButton>("sign-in-button"), Qt::LeftButton);
    EXPECT_EQ(signIns, 2);
    QTest::mouseClick(find<QPushButton>("sign-in-forgot-password"), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>("sign-in-server-button"), Qt::LeftButton);
    EXPECT_EQ(forgotPasswords, 1);
    EXPECT_EQ(serverSettings, 1);
}

// The picture in the README is this grab; ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set to
// the checkout writes it into its docs/.
TEST_F(SignInPageTest, GrabOfTheWidePage)
{
    page.resize(1280, 800);
    username.setText(QStringLiteral("ada"));
    page.setInputs(inputs());
    QCoreApplication::processEvents();
    const QImage image = page.grab().toImage();
    // A grab is measured in device pixels, so a ratio of 2 gives an image of 2560 by 1600.
    ASSERT_EQ(image.size(), QSize(1280, 800) * page.devicePixelRatio());
    // The format is 0xAARRGGBB, so this asks for an opaque, dark pixel close to the top left
    // corner.
    EXPECT_EQ(image.pixelColor(2, 2).rgba(), 0xFF111214u);
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        // mkpath also succeeds when the directory is already there, whereas save() would fail
        // without it.
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/sign-in.png")));
    }
}

} // namespace
} // namespace orvo
