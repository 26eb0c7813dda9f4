// The application object and the form base class of the window framework.
#pragma once

#include "runtime/GermanTexts.h"

#include "runtime/SysUtils.h"

#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

class QAbstractButton;
class QApplication;

// A form: a top-level window set up from its declaration. After setupUi,
// Loaded() applies what the declaration states beyond plain Qt properties
// (dynamic properties on the controls):
//   tabOrder (int)            position in the tab order; controls without
//                             one take no focus
//   anchors (string)          "left,top,right,bottom": the edges whose
//                             distance to the client area stays fixed
//   fontPixelSize (int)       a character height of its own
//   constraintsMinWidth/Height (int, on the form)  minimum whole-window size
class TForm : public QWidget, public TObject {
    Q_OBJECT

public:
    explicit TForm(QWidget *Parent = nullptr);

    // Frame of the original platform, used where ours does not tell.
    static constexpr int AssumedFrameWidth = 16;
    static constexpr int AssumedFrameHeight = 39;

protected:
    void Loaded();

    // Connects a button's click to a handler through the exception guard.
    void OnClick(QAbstractButton *Button, std::function<void(QObject *Sender)> Handler);

    void showEvent(QShowEvent *E) override;
    void resizeEvent(QResizeEvent *E) override;

private:
    struct Anchored {
        QPointer<QWidget> Control;
        bool Right, Bottom;
        int RightGap, BottomGap;
    };
    std::vector<Anchored> FAnchored;
    std::vector<QPointer<QWidget>> FTabOrder;
    bool FShownOnce = false;
};

// The application object.
class TApplication {
public:
    void Initialize(int &Argc, char **Argv);
    bool MainFormOnTaskBar = false;

    template <class T>
    void CreateForm(T *&Reference)
    {
        Reference = new T;
        if (!FMainForm)
            FMainForm = Reference;
    }

    // Shows the main form and runs the event loop until it is closed.
    void Run();

    QWidget *MainForm() const { return FMainForm; }

    // The program file's name without folder, cut at its first ".", every
    // character after the first in lower case.
    QString Title() const;

    // Shows a failure that escaped an event handler: nothing for EAbort,
    // else the error box.
    void HandleException(const std::exception_ptr &Failure);

    // Runs Fn; a failure it raises is shown instead of leaving it.
    void Guarded(const std::function<void()> &Fn);

private:
    std::unique_ptr<QApplication> FApp;
    QPointer<QWidget> FMainForm;
};

extern TApplication Application;

// True for the silent-abort kind, which shows nothing.
bool IsSilentAbort(const std::exception_ptr &Failure);

// The information box of the application: the text unchanged, its title,
// no icon, one "OK" button, over the main form.
void ShowMessage(const QString &Text);

// Derives the title from a program file path.
QString TitleFromProgramPath(const QString &Path);

// Makes the main thread run handed-over calls whenever Qt's event loop (or a
// nested one, such as a message box's) processes events.
void InstallSynchronizeWakeUp();

// Registers Tahoma from Wine's fonts where they are installed; false if not.
bool RegisterTahoma();
