// The error box and the information box, each with the title and the owner
// window it is given (the application gives its own: Forms.h).
#pragma once

#include <QString>

class QWidget;

// Modal error box: the text, the title, the error icon, OK.
void ShowErrorBox(const QString &Title, const QString &Text, QWidget *Owner);

// Modal information box: the text unchanged, the title, no icon, one "OK"
// button.
void ShowMessageBox(const QString &Title, const QString &Text, QWidget *Owner);
