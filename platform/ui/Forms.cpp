#include "ui/Forms.h"

#include "runtime/Classes.h"
#include "ui/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>

TApplication Application;

// ---------------------------------------------------------------- start-up helpers

QString TitleFromProgramPath(const QString &Path)
{
    // Cuts at the first dot, not the last, and lowers all but the first letter: "/opt/ABC.Def.exe"
    // gives "Abc". A name that begins with a dot gives an empty text, for which Title has a
    // fallback.
    QString Name = QFileInfo(Path).fileName();
    const qsizetype Dot = Name.indexOf(u'.');
    if (Dot >= 0)
        Name.truncate(Dot);
    if (Name.isEmpty())
        return Name;
    return Name.left(1) + Name.mid(1).toLower();
}

namespace {

// Receives the wake-ups on the main thread. One posted wake-up at a time is
// enough: it runs every call queued by then.
class TSyncWaker : public QObject {
public:
    // True from the posting of a wake-up until it starts to run; the exchange lets only one of
    // several threads post it.
    std::atomic<bool> Pending{false};
};

QFont FormFont()
{
    const bool Tahoma = RegisterTahoma();
    QFont F(Tahoma ? QStringLiteral("Tahoma") : QStringLiteral("sans-serif"));
    // A size in pixels does not change with the screen's resolution setting, so the text keeps its
    // proportion to controls placed in pixels.
    F.setPixelSize(11);
    // Drawn without antialiasing, as classic desktops drew 8-point Tahoma:
    // smoothed at this size, the bold face comes out as thin as the regular
    // one, and the bold headings would not look bold.
    F.setStyleHint(QFont::SansSerif, QFont::NoAntialias);
    // Whole-pixel glyph positions, so that the crisp letters keep even gaps.
    F.setHintingPreference(QFont::PreferFullHinting);
    return F;
}

} // namespace

// Call it on the main thread once the application object exists: the waker becomes its child, and
// queued calls run in the thread that made the waker.
void InstallSynchronizeWakeUp()
{
    auto *Waker = new TSyncWaker;
    Waker->setParent(QCoreApplication::instance());
    TThread::SetWakeMainThread([Waker] {
        if (!Waker->Pending.exchange(true)) {
            QMetaObject::invokeMethod(
                Waker,
                [Waker] {
                    // Cleared before the queue is run, so that a call queued meanwhile posts a new
                    // wake-up. Cleared afterwards, such a call could be left waiting with nothing
                    // to wake it.
                    Waker->Pending = false;
                    TThread::CheckSynchronize();
                },
                Qt::QueuedConnection);
        }
    });
}

bool RegisterTahoma()
{
    static const bool Registered = [] {
        const QString Dir = QStringLiteral("/usr/share/wine/fonts/");
        const int Regular = QFontDatabase::addApplicationFont(Dir + QStringLiteral("tahoma.ttf"));
        QFontDatabase::addApplicationFont(Dir + QStringLiteral("tahomabd.ttf"));
        // The regular face alone decides; a missing bold file does not count as a failure. Later
        // calls get this first result.
        return Regular >= 0;
    }();
    return Registered;
}

// ---------------------------------------------------------------- application object

namespace {

// Qt's raster painting splits a large fill or an image's conversion across
// the global thread pool and waits for every part. Where the pool has to
// start a thread and none can be had (the address space or the threads a
// user may have are used up), the part is lost and the painting waits for
// ever. So the pool's threads are started once, here, and kept: a part then
// always finds one, running or waiting.
void KeepPaintingThreadsStarted()
{
    QThreadPool *Pool = QThreadPool::globalInstance();
    const int Threads = std::clamp(QThread::idealThreadCount() / 2, 1, 4);
    Pool->setMaxThreadCount(Threads);
    Pool->setExpiryTimeout(-1);
    // Each task waits until all have started, so each has a thread of its
    // own.
    auto AllStarted = std::make_shared<std::latch>(Threads);
    for (int I = 0; I < Threads; ++I)
        Pool->start([AllStarted] { AllStarted->arrive_and_wait(); });
    AllStarted->wait();
}

} // namespace

void TApplication::Initialize(int &Argc, char **Argv)
{
    if (!QApplication::instance())
        FApp = std::make_unique<QApplication>(Argc, Argv);
    LoadGermanQtTexts();
    InstallSynchronizeWakeUp();
    KeepPaintingThreadsStarted();
}

void TApplication::Run()
{
    if (FMainForm)
        FMainForm->show();
    QApplication::exec();
    // The event loop is over: no hand-over runs any more, so a listener that
    // still hands one over waits until the process ends, and nothing it
    // could touch is torn down under it. Qt itself goes while main() still
    // runs, not among the static destructors.
    TThread::ShutdownSynchronize();
    FApp.reset();
}

QString TApplication::Title() const
{
    const QString Title = TitleFromProgramPath(QCoreApplication::applicationFilePath());
    return Title.isEmpty() ? QStringLiteral("Brenvocontrol") : Title;
}

