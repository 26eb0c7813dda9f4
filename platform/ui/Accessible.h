// How our own controls present themselves on the accessibility bus: the
// event list as read-only multi-line text with caret and selection, a label
// as static text named by what it shows.
#pragma once

#include <QString>

class QWidget;

// Installs the interfaces once; called by the controls' constructors.
void InstallAccessibleInterfaces();

// Has a screen reader say Text once, without moving the focus: the window
// of From shows a notification whose name is the text.
void Announce(QWidget *From, const QString &Text);
