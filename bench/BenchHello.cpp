// Start-up baseline: the smallest Qt Widgets program that shows a window.
#include <QApplication>
#include <QWidget>

int main(int Argc, char **Argv)
{
    QApplication App(Argc, Argv);
    QWidget W;
    W.setWindowTitle(QStringLiteral("Hallo"));
    W.resize(454, 426);
    W.show();
    return QApplication::exec();
}
