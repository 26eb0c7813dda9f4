// How our own controls present themselves on the accessibility bus: each
// control registers the interface it has (beside it: the event list's in
// MemoAccessible.cpp, a label's in StdCtrls.cpp) with the one factory here.
#pragma once

#include <QAccessibleInterface>
#include <QString>
#include <QtGlobal>

class QObject;
class QWidget;
struct QMetaObject;

using TAccessibleMaker = QAccessibleInterface *(*)(QObject *);

// Objects of Meta's class (and of classes derived from it that register
// nothing of their own) get their interface from Make. The first call
// installs the factory; a class registers once however often it asks.
void RegisterAccessible(const QMetaObject &Meta, TAccessibleMaker Make);

// Offsets and rows are ints on the accessibility bus. Past what an int
// holds, a control offers a window of Window items (characters, rows)
// around the caret: where it starts, Held while the caret stays in its
// middle half or at an end of the whole that the window reaches, else
// centred on the caret; 0 while Count fits an int.
qsizetype WindowAround(qsizetype Count, qsizetype Caret, qsizetype Window, qsizetype Held);

// Has a screen reader say Text once, without moving the focus: the window
// of From shows a notification whose name is the text.
void Announce(QWidget *From, const QString &Text);

// An item of a control's own that has no object and no children of its own
// (a row's cell, a bucket of a strip): what such an item answers alike.
class TAccessibleLeaf : public QAccessibleInterface {
public:
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    void setText(QAccessible::Text, const QString &) override {}

protected:
    // Gone once its place is; else it takes the focus and a selection.
    static QAccessible::State ItemState(bool Valid)
    {
        QAccessible::State S;
        S.invalid = !Valid;
        S.focusable = S.selectable = Valid;
        return S;
    }
};
