#pragma once

#include "services/control_plane/mail/bot_mail.h"
#include "ui/mail/painted_rows.h"

namespace orvo::mail_parts {

// One attachment of a message card: keyed "email-attachment-" + its id; only a saved one can be
// pressed.
struct MailChip {
    QString key;
    QString label;
    bool pressable = false;
    MailAttachment attachment;

    bool operator==(const MailChip &other) const = default;
};

// What one message card of an opened mail thread shows.
struct MailCardFace {
    QString key; // "email-message-" + the message id
    QString id;
    QString sender;
    QString stamp; // the time, then " · " and the status's label when it has one
    bool outbound = false;
    bool flagged = false;  // suspicious, failed or bounced: the accent border
    bool foldable = false; // a quiet message: its header folds it
    bool expanded = true;
    QString warning;    // the failed sender checks, or empty
    QString recipients; // "To: …", with "   Cc: …" when there are copies
    QString body;       // trimmed plain text
    QList<MailChip> chips;
    QString noteKey; // "email-storage-note-" + the id when every attachment was lost to storage
    QString note;

    // The muted line of a collapsed card.
    static QString collapsedHint();
    QString spoken() const;
    QString description() const;
    QString copied() const { return body; }
    // The chips that can be pressed, in order: the card's parts.
    QList<MailChip> pressableChips() const;
    bool operator==(const MailCardFace &other) const = default;
};

using MailCardsModel = FaceRowsModel<MailCardFace>;

// Paints a message card: the sender and its time over the warning, the folded hint or the
// recipients, the body wrapped to the card, the attachment chips and the storage note. The
// pressable chips are its parts; a foldable card's header opens (folds) it.
class MailCardDelegate : public FaceRowDelegate<MailCardFace> {
public:
    using FaceRowDelegate::FaceRowDelegate;

    int partCount(int row) const override;
    QRect partRect(int row, const QRect &rect, int part) const override;
    QString partName(int row, int part) const override;
    bool opensAt(int row, const QRect &rect, const QPoint &point) const override;
    bool opensByKey(int row) const override;
    std::optional<SelectableText> selectableText(int row, const QRect &rect) const override;

protected:
    int estimate(int row, int width) const override;
    int measure(int row, int width) const override;
    void paintRow(QPainter &painter, int row, const QRect &rect, const State &state) const override;
};

} // namespace orvo::mail_parts
