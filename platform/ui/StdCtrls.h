// Standard controls of the window framework, on Qt Widgets.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

using TEdit = QLineEdit;
using TButton = QPushButton;

// What a caption shows under the accelerator-prefix rule: a single "&" is
// not shown and underlines the next character, "&&" shows one "&".
struct TCaptionDisplay {
    QString Text;
    qsizetype Underlined = -1; // index into Text, or -1
};
TCaptionDisplay CaptionDisplay(const QString &Caption);

// A label: one line of plain text (never rich text), drawn with the prefix
// rule, sized to its text unless AutoSize is off, then cut at its right edge.
class TLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString caption READ Caption WRITE SetCaption)
    Q_PROPERTY(bool autoSize READ AutoSize WRITE SetAutoSize)

public:
    explicit TLabel(QWidget *Parent = nullptr);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString &Value);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);
    // Spellings that the form declaration compiler calls.
    void setCaption(const QString &Value) { SetCaption(Value); }
    void setAutoSize(bool Value) { SetAutoSize(Value); }

    // The text as drawn: the prefix rule applied, line breaks and tabs as
    // blanks. It is also the label's accessible name.
    QString ShownText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *E) override;

private:
    void AdjustSize();
    QString FCaption;
    bool FAutoSize = true;
};
