/*
 * Edits the rules that TEventRules holds, through a list and one set of fields. Picking a row
 * copies its rule into the fields; a change to a field goes the other way, through FieldsChanged
 * into TEventRules::Change, and the list is then written anew. FShowing keeps the first path from
 * setting off the second. Changes that arise in the rules themselves reach the list through a
 * timer. Saving, loading, adding and typing a pattern run inside Application.Guarded, which is
 * where their exceptions end.
 */
#include "window/RulesDialog.h"

#include "events/EventText.h"
#include "window/EventRules.h"

#include "ui/Forms.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPixmap>
#include <QSaveFile>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

QCheckBox *Box(const QString &Caption, QWidget *Parent)
{
    auto *B = new QCheckBox(Caption, Parent);
    B->setAccessibleName(CaptionDisplay(Caption).Text);
    return B;
}

TButton *Button(const QString &Caption, QWidget *Parent)
{
    auto *B = new TButton(Caption, Parent);
    B->setAccessibleName(CaptionDisplay(Caption).Text);
    return B;
}

const QString FileFilter = QStringLiteral("Regeln (*.json);;Alle Dateien (*)");

// An entry no wider than the list shows: the view then elides its text.
class TWithinWidth : public QStyledItemDelegate {
public:
    explicit TWithinWidth(QListWidget *List) : QStyledItemDelegate(List), FList(List) {}
    // The viewport's width is read at each call, not stored: a text that wants 900 pixels in a
    // list 400 wide reports 400, and one that wants 200 keeps its 200.
    QSize sizeHint(const QStyleOptionViewItem &Option, const QModelIndex &Index) const override
    {
        QSize Size = QStyledItemDelegate::sizeHint(Option, Index);
        Size.setWidth(std::min(Size.width(), FList->viewport()->width()));
        return Size;
    }

private:
    QListWidget *FList;
};

} // namespace

QString TRulesDialog::RuleText(const TEventRule &Rule)
{
    QStringList Does;
    if (Rule.Highlight)
        Does << QStringLiteral("Hervorheben");
    if (Rule.Report)
        Does << QStringLiteral("Melden");
    if (Rule.Bell)
        Does << QStringLiteral("Ton");
    QString Text = Rule.Pattern + (Rule.Expression ? QStringLiteral(" (Ausdruck)") : QString()) +
                   QStringLiteral(" – ") +
                   (Does.isEmpty() ? QStringLiteral("nichts") : Does.join(QStringLiteral(", ")));
    // A rule with a fault ends here, so its line shows neither count nor time.
    if (!Rule.Fault.isEmpty())
        return Text + QStringLiteral(" – ungültig");
    Text += QStringLiteral(" – %1 Treffer").arg(QLocale(QLocale::German).toString(qlonglong(Rule.Count)));
    // A negative LastAt stands for no match yet; 0 would still be shown as a time.
    if (Rule.LastAt >= 0)
        Text += QStringLiteral(", zuletzt ") + EventTimeText(Rule.LastAt, false);
    if (Rule.TooCostlyLine >= 0)
        Text += QStringLiteral(" – ") + TooCostlyText(Rule.TooCostlyLine);
    return Text;
}