void TApplication::HandleException(const std::exception_ptr &Failure)
{
    if (IsSilentAbort(Failure))
        return;
    ShowErrorBox(Title(), FailureText(Failure), FMainForm);
}

// An exception_ptr does not reveal its type, so it is rethrown and caught by class; classes
// derived from EAbort count too. Failure must not be null.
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

void ShowMessage(const QString &Text)
{
    ShowMessageBox(Application.Title(), Text, Application.MainForm());
}

void TApplication::Guarded(const std::function<void()> &Fn)
{
    // Catches everything, since Qt does not support exceptions that leave an event handler.
    try {
        Fn();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

// ---------------------------------------------------------------- form

TForm::TForm(QWidget *Parent) : QWidget(Parent) {}

// Meant to run once per form: the anchor and tab lists are only appended to, and a second call
// would enter each control again.
void TForm::Loaded()
{
    setFont(FormFont());
    QPalette Pal = palette();
    Pal.setColor(QPalette::Window, Pal.color(QPalette::Button));
    setPalette(Pal);
    setAutoFillBackground(true);

    const QVariant MinW = property("constraintsMinWidth"), MinH = property("constraintsMinHeight");
    if (MinW.isValid() && MinH.isValid())
        setMinimumSize(MinW.toInt() - AssumedFrameWidth, MinH.toInt() - AssumedFrameHeight);

    std::vector<std::pair<int, QWidget *>> Order;
    for (QWidget *W : findChildren<QWidget *>()) {
        // findChildren also returns deeper descendants, whose geometry is relative to another
        // parent.
        if (W->parentWidget() != this)
            continue;
        const QVariant Px = W->property("fontPixelSize");
        if (Px.isValid()) {
            QFont F = W->font();
            F.setPixelSize(Px.toInt());
            W->setFont(F);
        }
        const QVariant Tab = W->property("tabOrder");
        if (Tab.isValid()) {
            W->setFocusPolicy(Qt::StrongFocus);
            Order.emplace_back(Tab.toInt(), W);
        } else {
            W->setFocusPolicy(Qt::NoFocus);
        }
        const QString Anchors = W->property("anchors").toString();
        if (!Anchors.isEmpty()) {
            // Records the gaps to the form's right and bottom edges at the designed size. On a
            // form 400 wide, a control at x 10 with width 300 has a right gap of 90; at 500 wide,
            // resizeEvent makes it 500 - 90 - 10 = 400 wide.
            const QRect G = W->geometry();
            FAnchored.push_back({W, Anchors.contains(QLatin1String("right")), Anchors.contains(QLatin1String("bottom")),
                                 width() - (G.x() + G.width()), height() - (G.y() + G.height())});
        }
    }
    // Controls with equal tabOrder values end up in no particular order, as std::sort is not
    // stable.
    std::sort(Order.begin(), Order.end(), [](auto &A, auto &B) { return A.first < B.first; });
    for (std::size_t I = 0; I < Order.size(); ++I) {
        FTabOrder.push_back(Order[I].second);
        if (I > 0)
            setTabOrder(Order[I - 1].second, Order[I].second);
    }
}

// The handler gets the button as its sender. The connection ends when the form or the button is
// destroyed.
void TForm::OnClick(QAbstractButton *Button, std::function<void(QObject *)> Handler)
{
    connect(Button, &QAbstractButton::clicked, this,
            [Button, Handler = std::move(Handler)] { Application.Guarded([&] { Handler(Button); }); });
}

void TForm::showEvent(QShowEvent *E)
{
    QWidget::showEvent(E);
    // Centring and the first focus belong to the first showing; a later one leaves the window
    // where the user put it.
    if (FShownOnce)
        return;
    FShownOnce = true;
    if (QScreen *S = screen()) {
        const QRect Area = S->availableGeometry();
        move(Area.x() + (Area.width() - width()) / 2, Area.y() + (Area.height() - height()) / 2);
    }
    // A focus chosen before the form was shown is kept; otherwise the first usable control in tab
    // order gets it.
    if (!focusWidget()) {
        for (const auto &W : FTabOrder) {
            if (W && W->isVisibleTo(this) && W->isEnabled()) {
                W->setFocus(Qt::ActiveWindowFocusReason);
                break;
            }
        }
    }
}

void TForm::resizeEvent(QResizeEvent *E)
{
    QWidget::resizeEvent(E);
    for (const Anchored &A : FAnchored) {
        if (!A.Control)
            continue;
        // The left and top edges stay put, so an anchored control stretches rather than moves.
        // Before Loaded has run the list is empty and nothing changes.
        QRect G = A.Control->geometry();
        if (A.Right)
            G.setWidth(width() - A.RightGap - G.x());
        if (A.Bottom)
            G.setHeight(height() - A.BottomGap - G.y());
        A.Control->setGeometry(G);
    }
}

#include "moc_Forms.cpp"
