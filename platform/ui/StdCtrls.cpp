#include "ui/StdCtrls.h"

#include "ui/Accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <QEvent>
#include <QPainter>

TCaptionDisplay CaptionDisplay(const QString &Caption)
{
    TCaptionDisplay D;
    D.Text.reserve(Caption.size());
    for (qsizetype I = 0; I < Caption.size(); ++I) {
        if (Caption[I] == u'&' && I + 1 < Caption.size()) {
            ++I;
            if (Caption[I] != u'&' && D.Underlined < 0)
                D.Underlined = D.Text.size();
        } else if (Caption[I] == u'&') {
            continue; // a trailing single "&" shows nothing
        }
        D.Text += Caption[I];
    }
    return D;
}

namespace {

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

} // namespace

TLabel::TLabel(QWidget *Parent) : QWidget(Parent)
{
    RegisterAccessible(staticMetaObject, [](QObject *O) -> QAccessibleInterface * {
        return new TLabelAccessible(static_cast<TLabel *>(O));
    });
    setFocusPolicy(Qt::NoFocus);
}

void TLabel::SetCaption(const QString &Value)
{
    FCaption = Value;
    AdjustSize();
    update();
    QAccessibleEvent Changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&Changed);
    // A text that changes while it shows is said, also one equal to the
    // last (the same reply twice): wherever the focus is, the operator
    // hears it.
    if (isVisible())
        Announce(this, ShownText());
}

QString TLabel::ShownText() const
{
    QString Shown = CaptionDisplay(FCaption).Text;
    for (QChar &C : Shown)
        if (C == u'\r' || C == u'\n' || C == u'\t')
            C = u' ';
    return Shown;
}

void TLabel::SetAutoSize(bool Value)
{
    FAutoSize = Value;
    AdjustSize();
}

QSize TLabel::sizeHint() const
{
    const QFontMetrics M(font());
    return QSize(M.horizontalAdvance(ShownText()), M.height());
}

void TLabel::AdjustSize()
{
    if (FAutoSize)
        resize(sizeHint());
}

void TLabel::changeEvent(QEvent *E)
{
    if (E->type() == QEvent::FontChange)
        AdjustSize();
    QWidget::changeEvent(E);
}

void TLabel::paintEvent(QPaintEvent *)
{
    const TCaptionDisplay D = CaptionDisplay(FCaption);
    QPainter P(this);
    P.setClipRect(rect());
    P.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics M(font());
    const int Base = M.ascent();
    // The label is one line: line breaks inside the text are drawn as blanks.
    const QString Shown = ShownText();
    P.drawText(QPoint(0, Base), Shown);
    if (D.Underlined >= 0) {
        const int X0 = M.horizontalAdvance(Shown.left(D.Underlined));
        const int X1 = M.horizontalAdvance(Shown.left(D.Underlined + 1));
        const int Y = Base + M.underlinePos();
        P.drawLine(X0, Y, X1 - 1, Y);
    }
}

#include "moc_StdCtrls.cpp"
