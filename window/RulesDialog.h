// "Regeln …": the rules, each with its count of matches and the time of its
// last one, and the fields of the one selected, which take effect as they
// are changed. A small dialog beside the viewer, not modal.
#pragma once

#include "ui/StdCtrls.h"

#include <QDialog>
#include <QTimer>

#include <functional>

class QCheckBox;
class QListWidget;
class TEventRules;
struct TEventRule;

class TRulesDialog : public QDialog {
    Q_OBJECT

public:
    // Lines: how many lines there are now (a new pattern marks those after).
    TRulesDialog(TEventRules &Rules, std::function<qsizetype()> Lines, QWidget *Parent = nullptr);

    // "Hinzufügen": a rule from the fields.
    void AddFromFields();
    void RemoveSelected();
    // "Regeln speichern …" / "Regeln laden …": the dialog for the file
    // unless Path is given; a failure shows the error box.
    void SaveAs(QString Path = QString());
    void Load(QString Path = QString());

    // Each rule's line as the list shows it.
    static QString RuleText(const TEventRule &Rule);

    QListWidget *RuleList;
    TEdit *PatternEdit;
    QCheckBox *ExpressionBox;
    TButton *ColourButton;
    QCheckBox *HighlightBox, *ReportBox, *BellBox;
    TLabel *FaultLabel;
    TButton *AddButton, *RemoveButton, *ApplyButton, *SaveButton, *LoadButton;

private:
    void ShowRules();  // the list anew, keeping the selection
    void ShowFields(); // the selected rule's
    void FieldsChanged();
    TEventRule FromFields() const;
    void SetColour(const QColor &Colour);

    TEventRules &FRules;
    std::function<qsizetype()> FLines;
    QColor FColour;
    bool FShowing = false; // fields being filled, not edited
    QTimer FCounts;        // counts and times, while shown
};
