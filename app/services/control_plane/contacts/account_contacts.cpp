/*
 * Reads one address book entry from the server's JSON and refuses it whole if any field breaks a
 * rule. Small helpers check the texts and the lists of emails and phones, and they throw one
 * shared error, so the message does not tell which field was wrong.
 */
#include "services/control_plane/contacts/account_contacts.h"

#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/reply_readers.h"

namespace orvo {
namespace {

const QString kContactNoun = QStringLiteral("contact");

// Being noreturn, this lets the checks below use a value straight after testing it, with no return
// statement between.
[[noreturn]] void invalidContact()
{
    reply::invalid(kContactNoun);
}

// An empty string passes, which company and notes rely on. Length counts code points, so an emoji
// outside the basic plane counts once although QString stores it as two units.
QString requiredContactString(const Json &object, const char *key, qsizetype maxCodePoints)
{
    const auto text = json::stringOrNone(json::member(object, key));
    if (!text || text::codePointCount(*text) > maxCodePoints)
        invalidContact();
    return *text;
}

// At most 8 entries, none blank, too long or holding a NUL; kept as sent.
QStringList channelList(const Json &object, const char *key, qsizetype maxCodePoints)
{
    const Json &list = json::member(object, key);
    if (!list.is_array() || list.size() > 8)
        invalidContact();
    QStringList entries;
    for (const Json &entry : list) {
        const auto text = json::stringOrNone(entry);
        if (!text || text::isBlank(*text) || text::codePointCount(*text) > maxCodePoints ||
            text->contains(QChar(u'\0')))
            invalidContact();
        entries.append(*text);
    }
    return entries;
}

} // namespace

AccountContact AccountContact::fromJson(const Json &value)
{
    const Json object = reply::memoryObject(value, QStringLiteral("account contact"));
    AccountContact contact;
    const QString id = requiredContactString(object, "id", 36);
    if (!isUuid(id))
        invalidContact();
    // Lower-casing makes IDs that differ only in letter case compare equal.
    contact.id = id.toLower();
    contact.name = requiredContactString(object, "name", 120);
    if (text::isBlank(contact.name))
        invalidContact();
    contact.company = requiredContactString(object, "company", 160);
    contact.emails = channelList(object, "emails", 254);
    contact.phones = channelList(object, "phones", 64);
    // One channel is enough: no emails and a single phone number is a valid contact.
    if (contact.emails.isEmpty() && contact.phones.isEmpty())
        invalidContact();
    contact.notes = requiredContactString(object, "notes", 4096);
    // Versions start at 1; updates and deletions refuse a lower expected version, so a contact
    // read here can be passed on to them.
    const auto version = json::toInt64(json::member(object, "version"));
    if (!version || *version < 1)
        invalidContact();
    contact.version = *version;
    // The timestamps are only checked and not kept, since the struct has no place for them.
    if (!reply::activityTimestamp(json::member(object, "created_at")) ||
        !reply::activityTimestamp(json::member(object, "updated_at")))
        invalidContact();
    return contact;
}

} // namespace orvo
