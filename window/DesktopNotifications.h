// Reports on the desktop through the freedesktop notification service on
// the session bus; clicking one calls back.
#pragma once

#include "window/EventRules.h"

#include <QObject>

#include <functional>
#include <map>

class TDesktopNotifications : public QObject, public IReporter {
    Q_OBJECT

public:
    explicit TDesktopNotifications(QObject *Parent = nullptr) : QObject(Parent) {}
    // False at once when the bus has no notification service.
    bool Notify(const QString &Title, const QString &Body, std::function<void()> OnClick,
                std::function<void()> OnFailed) override;

private slots:
    void ActionInvoked(uint Id, const QString &Action);
    void NotificationClosed(uint Id, uint Reason);

private:
    bool FAsked = false;  // capabilities read, signals connected
    bool FMarkup = false; // the service reads the body as markup
    std::map<uint, std::function<void()>> FClicks;
};
