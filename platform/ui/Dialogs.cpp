#include "ui/Dialogs.h"

#include "runtime/SysUtils.h"
#include "ui/Forms.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

bool IsSilentAbort(const std::exception_ptr &Failure)
{
    try {
        std::rethrow_exception(Failure);
    } catch (const EAbort &) {
        return true;
    } catch (...) {
        return false;
    }
}

void ShowErrorBox(const QString &Text)
{
    QMessageBox Box(QMessageBox::Critical, Application.Title(), Text, QMessageBox::Ok, Application.MainForm());
    Box.setTextFormat(Qt::PlainText);
    Box.setWindowModality(Qt::ApplicationModal);
    Box.exec();
}

void ShowMessage(const QString &Text)
{
    QMessageBox Box(QMessageBox::NoIcon, Application.Title(), Text, QMessageBox::NoButton, Application.MainForm());
    Box.setTextFormat(Qt::PlainText);
    Box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    Box.setWindowModality(Qt::ApplicationModal);
    Box.exec();
}
