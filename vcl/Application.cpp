// The application object: the message loop, termination, the end signals,
// message boxes and the exception display.
#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/WidgetBridge.h"

using namespace vclqt;

namespace {

class VclApplication : public QApplication {
public:
    VclApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override {
        DepthGuard depth;
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            HandleCurrentException(nullptr);
            return true;
        }
    }
};

}  // namespace

// Lives for the whole process, as the screen does: no form outlives it, and
// nothing of Qt is torn down behind the program's back at exit.
TApplication* Application = new TApplication(nullptr);

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

TApplication::~TApplication() {
    DestroyComponents();
    if (QCoreApplication::instance() && Depth() == 0)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TApplication::Initialize(int& argc, char** argv) {
    if (!QCoreApplication::instance()) {
        auto* app = new VclApplication(argc, argv);
        ownsQt_ = true;
        WatchFrameExtents(app);
    }
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
    AttachMessageQueue();
    WatchEndSignals();
    if (title_.empty()) {
        String exe = ExeName();
        size_t slash = exe.find_last_of('/');
        title_ = slash == String::npos ? exe : exe.substr(slash + 1);
    }
}

bool TApplication::Initialized() const { return QCoreApplication::instance() != nullptr; }

String TApplication::ExeName() const {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return String();
    return String(buf, static_cast<size_t>(n));
}

void TApplication::Run() {
    if (!QCoreApplication::instance()) throw Exception("The application is not initialized");
    if (!terminated_) {
        if (mainForm_ && !mainForm_->Visible()) mainForm_->Show();
        inRunLoop_ = true;
        while (!terminated_) QCoreApplication::exec();
        inRunLoop_ = false;
    }
    // As at the end of the program: the forms go with the application.
    DestroyComponents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TApplication::ProcessMessages() {
    if (!QCoreApplication::instance()) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Qt may hold back events posted while the event that called us is being
    // delivered; the messages of other threads are served here all the same.
    ServeQueuedMessages();
}

void TApplication::Terminate() {
    terminated_ = true;
    if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

namespace {

// An end signal has come: set by the handler itself, so that work that
// handles no messages meanwhile can look at it between its steps.
std::atomic<bool> gEndSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The end signals' self-pipe: the handler writes one byte, the loop reads it.
int gEndSignalPipe[2] = {-1, -1};
bool gEndSignalsInstalled = false;
bool gEndSignalsWatched = false;

void OnEndSignal(int) {
    const int saved = errno;
    gEndSignalled.store(true);
    if (gEndSignalPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(gEndSignalPipe[1], &byte, 1);
    }
    errno = saved;
}

}  // namespace

void TApplication::CloseOnEndSignals() {
    if (!gEndSignalsInstalled) {
        gEndSignalsInstalled = true;
        // Without the pipe (no descriptor left) the loop looks at the flag
        // on a timer instead.
        if (pipe2(gEndSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) gEndSignalPipe[0] = -1;
        struct sigaction action {};
        action.sa_handler = OnEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    }
    WatchEndSignals();
}

void TApplication::WatchEndSignals() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !gEndSignalsInstalled || gEndSignalsWatched) return;
    gEndSignalsWatched = true;
    const auto serve = [this] {
        if (!gEndSignalled.load() || endSignalled_) return;
        endSignalled_ = true;
        ServeEndSignal();
    };
    if (gEndSignalPipe[0] >= 0) {
        auto* notifier = new QSocketNotifier(gEndSignalPipe[0], QSocketNotifier::Read, app);
        QObject::connect(notifier, &QSocketNotifier::activated, app, [serve] {
            char bytes[64];
            while (read(gEndSignalPipe[0], bytes, sizeof bytes) > 0) {
            }
            serve();
        });
    } else {
        auto* timer = new QTimer(app);
        QObject::connect(timer, &QTimer::timeout, app, serve);
        timer->start(100);
    }
    // A signal that came before the application object existed.
    if (gEndSignalled.load()) QTimer::singleShot(0, app, serve);
}

bool TApplication::EndSignalled() const { return gEndSignalled.load(); }

void TApplication::ServeEndSignal() {
    if (terminated_) return;
    // What is up is cancelled as its close button (or Esc) would: boxes,
    // modal forms and popup menus, each of which runs a loop of its own; the
    // code that showed it goes on, and the close comes when it has
    // returned. From now on boxes, modal forms and menus are not shown
    // (EndSignalled).
    for (int i = 0; i < 64; ++i) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup) break;
        popup->close();
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else if (modal)
        modal->close();
    // The close runs only straight from Run's loop: not inside a handler that
    // waits for messages, nor inside a nested loop, nor before Run.
    const bool atLoopLevel = !modal && !QApplication::activePopupWidget() && inRunLoop_ &&
                             QThread::currentThread()->loopLevel() == 1 && Depth() == 1;
    if (!atLoopLevel) {
        QTimer::singleShot(20, QCoreApplication::instance(), [this] { ServeEndSignal(); });
        return;
    }
    endSignalled_ = false;
    if (mainForm_)
        mainForm_->Close();
    else
        Terminate();
}

void TApplication::FormDestroyed(TForm* form) {
    if (mainForm_ == form) mainForm_ = nullptr;
}

void TApplication::Notification(TComponent* component, TOperation operation) {
    if (operation == opRemove && component == mainForm_) mainForm_ = nullptr;
}

int TApplication::MessageBox(const String& text, const String& caption, UINT flags) {
    MessageBoxRecord box;
    box.owner = mainForm_ ? mainForm_->Handle() : 0;
    box.text = text;
    box.caption = caption;
    box.flags = flags;
    return ShowMessageBox(box);
}

void TApplication::ShowException(const std::exception& e) {
    MessageBoxRecord box;
    box.text = e.what();
    box.caption = title_;
    box.flags = MB_OK | MB_ICONERROR;
    ShowMessageBox(box);
}

void TApplication::HandleException(TObject* Sender) {
    std::exception_ptr p = std::current_exception();
    if (!p) return;
    try {
        try {
            std::rethrow_exception(p);
        } catch (const std::exception& e) {
            if (OnException) {
                auto handler = OnException;
                handler(Sender, e);
            } else {
                ShowException(e);
            }
        } catch (...) {
            ShowException(Exception("Unknown exception"));
        }
    } catch (...) {
        // A failing display must not take the loop down.
    }
}

int TApplication::EventDepth() const { return Depth(); }
