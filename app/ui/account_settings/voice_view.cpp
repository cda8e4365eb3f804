/*
 * Builds the cards of the voice section and connects their controls to the page state. The entry
 * point is voice(), which gives the page one part per card: a signature of the values shown and a
 * function that builds the card. The builders only read the state; a drop-down or switch calls one
 * of its setters, and a button starts one of its coroutines. Typed text lives in controllers that
 * the state holds, so it outlasts a card that is built again. While the state is busy, the
 * controls that edit or save are disabled.
 */
#include "ui/account_settings/account_settings_bodies.h"
#include "ui/account_settings/account_settings_state.h"
#include "ui/account_pages/page_frame.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo::account_settings_bodies {
namespace {

using design::Role;
using design::TextRole;
using settings_views::FieldOptions;
using State = AccountSettingsPageState;

// Matches what the saves do: an empty secret field is accepted when the server already has a
// secret for this connection.
const QString kVoiceSavedHint = QStringLiteral("Saved — leave blank to keep it");


// The accessible name is the full text, so a screen reader gets the same words that are shown.
QLabel *voiceMuted(const QString &text, QWidget *parent, const char *key = nullptr)
{
    QLabel *label = design::textLabel(text, TextRole::bodySmall, parent, key, Role::muted);
    label->setAccessibleName(text);
    return label;
}

// Adds the heading and the voice card to `column`. Without a loaded preference the card holds just
// a notice, and the function ends there.
void voiceCard(State &state, QVBoxLayout *column, QWidget *parent)
{
    // The handlers below run long after this function has returned, when the state may be gone.
    // They hold a QPointer and test it, since a captured reference could dangle.
    const QPointer<State> self(&state);
    column->addWidget(settings_views::sectionHeading(
        QStringLiteral("Preferred voice"),
        QStringLiteral("This account preference is used for new calls."), nullptr, parent));
    QBoxLayout *box = nullptr;
    QWidget *card = settings_views::settingsCard(parent, &box, QStringLiteral("settings-voice-card"));
    const std::optional<AccountVoicePreference> &preference = state.voicePreference();
    if (!preference) {
        box->addWidget(settings_views::notice(
            QStringLiteral("No voice is currently offered by your Orvo server."), false, card,
            QStringLiteral("settings-voice-none")));
        column->addWidget(card);
        return;
    }
    // Empty when the selected voice is no longer offered. The drop-down then gets an empty id, and
    // Preview and Save are both disabled.
    const std::optional<QString> shown = state.shownVoiceId();
    QList<std::pair<QString, QString>> items;
    // Each item is the shown text first and the value second, so selectVoice receives the id and
    // not the name.
    for (const BotVoiceOption &voice : preference->voices)
        items.append({voice.name, voice.id});
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    QWidget *drop = settings_views::dropDown(
        QStringLiteral("settings-preferred-voice"), QStringLiteral("Voice"), items,
        shown.value_or(QString()), !state.busy(),
        [self](QString value) {
            if (self)
                self->selectVoice(value);
        },
        card);
    row->addWidget(drop, 1);
    const bool previewing = state.previewingVoiceId().has_value();
    QPushButton *preview = settings_views::button(
        previewing ? QStringLiteral("Playing…") : QStringLiteral("Preview"), false, card,
        QStringLiteral("settings-preview-voice"), QStringLiteral("play_arrow"));
    // Depends on a running preview and not on busy(), as previewVoice does, so a voice can be
    // heard while a save is under way.
    preview->setEnabled(shown.has_value() && !previewing);
    // With the card as context object, Qt drops the connection when the card is destroyed. The
    // handler cannot wait for the coroutine itself, so it hands the task to startChange.
    QObject::connect(preview, &QPushButton::clicked, card, [self] {
        if (self)
            settings_views::startChange(self->previewVoice());
    });
    row->addWidget(preview, 0, Qt::AlignBottom);
    box->addLayout(row);
    QPushButton *save = settings_views::button(
        state.busy() ? QStringLiteral("Saving…") : QStringLiteral("Save voice"), true, card,
        QStringLiteral("settings-save-voice"));
    // Needs an offered voice, the same condition that saveVoicePreference checks again before it
    // sends anything.
    save->setEnabled(shown.has_value() && !state.busy());
    QObject::connect(save, &QPushButton::clicked, card, [self] {
        if (self)
            settings_views::startChange(self->saveVoicePreference());
    });
    box->addWidget(save, 0, Qt::AlignLeft);
    column->addWidget(card);
}

// Adds the SIP part: a status line above the card, then the form. The fields work directly on the
// state's controllers, so saveTelephony reads what was typed without any handler here.
void telephonyCard(State &state, QVBoxLayout *column, QWidget *parent)
{
    const QPointer<State> self(&state);
    const bool busy = state.busy();
    column->addSpacing(12);
    column->addWidget(settings_views::sectionHeading(
        QStringLiteral("Phone calls"),
        QStringLiteral("Your own SIP connection for calls your bots place. It overrides a shared "
                       "connection set up by your admin."),
        nullptr, parent));
    const std::optional<AccountTelephonySettings> &settings = state.telephony();
    // The status is left out while there are no settings. The flag given to notice is true for
    // every readiness other than "ready", so an incomplete and a turned-off connection are marked
    // alike.
    if (settings)
        column->addWidget(settings_views::notice(telephonyStatus(*settings),
                                                 settings->readiness != QLatin1String("ready"),
                                                 parent,
                                                 QStringLiteral("settings-telephony-status")));
    QBoxLayout *b = nullptr;
    QWidget *card = settings_views::settingsCard(parent, &b, QStringLiteral("settings-telephony"));
    // For fields that need neither a hint nor a helper text; the options not named keep their
    // defaults.
    const FieldOptions plain{.enabled = !busy};
    b->addWidget(settings_views::field(QStringLiteral("settings-sip-label"), state.sipLabel(),
                                       QStringLiteral("Connection name"),
                                       {.hint = QStringLiteral("e.g. Main phone line"),
                                        .enabled = !busy},
                                       card));
    b->addWidget(settings_views::field(QStringLiteral("settings-sip-provider"), state.sipProvider(),
                                       QStringLiteral("Provider"),
                                       {.hint = QStringLiteral("e.g. Telnyx"), .enabled = !busy},
                                       card));
    b->addWidget(settings_views::field(QStringLiteral("settings-sip-address"), state.sipAddress(),
                                       QStringLiteral("SIP server address"),
                                       {.hint = kSipAddressExample, .enabled = !busy}, card));
    // The second string of each pair is the value kept in the state and sent in the draft. "auto"
    // must stay the same as the fallback in setSipTransport, or the drop-down would have no entry
    // for it.
    b->addWidget(settings_views::dropDown(
        QStringLiteral("settings-sip-transport"), QStringLiteral("Transport"),
        {{QStringLiteral("Automatic"), QStringLiteral("auto")},
         {QStringLiteral("UDP"), QStringLiteral("udp")},
         {QStringLiteral("TCP"), QStringLiteral("tcp")},
         {QStringLiteral("TLS"), QStringLiteral("tls")}},
        state.sipTransport(), !busy,
        [self](QString value) {
            if (self)
                self->setSipTransport(value);
        },
        card));
    // "credentials" is compared by its text here, in the state's fallback and in the password
    // check of saveTelephony, so a change must be made in all of them.
    b->addWidget(settings_views::dropDown(
        QStringLiteral("settings-sip-auth"), QStringLiteral("Authentication"),
        {{QStringLiteral("Username and password"), QStringLiteral("credentials")},
         {QStringLiteral("IP authentication"), QStringLiteral("ip")}},
        state.sipAuthMode(), !busy,
        [self](QString value) {
            if (self)
                self->setSipAuthMode(value);
        },
        card));
    // With IP authentication the two fields are not built. Their controllers keep the text, so it
    // is back when the user switches to "credentials" again.
    if (state.sipAuthMode() == QLatin1String("credentials")) {
        b->addWidget(settings_views::field(QStringLiteral("settings-sip-username"),
                                           state.sipUsername(), QStringLiteral("SIP username"),
                                           plain, card));
        FieldOptions secret{.obscure = true, .enabled = !busy};
        // The hint appears under the same condition that lets saveTelephony accept an empty
        // password; without a stored password the field has to be filled in.
        if (settings && settings->passwordConfigured)
            secret.hint = kVoiceSavedHint;
        b->addWidget(settings_views::field(QStringLiteral("settings-sip-password"),
                                           state.sipPassword(), QStringLiteral("SIP password"),
                                           secret, card));
    }
    b->addWidget(settings_views::field(
        QStringLiteral("settings-sip-caller"), state.sipCaller(), QStringLiteral("Caller ID"),
        {.helper = QStringLiteral("The number the person you call sees, with + and the country "
                                  "code."),
         .hint = QStringLiteral("+15551234567"),
         .enabled = !busy},
        card));
    // The content is still text: saveTelephony converts it and uses 0 for anything that is not a
    // whole number.
    b->addWidget(settings_views::field(QStringLiteral("settings-sip-max-seconds"),
                                       state.sipMaxSeconds(),
                                       QStringLiteral("Maximum call length (seconds)"),
                                       {.helper = QStringLiteral("From 60 to 900 seconds."),
                                        .number = true,
                                        .enabled = !busy},
                                       card));
    auto *allow = new QHBoxLayout;
    allow->addWidget(design::textLabel(QStringLiteral("Allow outbound calls"),
                                       TextRole::bodyMedium, card),
                     1);
    auto *toggle = new QCheckBox(card);
    toggle->setObjectName(QStringLiteral("settings-sip-enabled"));
    toggle->setAccessibleName(QStringLiteral("Allow outbound calls"));
    toggle->setChecked(state.sipEnabled());
    toggle->setEnabled(!busy);
    // The clicked signal comes from the user's action and not from setChecked, so showing the
    // stored value cannot call back into the state.
    QObject::connect(toggle, &QCheckBox::clicked, card, [self](bool on) {
        if (self)
            self->setSipEnabled(on);
    });
    allow->addWidget(toggle);
    b->addLayout(allow);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(settings_views::kButtonGap);
    QPushButton *save = settings_views::button(
        busy ? QStringLiteral("Saving…") : QStringLiteral("Save connection"), true, card,
        QStringLiteral("settings-save-telephony"));
    save->setEnabled(!busy);
    QObject::connect(save, &QPushButton::clicked, card, [self] {
        if (self)
            settings_views::startChange(self->saveTelephony());
    });
    buttons->addWidget(save);
    // Offered only when the server reports a configured connection. The signature in voice()
    // includes that value, so the button comes and goes after a save or a removal.
    if (settings && settings->configured) {
        QPushButton *remove = settings_views::button(QStringLiteral("Remove my connection"), false,
                                                     card,
                                                     QStringLiteral("settings-remove-telephony"));
        remove->setEnabled(!busy);
        QObject::connect(remove, &QPushButton::clicked, card, [self] {
            if (self)
                settings_views::startChange(self->removeTelephony());
        });
        buttons->addWidget(remove);
    }
    // Takes up the spare width so that the buttons stay together at the left.
    buttons->addStretch(1);
    b->addLayout(buttons);
    column->addWidget(card);
}

// Adds the texting part inside a widget of its own. Which fields appear depends on the provider
// chosen in the drop-down, which can differ from the stored one until the user saves.
void textingCard(State &state, QVBoxLayout *column, QWidget *parent)
{
    const QPointer<State> self(&state);
    const bool busy = state.busy();
    const QString provider = state.textingProvider();
    auto *section = new QWidget(parent);
    section->setObjectName(QStringLiteral("settings-texting"));
    auto *outer = new QVBoxLayout(section);
    outer->setContentsMargins(0, 12, 0, 0);
    // The nested layout takes over the spacing of the outer column, so the gap between heading and
    // card is the same as in the other parts.
    outer->setSpacing(column->spacing());
    outer->addWidget(settings_views::sectionHeading(
        QStringLiteral("Texting provider"),
        QStringLiteral("Where your bots’ phone numbers and texts come from. Orvo provides numbers "
                       "by default; you can use your own Twilio or Telnyx account instead."),
        nullptr, section));
    QBoxLayout *b = nullptr;
    QWidget *card = settings_views::settingsCard(section, &b);
    // These values are the ones that setTextingProvider stores and saveMessaging compares, so they
    // must stay equal to the constants used there.
    b->addWidget(settings_views::dropDown(
        QStringLiteral("settings-texting-provider"), QStringLiteral("Provider"),
        {{QStringLiteral("Orvo"), QStringLiteral("orvo")},
         {QStringLiteral("Your Twilio account"), QStringLiteral("twilio")},
         {QStringLiteral("Your Telnyx account"), QStringLiteral("telnyx")}},
        provider, !busy,
        [self](QString value) {
            if (self)
                self->setTextingProvider(value);
        },
        card));
    // Guards the use of stored data below. It is true only when messaging() holds a configured
    // connection for the chosen provider, so the optional can be read after it.
    const bool matches = state.storedTextingMatches();
    FieldOptions secret{.obscure = true, .enabled = !busy};
    // With Twilio stored and Telnyx chosen there is no hint, because saveMessaging will then ask
    // for a new key.
    if (matches && state.messaging()->secretConfigured)
        secret.hint = kVoiceSavedHint;
    // The connection name and the secret use the same controllers for both providers. A name
    // carries over when the user switches; the secret is cleared by setTextingProvider.
    if (provider == QLatin1String("twilio")) {
        b->addWidget(settings_views::field(QStringLiteral("settings-texting-label"),
                                           state.textingLabel(), QStringLiteral("Connection name"),
                                           {.hint = QStringLiteral("e.g. My Twilio"),
                                            .enabled = !busy},
                                           card));
        b->addWidget(settings_views::field(QStringLiteral("settings-texting-account"),
                                           state.textingAccount(), QStringLiteral("Account SID"),
                                           {.hint = QStringLiteral("AC…"), .enabled = !busy},
                                           card));
        b->addWidget(settings_views::field(QStringLiteral("settings-texting-secret"),
                                           state.textingSecret(), QStringLiteral("Auth token"),
                                           secret, card));
    } else if (provider == QLatin1String("telnyx")) {
        b->addWidget(settings_views::field(QStringLiteral("settings-texting-label"),
                                           state.textingLabel(), QStringLiteral("Connection name"),
                                           {.hint = QStringLiteral("e.g. My Telnyx"),
                                            .enabled = !busy},
                                           card));
        b->addWidget(settings_views::field(QStringLiteral("settings-texting-secret"),
                                           state.textingSecret(), QStringLiteral("API key"),
                                           secret, card));
        b->addWidget(settings_views::field(QStringLiteral("settings-texting-profile"),
                                           state.textingProfile(),
                                           QStringLiteral("Messaging profile ID"),
                                           {.enabled = !busy}, card));
        b->addWidget(settings_views::field(
            QStringLiteral("settings-texting-webhook-key"), state.textingWebhookKey(),
            QStringLiteral("Webhook public key"),
            {.helper = QStringLiteral("From Keys & Credentials › Public Key in Telnyx."),
             .enabled = !busy},
            card));
    } else {
        // Reached for "orvo" and also for a provider name that the branches above do not know.
        b->addWidget(voiceMuted(QStringLiteral("Your bots get numbers from Orvo. Nothing to set up."),
                           card));
    }
    // The address belongs to the stored connection, so it is hidden as soon as another provider is
    // chosen and appears for a new one only after saving.
    if (matches && state.messaging()->webhookUrl) {
        const QString url = *state.messaging()->webhookUrl;
        b->addWidget(voiceMuted(QStringLiteral("Inbound webhook URL"), card));
        auto *row = new QHBoxLayout;
        QLabel *shown = design::textLabel(url, TextRole::bodyMedium, card,
                                          "settings-texting-webhook-url");
        // Selectable by mouse and keyboard, so the address can be copied by hand as well as with
        // the button.
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        shown->setAccessibleName(url);
        row->addWidget(shown, 1);
        auto *copy = new QToolButton(card);
        copy->setObjectName(QStringLiteral("settings-texting-copy-webhook"));
        copy->setToolTip(QStringLiteral("Copy webhook URL"));
        copy->setAccessibleName(QStringLiteral("Copy webhook URL"));
        copy->setIcon(design::icon(u"content_copy", design::color(Role::muted),
                                   design::metrics::iconSize));
        design::setVariant(copy, design::Variant::iconButton);
        // Holds its own copy of the address, because the local variable is gone when the button is
        // clicked.
        QObject::connect(copy, &QToolButton::clicked, card, [url] {
            if (QClipboard *clipboard = QGuiApplication::clipboard())
                clipboard->setText(url);
        });
        row->addWidget(copy);
        b->addLayout(row);
        b->addWidget(voiceMuted(QStringLiteral("Paste this into your provider’s messaging webhook "
                                          "setting."),
                           card));
    }
    const bool orvo = provider == QLatin1String("orvo");
    QPushButton *save = settings_views::button(
        busy   ? QStringLiteral("Saving…")
        : orvo ? QStringLiteral("Use Orvo instead")
               : QStringLiteral("Save provider"),
        true, card, QStringLiteral("settings-save-texting"));
    // Choosing Orvo deletes the stored connection, so the button needs one to delete. With a
    // configured Twilio connection and "orvo" chosen it is enabled; with nothing configured it
    // stays disabled. For Twilio and Telnyx only busy() matters, and missing entries are reported
    // by saveMessaging.
    save->setEnabled(!busy && !(orvo && !(state.messaging() && state.messaging()->configured)));
    QObject::connect(save, &QPushButton::clicked, card, [self] {
        if (self)
            settings_views::startChange(self->saveMessaging());
    });
    b->addWidget(save, 0, Qt::AlignLeft);
    outer->addWidget(card);
    column->addWidget(section);
}

} // namespace

