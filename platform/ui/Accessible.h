// How our own controls present themselves on the accessibility bus: each
// control registers the interface it has (beside it: the event list's in
// MemoAccessible.cpp, a label's in StdCtrls.cpp) with the one factory here.
#pragma once

#include <QString>
#include <QtGlobal>

class QAccessibleInterface;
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
