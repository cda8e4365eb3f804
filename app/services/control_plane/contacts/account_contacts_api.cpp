/*
 * Lists, creates, updates and deletes the account's contacts over the JSON request function. Input
 * is checked first and fails with a sentence fit for the form, before any request is sent. Replies
 * are then checked too, both for their shape and for whether they answer the request that was
 * made. Updates and deletions send the version the caller last read along with the change.
 */
#include "services/control_plane/contacts/account_contacts_api.h"

#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

const QString kContacts = QStringLiteral("/v1/contacts");

[[noreturn]] void fail(const QString &sentence)
{
    throw ControlPlaneException(sentence);
}

bool holdsNul(const QString &text)
{
    return text.contains(QChar(u'\0'));
}

// Every value trimmed; at most 8, none empty, longer than `maxCharacters` or holding a NUL.
// Empty values are refused rather than dropped: the form has already dropped the blank pieces.
Json cleanList(const QStringList &values, const QString &noun, qsizetype maxCharacters)
{
    // One sentence serves every rule of a list, such as "Use up to 8 valid phone numbers." for a
    // ninth entry as well as for an overlong one.
    const QString sentence = QStringLiteral("Use up to 8 valid ") + noun + QLatin1Char('.');
    if (values.size() > 8)
        fail(sentence);
    Json list = Json::array();
    for (const QString &value : values) {
        const QString entry = text::trimmed(value);
        // Length is measured after trimming, so spaces around an address do not count towards the
        // limit.
        if (entry.isEmpty() || text::codePointCount(entry) > maxCharacters || holdsNul(entry))
            fail(sentence);
        list.push_back(entry.toStdString());
    }
    return list;
}

// Checks run in a fixed order and the first failure decides the message. Creation passes true for
// `requireChannel` and updates pass false, so only a new contact must have an email or phone at
// this point.
Json validatedContactFields(const AccountContactFields &fields, bool requireChannel)
{
    const QString name = text::trimmed(fields.name);
    if (name.isEmpty() || text::codePointCount(name) > 120 || holdsNul(name))
        fail(QStringLiteral("Contact names must be 1–120 characters."));
    if (text::codePointCount(fields.company) > 160 || holdsNul(fields.company))
        fail(QStringLiteral("Company names must be at most 160 characters."));
    Json emails = cleanList(fields.emails, QStringLiteral("email addresses"), 254);
    Json phones = cleanList(fields.phones, QStringLiteral("phone numbers"), 64);
    if (text::codePointCount(fields.notes) > 4096 || holdsNul(fields.notes))
        fail(QStringLiteral("Contact notes must be at most 4096 characters."));
    if (requireChannel && emails.empty() && phones.empty())
        fail(QStringLiteral("Add at least one email address or phone number."));
    Json body = Json::object();
    body["name"] = json::fromString(name);
    body["company"] = json::fromString(text::trimmed(fields.company));
    body["emails"] = std::move(emails);
    body["phones"] = std::move(phones);
    // Notes go out exactly as typed, with outer spaces and line breaks kept, while name and
    // company are trimmed.
    body["notes"] = json::fromString(fields.notes);
    return body;
}

AccountContact contactFrom(const Json &reply)
{
    return AccountContact::fromJson(json::member(reply, "contact"));
}

} // namespace

AccountContactsApi::AccountContactsApi(ControlPlaneRequester request)
    : m_request(std::move(request))
{}

