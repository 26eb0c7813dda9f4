/*
 * Shows application-modal message boxes; each call returns only once the box is closed.
 */
#include "ui/Dialogs.h"

#include <QMessageBox>
#include <QPushButton>

void ShowErrorBox(const QString &Title, const QString &Text, QWidget *Owner)
{
    QMessageBox Box(QMessageBox::Critical, Title, Text, QMessageBox::Ok, Owner);
    // Without this Qt may take a text that looks like HTML for markup and not show it as written.
    Box.setTextFormat(Qt::PlainText);
    Box.setWindowModality(Qt::ApplicationModal);
    Box.exec();
}

void ShowMessageBox(const QString &Title, const QString &Text, QWidget *Owner)
{
    QMessageBox Box(QMessageBox::NoIcon, Title, Text, QMessageBox::NoButton, Owner);
    Box.setTextFormat(Qt::PlainText);
    Box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    Box.setWindowModality(Qt::ApplicationModal);
    Box.exec();
}
