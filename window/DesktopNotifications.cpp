/*
 * Sends a notification over the session bus and keeps its click callback under the id the service
 * assigns. Notify first looks for the service, on first use asks once what it can do and
 * subscribes to its signals, then sends without waiting. The reply either stores the callback in
 * FClicks or reports failure; ActionInvoked looks it up and NotificationClosed drops it.
 */
#include "window/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
// A service that does not answer within this is taken for none.
constexpr int AnswerMs = 5000;

} // namespace

bool TDesktopNotifications::Notify(const QString &Title, const QString &Body, std::function<void()> OnClick,
                                   std::function<void()> OnFailed)
{
    QDBusConnection Bus = QDBusConnection::sessionBus();
    if (!Bus.isConnected() || !Bus.interface() || !Bus.interface()->isServiceRegistered(Service).value())
        return false;
    if (!FAsked) {
        // Set before the call, so a failed or late answer is not asked for again; FMarkup then
        // stays false. This is the one call that blocks, for up to AnswerMs.
        FAsked = true;
        const QDBusMessage Capabilities =
            Bus.call(QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities")),
                     QDBus::Block, AnswerMs);
        FMarkup = Capabilities.type() == QDBusMessage::ReplyMessage && !Capabilities.arguments().isEmpty() &&
                  Capabilities.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
        Bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                    SLOT(ActionInvoked(uint, QString)));
        Bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                    SLOT(NotificationClosed(uint, uint)));
    }
    // The argument types must match the service's signature, hence uint(0), a new notification
    // replacing none, and int(-1), the service's own display time. Actions come as pairs of key
    // and label. With markup, a body "a<b" is sent as "a&lt;b".
    QDBusMessage Call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    // A line's text is shown as it came, never read as markup.
    Call << QStringLiteral("Brenvo-Control") << uint(0) << QString() << Title << (FMarkup ? Body.toHtmlEscaped() : Body)
         << QStringList{QStringLiteral("default"), QStringLiteral("Anzeigen")} << QVariantMap() << int(-1);
    // Owned by this object, so once it is destroyed no late answer can reach the lambda.
    auto *Watcher = new QDBusPendingCallWatcher(Bus.asyncCall(Call, AnswerMs), this);
    connect(Watcher, &QDBusPendingCallWatcher::finished, this,
            [this, OnClick = std::move(OnClick), OnFailed = std::move(OnFailed)](QDBusPendingCallWatcher *W) {
                const QDBusPendingReply<uint> Reply = *W;
                // Deleted later because the watcher is still emitting the signal handled here.
                W->deleteLater();
                if (Reply.isError()) {
                    if (OnFailed)
                        OnFailed();
                    return;
                }
                // The id is known only now. True from Notify therefore means sent, not accepted; a
                // refusal comes through OnFailed.
                FClicks[Reply.value()] = OnClick;
            });
    return true;
}

void TDesktopNotifications::ActionInvoked(uint Id, const QString &)
{
    const auto It = FClicks.find(Id);
    if (It == FClicks.end())
        return;
    // A copy, since the callback may run code that erases this entry while it is still executing.
    // The entry itself stays until the notification closes.
    const std::function<void()> Click = It->second;
    if (Click)
        Click();
}

void TDesktopNotifications::NotificationClosed(uint Id, uint)
{
    FClicks.erase(Id);
}
