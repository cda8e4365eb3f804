#pragma once

#include "services/viewer/slides/slide_colors.h"
#include "services/viewer/slides/slide_document.h"
#include "services/viewer/slides/slide_shapes.h"
#include "services/viewer/slides/slide_styles.h"
#include "services/viewer/slides/slide_xml.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Layouts, masters and themes, each read once per reading and shared by every slide that uses
// them, with the decoration shapes (the non-placeholder shapes of a layout or master) that are
// drawn behind every slide showing master shapes, and the caps that keep one slide with its
// decorations bounded.
//
//   SlideParts parts(context, defaultListStyle, defaultMaster);
//   const SlideLayoutHandle layout = parts.layout(QStringLiteral("ppt/slideLayouts/l1.xml"));
//   shapes = slideShapesWithDecorations(context, {&master->decorations}, own);
namespace orvo {

class SlideParseContext;

// How much content a list of shapes holds, against the caps of one slide.
struct SlideWork {
    std::int64_t shapes = 0;
    std::int64_t paragraphs = 0;
    std::int64_t runs = 0;
    std::int64_t characters = 0;
    std::int64_t cells = 0;

    static SlideWork ofShape(const SlideShape &shape);
    static SlideWork ofShapes(const std::vector<SlideShapeHandle> &shapes);
    SlideWork operator+(const SlideWork &other) const;
    SlideWork &operator+=(const SlideWork &other);
    bool fits() const;
    bool operator==(const SlideWork &) const = default;
};

struct SlideDecorations {
    FrozenOfficeList<SlideShapeHandle> shapes = freezeOfficeList(std::vector<SlideShapeHandle>());
    SlideWork work;

    static const SlideDecorations &none();
};

// The decorations in order, then the slide's own shapes; decorations that would pass a cap are
// dropped from the first one that does.
std::vector<SlideShapeHandle>
slideShapesWithDecorations(SlideParseContext &context,
                           const std::vector<const SlideDecorations *> &decorations,
                           const std::vector<SlideShapeHandle> &own);

struct SlideMaster {
    SlideTheme theme = SlideTheme::defaultTheme();
    SlideColorMap colorMap = SlideColorMap::defaultMap();
    SlideTextStyles textStyles;
    SlidePlaceholdersHandle placeholders = SlidePlaceholders::empty();
    SlideDecorations decorations;
    std::optional<SlideXmlNode> background;
};
using SlideMasterHandle = std::shared_ptr<const SlideMaster>;

struct SlideLayout {
    SlideDecorations decorations;
    std::optional<SlideXmlNode> background;
    bool showMasterShapes = true;
    std::optional<QString> masterPart;
    SlidePlaceholdersHandle placeholders = SlidePlaceholders::empty();
    std::optional<SlideColorMap> colorMapOverride;
};
using SlideLayoutHandle = std::shared_ptr<const SlideLayout>;

class SlideParts {
public:
    SlideParts(SlideParseContext &context, SlideListStyleHandle defaultListStyle,
               std::optional<QString> defaultMaster);
    SlideParts(const SlideParts &) = delete;
    SlideParts &operator=(const SlideParts &) = delete;

    // Null when the master cannot be read.
    SlideMasterHandle master(const QString &name);
    // Never null: a layout that cannot be read still names its master.
    SlideLayoutHandle layout(const QString &name);
    // The master of that name, else the default master; null when there is none.
    SlideMasterHandle masterOf(const std::optional<QString> &name);
    // That name, else the default master's.
    std::optional<QString> masterName(const std::optional<QString> &name) const;

    const SlideListStyleHandle &defaultListStyle() const { return m_defaultListStyle; }

private:
    SlideMasterHandle readMaster(const QString &name);
    SlideLayoutHandle readLayout(const QString &name);
    SlideTheme theme(const QString &name);
    void degrade(const QString &message);
    SlideDecorations decorations(const SlideXmlNode *tree, const QString &partName,
                                 const SlideTheme &theme, const SlideColorMap &colorMap,
                                 const SlideTextStyles &textStyles);

    SlideParseContext &m_context;
    SlideListStyleHandle m_defaultListStyle;
    std::optional<QString> m_defaultMaster;
    QHash<QString, SlideMasterHandle> m_masters; // null for a master that failed
    QHash<QString, SlideLayoutHandle> m_layouts;
    QHash<QString, SlideTheme> m_themes;
};

// The `spTree` of the root's `cSld`, or null.
const SlideXmlNode *slideShapeTree(const SlideXmlNode &root);

} // namespace orvo