QCoro::Task<AccountContactPage>
AccountContactsApi::listAccountContacts(QString search, std::optional<QString> cursor)
{
    const QString query = text::trimmed(search);
    if (text::codePointCount(query) > 120 || holdsNul(query) ||
        !control_plane::isValidCursor(cursor))
        fail(QStringLiteral("The contact search is invalid."));
    form::QueryPairs pairs;
    // A blank search leaves "q" out, so the request carries no search term at all.
    if (!query.isEmpty())
        pairs.emplace_back(QStringLiteral("q"), query);
    // The same number caps the reply below: a page with 51 contacts is refused.
    pairs.emplace_back(QStringLiteral("limit"), QStringLiteral("50"));
    if (cursor)
        pairs.emplace_back(QStringLiteral("cursor"), *cursor);
    QCoro::Task<Json> listing = m_request(QStringLiteral("GET"), kContacts, std::nullopt, pairs);
    const Json reply = co_await std::move(listing);

    const Json &contacts = json::member(reply, "contacts");
    // A null cursor marks the last page. Any other must pass the same test as the `cursor`
    // argument, so the cursor of a returned page can be given back to this method.
    const Json &next = json::member(reply, "next_cursor");
    if (!contacts.is_array() || contacts.size() > 50 ||
        (!next.is_null() &&
         !control_plane::isValidCursor(json::stringOrNone(next).value_or(QString()))))
        fail(QStringLiteral("The Orvo server returned an invalid contact list."));
    AccountContactPage page;
    // One malformed contact throws and fails the page, so entries are not silently missing from
    // it.
    for (const Json &entry : contacts)
        page.contacts.append(AccountContact::fromJson(entry));
    if (!next.is_null())
        page.nextCursor = json::toQString(next);
    co_return page;
}

QCoro::Task<AccountContact> AccountContactsApi::createAccountContact(AccountContactFields fields)
{
    const Json body = validatedContactFields(fields, true);
    // Trimmed the same way as in the body, so that it can be compared with the name in the reply:
    // " Ann " is sent as "Ann" and must come back as "Ann".
    const QString name = text::trimmed(fields.name);
    QCoro::Task<Json> creating = m_request(QStringLiteral("POST"), kContacts, body, std::nullopt);
    const Json reply = co_await std::move(creating);
    AccountContact contact = contactFrom(reply);
    // The caller has no ID for a new contact, so the name is what ties the reply to the request.
    // Throwing here does not undo the creation; the server may already hold the contact.
    if (contact.name != name)
        fail(QStringLiteral("The Orvo server returned a different contact."));
    co_return contact;
}

QCoro::Task<AccountContact> AccountContactsApi::updateAccountContact(QString contactId,
                                                                     std::int64_t expectedVersion,
                                                                     AccountContactFields fields)
{
    if (expectedVersion < 1)
        fail(QStringLiteral("Choose a valid contact update."));
    const Json checked = validatedContactFields(fields, false);
    const QString id = control_plane::contactPath(contactId);
    // The body holds the expected version and all five checked fields, changed or not. Callers
    // must therefore fill in the fields they want to keep: an empty company is sent as an empty
    // text and not left out.
    Json body = {{"expected_version", expectedVersion}};
    for (const auto &[key, value] : checked.items())
        body[key] = value;
    QCoro::Task<Json> updating = m_request(
        QStringLiteral("PATCH"), kContacts + QLatin1Char('/') + id, std::move(body), std::nullopt);
    const Json reply = co_await std::move(updating);
    AccountContact contact = contactFrom(reply);
    // Compared with the ID as contactPath gave it and not with the raw argument, since a contact
    // read from a reply has its ID lower-cased.
    if (contact.id != id)
        fail(QStringLiteral("The Orvo server returned a different contact."));
    co_return contact;
}

QCoro::Task<> AccountContactsApi::deleteAccountContact(QString contactId,
                                                       std::int64_t expectedVersion)
{
    if (expectedVersion < 1)
        fail(QStringLiteral("This contact version is invalid."));
    const QString id = control_plane::contactPath(contactId);
    QCoro::Task<Json> deleting =
        m_request(QStringLiteral("DELETE"), kContacts + QLatin1Char('/') + id,
                  Json{{"expected_version", expectedVersion}}, std::nullopt);
    const Json reply = co_await std::move(deleting);
    // Only a JSON true confirms the deletion; 1 or "true" is of another type and does not compare
    // equal.
    if (json::member(reply, "deleted") != Json(true))
        fail(QStringLiteral("The Orvo server did not confirm deleting this contact."));
}

} // namespace orvo
