/*
 * Checks the design theme against the real environment: palette values, the fonts that Qt
 * resolves, the icon font and the look of styled controls. The fixture applies the theme to the
 * application before each of its tests, and controls are then judged by their size and by single
 * pixels of a grab. The results depend on installed fonts, and the icon file test skips itself
 * when its files are absent. That test also queries fontconfig directly, to compare the font files
 * listed before and after the change.
 */
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/theme.h"
#include "ui/design/typography.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

namespace orvo {
namespace {

class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override { design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme()); }
};

TEST_F(ThemeTest, PaletteCarriesTheRoleColours)
{
    const QPalette palette = design::buildOrvoDesignTheme().palette;
    // The expected values are 0xAARRGGBB, so the leading FF also checks that the colour is opaque.
    EXPECT_EQ(palette.color(QPalette::Window).rgba(), 0xFF111214u);
    EXPECT_EQ(palette.color(QPalette::WindowText).rgba(), 0xFFF2F0ECu);
    EXPECT_EQ(palette.color(QPalette::Base).rgba(), 0xFF222328u);
    EXPECT_EQ(palette.color(QPalette::Highlight).rgba(), 0xFFFF895Eu);
    EXPECT_EQ(palette.color(QPalette::HighlightedText).rgba(), 0xFF27160Fu);
    EXPECT_EQ(palette.color(QPalette::PlaceholderText).rgba(), 0xFFA5A5AFu);
    // Disabled text is dimmed, not the same as enabled text.
    EXPECT_NE(palette.color(QPalette::Disabled, QPalette::Text),
              palette.color(QPalette::Active, QPalette::Text));
    // The hover tint keeps its own alpha.
    EXPECT_EQ(design::color(design::Role::iconButtonHover).alpha(), 0x14);
}

TEST_F(ThemeTest, FontsResolveToTheInstalledFamilies)
{
    // QFontInfo describes the font actually matched, whereas QFont would just repeat the requested
    // family. A missing font therefore fails here instead of being silently substituted.
    EXPECT_EQ(QFontInfo(design::font(design::TextRole::bodyMedium)).family(),
              QStringLiteral("Liberation Sans"));
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(QFontInfo(design::font(design::TextRole::headlineLarge)).pixelSize(), 28);
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")));
}

TEST_F(ThemeTest, IconsAreFoundByNameAndDrawnByTheIconFont)
{
    const QFontMetrics metrics(design::iconFont(24));
    EXPECT_EQ(QFontInfo(design::iconFont(24)).family(), QStringLiteral("Material Icons"));
    for (const char *name : {"dns", "lock", "file_open", "arrow_back", "local_fire_department"}) {
        const auto codepoint = design::iconCodepoint(QString::fromLatin1(name));
        ASSERT_TRUE(codepoint) << name;
        // Having a codepoint for a name is not enough; the font must also contain a glyph for it,
        // or the icon would come out blank.
        EXPECT_TRUE(metrics.inFontUcs4(*codepoint)) << name;
    }
    EXPECT_EQ(*design::iconCodepoint(u"dns"), 0xE875u);
    EXPECT_FALSE(design::iconCodepoint(u"no_such_icon"));

    // The painted icon has pixels of the requested colour.
    const QImage image = design::icon(u"lock", Qt::red, 24).pixmap(24, 24).toImage();
    // One strongly red, nearly opaque pixel is enough. The threshold of 200 tolerates antialiased
    // edges, and the loops stop at the first match.
    bool painted = false;
    for (int y = 0; y < image.height() && !painted; ++y)
        for (int x = 0; x < image.width() && !painted; ++x)
            painted = qAlpha(image.pixel(x, y)) > 200 && qRed(image.pixel(x, y)) > 200;
    EXPECT_TRUE(painted);
}

