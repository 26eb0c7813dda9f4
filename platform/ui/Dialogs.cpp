#include "ui/Dialogs.h"

#include "runtime/SysUtils.h"
#include "ui/Forms.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

QString WithFullStop(const QString &Text)
{
    if (!Text.isEmpty() && Text.back().unicode() > u'.')
        return Text + u'.';
    return Text;
}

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

QString ErrorBoxText(const std::exception_ptr &Failure)
{
    try {
        std::rethrow_exception(Failure);
    } catch (const Exception &E) {
        QString Text = E.Message();
        // Walk to the innermost inner exception.
        std::exception_ptr Inner = E.InnerException();
        QString Innermost;
        bool HasInner = false;
        while (Inner) {
            try {
                std::rethrow_exception(Inner);
            } catch (const Exception &I) {
                Innermost = I.Message();
                HasInner = true;
                Inner = I.InnerException();
            } catch (const std::exception &I) {
                Innermost = QString::fromLocal8Bit(I.what());
                HasInner = true;
                Inner = nullptr;
            } catch (...) {
                Inner = nullptr;
            }
        }
        if (HasInner && !Innermost.isEmpty())
            Text = Innermost;
        return WithFullStop(Text);
    } catch (const std::exception &E) {
        return WithFullStop(QString::fromLocal8Bit(E.what()));
    } catch (...) {
        return QString();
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
