#include "ui/Accessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QWidget>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<const QMetaObject *, TAccessibleMaker>> &Makers()
{
    static std::vector<std::pair<const QMetaObject *, TAccessibleMaker>> All;
    return All;
}

// What a window has said last; no widget, so nothing shows.
class TAnnouncement : public QObject {
public:
    explicit TAnnouncement(QWidget *Window) : QObject(Window) {}
    QString Text;
};

// The notification a screen reader speaks when it shows: Qt 6.4 has no
// announcement event, and Orca (43) reads neither a name nor a description
// that Qt reports changed (Qt sends the object, not the text, along with
// the change), but it speaks a notification that shows, focus or not.
class TAnnouncementAccessible : public QAccessibleObject {
public:
    explicit TAnnouncementAccessible(TAnnouncement *A) : QAccessibleObject(A) {}
    TAnnouncement *Announcement() const { return static_cast<TAnnouncement *>(object()); }

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(Announcement()->parent());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text T) const override
    {
        return T == QAccessible::Name ? Announcement()->Text : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override { return {}; }
};

// Qt asks with each class of the object's, the most derived first: the
// first registered class on its way up makes the interface.
QAccessibleInterface *AccessibleFactory(const QString &, QObject *Object)
{
    if (!Object)
        return nullptr;
    if (auto *A = dynamic_cast<TAnnouncement *>(Object))
        return new TAnnouncementAccessible(A);
    for (const QMetaObject *M = Object->metaObject(); M; M = M->superClass())
        for (const auto &[Meta, Make] : Makers())
            if (Meta == M)
                return Make(Object);
    return nullptr;
}

} // namespace

void Announce(QWidget *From, const QString &Text)
{
    QWidget *Window = From->window();
    TAnnouncement *A = nullptr;
    for (QObject *Child : Window->children())
        if ((A = dynamic_cast<TAnnouncement *>(Child)))
            break;
    if (!A)
        A = new TAnnouncement(Window);
    A->Text = Text;
    QAccessibleEvent Shown(A, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&Shown);
}

void RegisterAccessible(const QMetaObject &Meta, TAccessibleMaker Make)
{
    static const bool Installed = [] {
        QAccessible::installFactory(AccessibleFactory);
        return true;
    }();
    (void)Installed;
    for (const auto &[Known, Maker] : Makers())
        if (Known == &Meta)
            return;
    Makers().emplace_back(&Meta, Make);
}

qsizetype WindowAround(qsizetype Count, qsizetype Caret, qsizetype Window, qsizetype Held)
{
    if (Count <= std::numeric_limits<int>::max())
        return 0;
    const qsizetype Last = Count - Window;
    const bool InMiddle = Caret >= Held + Window / 4 && Caret <= Held + Window / 4 * 3;
    const bool AtEnds = (Held == 0 && Caret < Window / 2) || Held + Window >= Count;
    if (Held <= Last && (InMiddle || (AtEnds && Caret >= Held)))
        return Held;
    return std::clamp<qsizetype>(Caret - Window / 2, 0, Last);
}