// Puts the state of the connection in use into one sentence. The first matching case wins, so the
// order matters: an unavailable service hides everything else, and a missing connection is
// reported before readiness is looked at. A shared, ready connection labelled Office gives "Calls
// use the shared connection from your admin (Office). Add your own below to use it instead."
QString telephonyStatus(const AccountTelephonySettings &settings)
{
    // Starts with its own space and is empty without a label, so the sentences below can append it
    // directly before their full stop.
    const QString suffix = settings.effectiveLabel.isEmpty()
                               ? QString()
                               : QStringLiteral(" (") + settings.effectiveLabel + u')';
    const bool ready = settings.readiness == QLatin1String("ready");
    if (!settings.serviceAvailable)
        return QStringLiteral("Phone calls are not available on this server right now.");
    if (settings.source == TelephonySource::none)
        return QStringLiteral(
            "No phone connection is set up. Add yours below to let your bots place calls.");
    if (settings.source == TelephonySource::shared && ready)
        return QStringLiteral("Calls use the shared connection from your admin") + suffix +
               QStringLiteral(". Add your own below to use it instead.");
    if (settings.source == TelephonySource::personal && ready)
        return QStringLiteral("Calls use your connection") + suffix + u'.';
    // Past this point the connection exists but is not ready, or its source is neither shared nor
    // personal. Any readiness other than "disabled" falls through to the incomplete text.
    if (settings.readiness == QLatin1String("disabled"))
        return QStringLiteral("Outbound calls are turned off for the connection in use") +
               suffix + u'.';
    return QStringLiteral("The phone connection in use is incomplete") + suffix + u'.';
}