// The files fontconfig lists for `family`, sorted.
QStringList fontconfigFiles(const char *family)
{
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    FcObjectSet *objects = FcObjectSetBuild(FC_FILE, nullptr);
    // A null config means fontconfig's current one, so a change made to it within the process
    // shows up in the next call.
    FcFontSet *fonts = FcFontList(nullptr, pattern, objects);
    QStringList files;
    for (int index = 0; fonts && index < fonts->nfont; ++index) {
        FcChar8 *file = nullptr;
        // The returned string belongs to the pattern, so it is copied into the list before the
        // font set is destroyed.
        if (FcPatternGetString(fonts->fonts[index], FC_FILE, 0, &file) == FcResultMatch)
            files.append(QString::fromUtf8(reinterpret_cast<const char *>(file)));
    }
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    // Sorted because the lists from two calls are compared as a whole and should not differ by
    // order.
    files.sort();
    return files;
}

// A plain TEST, so no theme is applied by a fixture beforehand.
TEST(IconFontFile, OnlyThePlainFileOfTheIconFontIsLeftAndOtherFontsStay)
{
    const QString plain = QStringLiteral(
        "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
    const QString web =
        QStringLiteral("/usr/share/fonts/woff/material-design-icons-iconfont/MaterialIcons-Regular");
    if (!QFileInfo::exists(plain) || !QFileInfo::exists(web + QStringLiteral(".woff2")))
        GTEST_SKIP() << "this test needs the icon font's plain and web files installed";
    // Taken before the change as the reference. It must not be empty, or the later comparison
    // could succeed with no fonts at all.
    const QStringList liberation = fontconfigFiles("Liberation Sans");
    ASSERT_FALSE(liberation.isEmpty());

    design::preferPlainIconFontFile();

    EXPECT_EQ(fontconfigFiles("Material Icons"), QStringList{plain});
    EXPECT_EQ(fontconfigFiles("Liberation Sans"), liberation);
    // The icons still draw, from the plain file.
    EXPECT_TRUE(QFontMetrics(design::iconFont(24)).inFontUcs4(0xE875));
}

TEST_F(ThemeTest, ButtonsAreAtLeastTheTapSizeAndFilledOnesUseTheAccent)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // Shown in a real window because the sizes checked below come from the layout. The third
    // button gets no variant and must reach 44 as well, even with its one-letter caption.
    auto *filled = new QPushButton(QStringLiteral("Go"), &window);
    design::setVariant(filled, design::Variant::filledButton);
    auto *text = new QPushButton(QStringLiteral("Maybe"), &window);
    design::setVariant(text, design::Variant::textButton);
    auto *outlined = new QPushButton(QStringLiteral("x"), &window);
    layout->addWidget(filled);
    layout->addWidget(text);
    layout->addWidget(outlined);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (QPushButton *button : {filled, text, outlined}) {
        EXPECT_GE(button->height(), 44) << button->text().toStdString();
        EXPECT_GE(button->width(), 44) << button->text().toStdString();
    }
    const QImage image = filled->grab().toImage();
    // Row 3 at half the width lies inside the button but above the caption and away from the
    // corners, so the pixel is pure background.
    EXPECT_EQ(image.pixelColor(image.width() / 2, 3).rgba(), design::argb(design::Role::accent));
}

TEST_F(ThemeTest, FocusedFieldGetsTheAccentBorder)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *first = new QLineEdit(&window);
    auto *second = new QLineEdit(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    // Being exposed would not do here: a widget gains keyboard focus only in the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    second->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->hasFocus(); }));

    // Column 0 at half height is the left border itself, clear of the corners and the text.
    const auto leftEdge = [](QLineEdit *field) {
        const QImage image = field->grab().toImage();
        return image.pixelColor(0, image.height() / 2).rgba();
    };
    EXPECT_EQ(leftEdge(second), design::argb(design::Role::accent));
    // The field without focus keeps the ordinary outline, which shows that the accent follows
    // focus and is not given to both.
    EXPECT_EQ(leftEdge(first), design::argb(design::Role::outline));
}

} // namespace
} // namespace orvo
