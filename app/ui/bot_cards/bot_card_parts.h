#pragma once

#include <QString>

#include <QPointer>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace orvo::bot_cards {

inline constexpr int lineGap = 4;
inline constexpr int storageBar = 4;
inline constexpr int rowIcon = 20;
inline constexpr int copyNoticeMillis = 4000;
inline constexpr int noticeInset = 24;
inline constexpr int numberDialogWidth = 380;

enum class Tone { plain, muted, warning };

// Drops the card's shown body and puts a new one, keyed and captioned, into `slot`; the new
// body's column is returned for the card's lines.
QVBoxLayout *replaceBody(QVBoxLayout *slot, QPointer<QWidget> &body, const char *key,
                         const QString &caption);
// One wrapping line of a card in the tone's colour.
QLabel *line(const QString &text, QWidget *parent, const char *key, Tone tone);
// A failure's sentence in the warning colour.
QLabel *warning(const QString &text, QWidget *parent, const char *key);

} // namespace orvo::bot_cards
