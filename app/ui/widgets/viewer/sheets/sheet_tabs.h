#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

// The chrome around the spreadsheet grid: the formula bar above it, the sheet tabs with the
// status text below it, and the sheet list of the viewer's sidebar. It keeps its own dark
// colours in both paper modes and holds nothing but what the sheet view hands it.
namespace orvo {

namespace sheet_chrome {
inline constexpr std::uint32_t kBackground = 0xFF1B1C20;
inline constexpr std::uint32_t kDivider = 0xFF2B2C31;
inline constexpr std::uint32_t kSelectedFill = 0xFF2B2C31;
inline constexpr std::uint32_t kText = 0xFFD5D6DC;
inline constexpr std::uint32_t kMutedText = 0xFF8E8F98;
inline constexpr std::uint32_t kAccent = 0xFF3DAA6B;
inline constexpr int kTabMaxWidth = 200;
inline constexpr int kAddressWidth = 84;
} // namespace sheet_chrome

class SheetFormulaBar : public QWidget {
    Q_OBJECT
public:
    explicit SheetFormulaBar(QWidget *parent = nullptr);

    void setInputs(const QString &address, const QString &text, const std::optional<QString> &note);

private:
    QLabel *m_address = nullptr;
    QLineEdit *m_text = nullptr;
    QLabel *m_note = nullptr;
};

// One sheet's tab: an accessible button, checked while its sheet is shown.
class SheetTab : public QAbstractButton {
    Q_OBJECT
public:
    SheetTab(const QString &name, QWidget *parent = nullptr);

    void setName(const QString &name);
    QString name() const { return m_name; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // The sheet view decides which tab is selected; a click only asks.
    void nextCheckState() override {}

private:
    QString m_name;
};

struct SheetTabsInputs {
    QStringList names;
    int active = 0;
    std::function<void(int index)> onSelect;
    QString status;
};

class SheetTabsBar : public QWidget {
    Q_OBJECT
public:
    explicit SheetTabsBar(QWidget *parent = nullptr);

    void setInputs(SheetTabsInputs inputs);
    QScrollArea *strip() const { return m_strip; }
    SheetTab *tab(int index) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitStatus();
    void revealActiveTab();

    SheetTabsInputs m_inputs;
    std::optional<int> m_shownActive;
    QScrollArea *m_strip = nullptr;
    QWidget *m_tabsHolder = nullptr;
    QHBoxLayout *m_tabsRow = nullptr;
    // One tab per position, made as the names grow and never removed.
    QList<SheetTab *> m_tabs;
    QLabel *m_status = nullptr;
};

// The list of the "Sheets" sidebar tab: one accessible button per sheet.
class SheetList : public QWidget {
    Q_OBJECT
public:
    explicit SheetList(QWidget *parent = nullptr);

    void setInputs(const QStringList &names, int active, std::function<void(int index)> onSelect);

private:
    QVBoxLayout *m_column = nullptr;
    QList<SheetTab *> m_entries;
    std::function<void(int index)> m_onSelect;
};

} // namespace orvo
