#include "ui/Accessible.h"

#include "ui/Memo.h"
#include "ui/StdCtrls.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>

namespace {

// The accessible side of the list: its whole text, the caret and the
// selection, as the text interface presents them.
class TMemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TMemoAccessible(TMemo *M) : QAccessibleWidget(M, QAccessible::EditableText) {}
    TMemo *Memo() const { return static_cast<TMemo *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType T) override
    {
        if (T == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(T);
    }
    QAccessible::State state() const override
    {
        QAccessible::State S = QAccessibleWidget::state();
        S.readOnly = true;
        S.multiLine = true;
        S.selectableText = true;
        return S;
    }
    QString text(QAccessible::Text T) const override
    {
        return T == QAccessible::Value ? Memo()->Text() : QAccessibleWidget::text(T);
    }

    void selection(int I, int *Start, int *End) const override
    {
        *Start = *End = 0;
        if (I != 0 || !Memo()->HasSelection())
            return;
        const qsizetype A = Memo()->OffsetOf(Memo()->Anchor()), C = Memo()->OffsetOf(Memo()->Caret());
        *Start = int(std::min(A, C));
        *End = int(std::max(A, C));
    }
    int selectionCount() const override { return Memo()->HasSelection() ? 1 : 0; }
    void addSelection(int Start, int End) override { setSelection(0, Start, End); }
    void removeSelection(int) override { Memo()->SetSelection(Memo()->Caret(), Memo()->Caret()); }
    void setSelection(int, int Start, int End) override
    {
        Memo()->SetSelection(Memo()->PosOf(Start), Memo()->PosOf(End));
    }
    int cursorPosition() const override { return int(Memo()->OffsetOf(Memo()->Caret())); }
    void setCursorPosition(int Position) override
    {
        const TMemo::TPos P = Memo()->PosOf(Position);
        Memo()->SetSelection(P, P);
    }
    QString text(int Start, int End) const override { return Memo()->Text().mid(Start, End - Start); }
    int characterCount() const override { return int(Memo()->CharacterCount()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *Start, int *End) const override
    {
        *Start = *End = 0;
        return QString();
    }
};

// A label as static text whose name is exactly what it shows.
class TLabelAccessible : public QAccessibleWidget {
public:
    explicit TLabelAccessible(TLabel *L) : QAccessibleWidget(L, QAccessible::StaticText) {}
    QString text(QAccessible::Text T) const override
    {
        if (T == QAccessible::Name)
            return static_cast<TLabel *>(widget())->ShownText();
        return QAccessibleWidget::text(T);
    }
};

QAccessibleInterface *AccessibleFactory(const QString &ClassName, QObject *Object)
{
    if (!Object || !Object->isWidgetType())
        return nullptr;
    if (ClassName == QLatin1String("TMemo"))
        return new TMemoAccessible(static_cast<TMemo *>(Object));
    if (ClassName == QLatin1String("TLabel"))
        return new TLabelAccessible(static_cast<TLabel *>(Object));
    return nullptr;
}

} // namespace

void InstallAccessibleInterfaces()
{
    static const bool Installed = [] {
        QAccessible::installFactory(AccessibleFactory);
        return true;
    }();
    (void)Installed;
}