// Rules is kept by reference and has to outlive the dialog. Lines is kept as a function, since the
// number of lines is wanted at the moment of each change, not at the moment the dialog is made.
TRulesDialog::TRulesDialog(TEventRules &Rules, std::function<qsizetype()> Lines, QWidget *Parent)
    : QDialog(Parent), FRules(Rules), FLines(std::move(Lines))
{
    setWindowTitle(QStringLiteral("Regeln – Brenvo-Control"));
    setAccessibleName(windowTitle());
    auto *ListLabel = new QLabel(QStringLiteral("&Regeln:"), this);
    RuleList = new QListWidget(this);
    RuleList->setAccessibleName(QStringLiteral("Regeln"));
    ListLabel->setBuddy(RuleList);
    // A long entry gives way in its middle within the list's width, so that
    // its counts at its end stay in view.
    RuleList->setTextElideMode(Qt::ElideMiddle);
    // Adjust lays the entries out again when the list is resized, so the delegate is asked for
    // widths that fit the new viewport.
    RuleList->setResizeMode(QListView::Adjust);
    RuleList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view does not own its delegate; the delegate is deleted with the list because the list
    // is its parent.
    RuleList->setItemDelegate(new TWithinWidth(RuleList));
    auto *PatternLabel = new QLabel(QStringLiteral("&Muster:"), this);
    PatternEdit = new TEdit(this);
    PatternEdit->setAccessibleName(QStringLiteral("Muster"));
    PatternLabel->setBuddy(PatternEdit);
    ExpressionBox = Box(QStringLiteral("Regulärer &Ausdruck"), this);
    FaultLabel = new TLabel(this);
    FaultLabel->SetAutoSize(false);
    FaultLabel->hide();
    ColourButton = Button(QStringLiteral("&Farbe …"), this);
    HighlightBox = Box(QStringLiteral("&Hervorheben"), this);
    ReportBox = Box(QStringLiteral("Me&lden"), this);
    BellBox = Box(QStringLiteral("&Ton"), this);
    AddButton = Button(QStringLiteral("Hin&zufügen"), this);
    RemoveButton = Button(QStringLiteral("&Entfernen"), this);
    ApplyButton = Button(QStringLiteral("Auf &vorhandene Zeilen anwenden"), this);
    SaveButton = Button(QStringLiteral("Regeln &speichern …"), this);
    LoadButton = Button(QStringLiteral("Regeln la&den …"), this);
    auto *CloseButton = Button(QStringLiteral("Schließen"), this);
    HighlightBox->setChecked(true);
    // Needs ColourButton to exist, as it sets the swatch there. Like the check above it, it comes
    // before the signals are connected, so these starting values do not run FieldsChanged.
    SetColour(TEventRule().Colour);

    auto *Fields = new QGridLayout;
    Fields->addWidget(PatternLabel, 0, 0);
    Fields->addWidget(PatternEdit, 0, 1, 1, 3);
    Fields->addWidget(ExpressionBox, 1, 1);
    Fields->addWidget(ColourButton, 1, 2);
    Fields->addWidget(FaultLabel, 2, 1, 1, 3);
    auto *Does = new QHBoxLayout;
    Does->addWidget(HighlightBox);
    Does->addWidget(ReportBox);
    Does->addWidget(BellBox);
    Does->addStretch(1);
    Fields->addLayout(Does, 3, 1, 1, 3);
    auto *Buttons = new QHBoxLayout;
    for (TButton *B : {AddButton, RemoveButton, ApplyButton})
        Buttons->addWidget(B);
    Buttons->addStretch(1);
    auto *Files = new QHBoxLayout;
    Files->addWidget(SaveButton);
    Files->addWidget(LoadButton);
    Files->addStretch(1);
    Files->addWidget(CloseButton);
    auto *All = new QVBoxLayout(this);
    All->addWidget(ListLabel);
    All->addWidget(RuleList, 1);
    All->addLayout(Fields);
    All->addLayout(Buttons);
    All->addLayout(Files);

    // Comes for changes made by code as well, such as the row set in ShowRules or cleared in
    // AddFromFields.
    connect(RuleList, &QListWidget::currentRowChanged, this, [this] { ShowFields(); });
    // textEdited comes from the user's typing and not from setText, whereas toggled below also
    // comes from setChecked. The boxes are therefore the ones that need FShowing while ShowFields
    // fills them.
    connect(PatternEdit, &QLineEdit::textEdited, this, [this] { Application.Guarded([this] { FieldsChanged(); }); });
    for (QCheckBox *B : {ExpressionBox, HighlightBox, ReportBox, BellBox})
        connect(B, &QCheckBox::toggled, this, [this] { FieldsChanged(); });
    connect(ColourButton, &QPushButton::clicked, this, [this] {
        const QColor Chosen = QColorDialog::getColor(FColour, this, QStringLiteral("Farbe der Regel"));
        // A cancelled colour dialog gives an invalid colour, and the old one stays.
        if (Chosen.isValid()) {
            // SetColour first: FieldsChanged builds the rule from FColour.
            SetColour(Chosen);
            FieldsChanged();
        }
    });
    // Past the bound a rule is refused with the error box.
    connect(AddButton, &QPushButton::clicked, this, [this] { Application.Guarded([this] { AddFromFields(); }); });
    connect(RemoveButton, &QPushButton::clicked, this, [this] { RemoveSelected(); });
    connect(ApplyButton, &QPushButton::clicked, this, [this] { FRules.ApplyToExisting(); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveAs(); });
    connect(LoadButton, &QPushButton::clicked, this, [this] { Load(); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
    connect(&FRules, &TEventRules::Changed, this, [this] {
        // A timer already running is left alone. Restarting it would put the refresh off for as
        // long as lines keep matching; as it is, changes at 0, 300 and 900 ms give one refresh at
        // 1000 ms.
        if (!FCounts.isActive() && isVisible())
            FCounts.start();
    });
    // Counts and times at most once a second, not at every matching line.
    FCounts.setInterval(1000);
    FCounts.setSingleShot(true);
    connect(&FCounts, &QTimer::timeout, this, [this] { ShowRules(); });
    ShowRules();
}

// Sets what the next FromFields will read and shows it on the button. It changes no rule itself; a
// caller that wants that runs FieldsChanged afterwards.
void TRulesDialog::SetColour(const QColor &Colour)
{
    FColour = Colour;
    QPixmap Swatch(16, 16);
    Swatch.fill(Colour);
    ColourButton->setIcon(Swatch);
    ColourButton->setAccessibleDescription(Colour.name());
}

// Starts from a copy of the selected rule and overwrites what the dialog can edit, so whatever has
// no field here is carried along. With no row selected it starts from a default rule.
TEventRule TRulesDialog::FromFields() const
{
    TEventRule Rule;
    const int Row = RuleList->currentRow();
    // The list catches up with the rules in ShowRules, so between two calls its row may lie past
    // their end.
    if (Row >= 0 && std::size_t(Row) < FRules.Rules().size())
        Rule = FRules.Rules()[std::size_t(Row)]; // its counts stay
    Rule.Pattern = PatternEdit->text();
    Rule.Expression = ExpressionBox->isChecked();
    Rule.Colour = FColour;
    Rule.Highlight = HighlightBox->isChecked();
    Rule.Report = ReportBox->isChecked();
    Rule.Bell = BellBox->isChecked();
    return Rule;
}

// Brings the existing entries up to date instead of clearing the list, as clearing would lose the
// current row and run ShowFields in the middle of typing. With 5 entries and 3 rules, entries 4
// and 3 go from the end, and 0 to 2 get the texts and colours of the rules at those places.
void TRulesDialog::ShowRules()
{
    const int Row = RuleList->currentRow();
    const auto &Rules = FRules.Rules();
    // takeItem hands the entry over to the caller, which has to delete it.
    while (RuleList->count() > int(Rules.size()))
        delete RuleList->takeItem(RuleList->count() - 1);
    for (std::size_t I = 0; I < Rules.size(); ++I) {
        const QString Text = RuleText(Rules[I]);
        if (int(I) < RuleList->count()) {
            if (RuleList->item(int(I))->text() != Text)
                RuleList->item(int(I))->setText(Text);
        } else {
            RuleList->addItem(Text);
        }
        QPixmap Swatch(12, 12);
        Swatch.fill(Rules[I].Colour);
        RuleList->item(int(I))->setIcon(Swatch);
    }
    // Row was read before entries were taken away. If it is gone from the list, the choice the
    // list made by itself stands.
    if (Row >= 0 && Row < RuleList->count())
        RuleList->setCurrentRow(Row);
    // Set here as well as in ShowFields, which does not run when the current row stays the same.
    RemoveButton->setEnabled(RuleList->currentRow() >= 0);
}

void TRulesDialog::ShowFields()
{
    const int Row = RuleList->currentRow();
    RemoveButton->setEnabled(Row >= 0);
    // With no rule to show, the fields keep what they hold. AddFromFields counts on this when it
    // clears the current row.
    if (Row < 0 || std::size_t(Row) >= FRules.Rules().size())
        return;
    const TEventRule &Rule = FRules.Rules()[std::size_t(Row)];
    // Each setChecked that changes a box emits toggled at once. Without the flag, FieldsChanged
    // would write a half-filled mix back, the new pattern with the boxes of the rule shown before.
    FShowing = true;
    PatternEdit->setText(Rule.Pattern);
    ExpressionBox->setChecked(Rule.Expression);
    HighlightBox->setChecked(Rule.Highlight);
    ReportBox->setChecked(Rule.Report);
    BellBox->setChecked(Rule.Bell);
    SetColour(Rule.Colour);
    FaultLabel->SetCaption(Rule.Fault);
    FaultLabel->setVisible(!Rule.Fault.isEmpty());
    PatternEdit->setAccessibleDescription(Rule.Fault);
    FShowing = false;
}

void TRulesDialog::FieldsChanged()
{
    const int Row = RuleList->currentRow();
    if (FShowing || Row < 0 || std::size_t(Row) >= FRules.Rules().size())
        return;
    // Hands over the whole rule, with the number of lines there are now.
    FRules.Change(std::size_t(Row), FromFields(), FLines());
    // Looked up after Change, so that the fault shown belongs to the rule as it is now stored.
    const TEventRule &Rule = FRules.Rules()[std::size_t(Row)];
    FaultLabel->SetCaption(Rule.Fault);
    FaultLabel->setVisible(!Rule.Fault.isEmpty());
    PatternEdit->setAccessibleDescription(Rule.Fault);
    ShowRules();
}

// An empty pattern adds nothing and puts the focus where the text is missing.
void TRulesDialog::AddFromFields()
{
    if (PatternEdit->text().isEmpty()) {
        PatternEdit->setFocus();
        return;
    }
    // A new rule from the fields alone, with no counts of the one selected.
    const TEventRule Fields = FromFields();
    TEventRule Rule;
    Rule.Pattern = Fields.Pattern;
    Rule.Expression = Fields.Expression;
    Rule.Colour = Fields.Colour;
    Rule.Highlight = Fields.Highlight;
    Rule.Report = Fields.Report;
    Rule.Bell = Fields.Bell;
    // If Add throws, the selection and the list stay as they were, since both are touched below
    // it.
    FRules.Add(std::move(Rule), FLines());
    // The fields stay for another rule, chosen by none: typing on changes
    // no rule until the operator picks one in the list.
    RuleList->setCurrentRow(-1);
    RuleList->clearSelection();
    // After the row is cleared, as ShowRules would otherwise set the selected row again.
    ShowRules();
    const TEventRule &Added = FRules.Rules().back();
    FaultLabel->SetCaption(Added.Fault);
    FaultLabel->setVisible(!Added.Fault.isEmpty());
    PatternEdit->setAccessibleDescription(Added.Fault);
}

void TRulesDialog::RemoveSelected()
{
    const int Row = RuleList->currentRow();
    if (Row < 0 || std::size_t(Row) >= FRules.Rules().size())
        return;
    FRules.Remove(std::size_t(Row));
    ShowRules();
}

// With a Path given no dialog opens. A cancelled dialog leaves Path empty, which ends the call
// without an error.
void TRulesDialog::SaveAs(QString Path)
{
    Application.Guarded([&] {
        if (Path.isEmpty())
            Path = QFileDialog::getSaveFileName(this, QStringLiteral("Regeln speichern"),
                                                QDir::home().filePath(QStringLiteral("regeln.json")), FileFilter);
        if (Path.isEmpty())
            return;
        // QSaveFile writes beside the target and puts the result in its place at commit, so a
        // failure before that leaves an existing file as it was.
        QSaveFile File(Path);
        const QByteArray Json = FRules.Written();
        // A short write counts as a failure too, hence the comparison with the full size. The
        // three steps stop at the first that fails.
        if (!File.open(QIODevice::WriteOnly) || File.write(Json) != Json.size() || !File.commit())
            throw Exception(QStringLiteral("Die Regeln können nicht in „%1“ gespeichert werden: %2")
                                .arg(QDir::toNativeSeparators(Path), File.errorString()));
    });
}

void TRulesDialog::Load(QString Path)
{
    Application.Guarded([&] {
        if (Path.isEmpty())
            Path = QFileDialog::getOpenFileName(this, QStringLiteral("Regeln laden"), QDir::homePath(), FileFilter);
        if (Path.isEmpty())
            return;
        QFile File(Path);
        // Thrown outside the try below, because this text already names the file and would
        // otherwise be wrapped in the same sentence twice.
        if (!File.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Die Regeln können nicht aus „%1“ geladen werden: %2")
                                .arg(QDir::toNativeSeparators(Path), File.errorString()));
        // What MostRules rules of the longest patterns take, with room: a
        // larger file is read no further.
        constexpr qint64 MostBytes = qint64(TEventRules::MostRules) * TEventRules::MostPatternLength * 2;
        try {
            // Asked before readAll, so a file over the limit is not taken into memory. The shift
            // by 20 turns bytes into whole MiB, rounded down: 8'388'608 gives 8.
            if (File.size() > MostBytes)
                throw Exception(QStringLiteral("Die Datei ist größer als %1 MiB.").arg(MostBytes >> 20));
            // Errors in the content get the file's path added by the catch below, and ShowRules is
            // then not reached.
            FRules.Read(File.readAll(), FLines());
        } catch (const Exception &E) {
            throw Exception(QStringLiteral("Die Regeln können nicht aus „%1“ geladen werden: %2")
                                .arg(QDir::toNativeSeparators(Path), E.Message()));
        }
        ShowRules();
    });
}