// Adds up to three parts in a fixed order: voice, phone, texting. The voice part is added even
// before the preference has loaded; the other two wait for their data.
void voice(AccountSettingsPageState &state, account_pages::PageParts &parts)
{
    using account_pages::signature;
    // Goes into each signature, because every card disables controls and changes a button's text
    // while a save runs.
    const QString busy = QString::number(state.busy());
    QStringList voices;
    // Names are listed with the ids, so a renamed voice changes the signature even if its id stays
    // the same.
    if (const std::optional<AccountVoicePreference> &preference = state.voicePreference())
        for (const BotVoiceOption &voice : preference->voices)
            voices << voice.id << voice.name;
    // The signature has to cover the state that voiceCard reads; a value added to the card belongs
    // here too. The separator keeps the entries apart, so "ab", "c" and "a", "bc" give different
    // text. Whether a voice is shown is listed separately, since an empty id and no id would
    // otherwise look the same.
    parts.add(QStringLiteral("voice"),
              signature({busy, QString::number(state.voicePreference().has_value()),
                         voices.join(QChar(0x1e)), state.shownVoiceId().value_or(QString()),
                         QString::number(state.shownVoiceId().has_value()),
                         QString::number(state.previewingVoiceId().has_value())}),
              [&](QVBoxLayout *column, QWidget *part) { voiceCard(state, column, part); });
    if (state.telephonyLoaded()) {
        const std::optional<AccountTelephonySettings> &settings = state.telephony();
        // The status sentence already reflects the source, the label and the service's
        // availability, so these are not listed again. Readiness is, because the notice's flag
        // depends on it. The typed fields are left out: their text is in the controllers, and
        // typing does not change the signature.
        parts.add(QStringLiteral("telephony"),
                  signature({busy, settings ? telephonyStatus(*settings) : QStringLiteral("-"),
                             settings ? settings->readiness : QString(),
                             QString::number(settings && settings->passwordConfigured),
                             QString::number(settings && settings->configured),
                             state.sipTransport(), state.sipAuthMode(),
                             QString::number(state.sipEnabled())}),
                  [&](QVBoxLayout *column, QWidget *part) { telephonyCard(state, column, part); });
    }
    // Stays out while messaging() is empty, as after a first load from a server without texting.
    // The signature lists the chosen provider as well as whether it matches the stored one, since
    // the secret's hint and the webhook address depend on both.
    if (const std::optional<MessagingConnectionSettings> &messaging = state.messaging())
        parts.add(QStringLiteral("texting"),
                  signature({busy, state.textingProvider(),
                             QString::number(state.storedTextingMatches()),
                             QString::number(messaging->configured),
                             QString::number(messaging->secretConfigured),
                             messaging->webhookUrl.value_or(QString()),
                             QString::number(messaging->webhookUrl.has_value())}),
                  [&](QVBoxLayout *column, QWidget *part) { textingCard(state, column, part); });
}

} // namespace orvo::account_settings_bodies
