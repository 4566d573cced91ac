/*
 * Shows message boxes for the layer. ShowMessageBox first moves the call to the user-interface
 * thread and waits there for the answer. Once the application has signalled its end, it returns
 * the cancel answer without showing anything. Otherwise it calls the answerer installed by
 * SetMessageBoxAnswerer, if any, and a real QMessageBox if not. ShowMessage and MessageBoxA only
 * fill a MessageBoxRecord and pass it on.
 */
#include "vcl/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <mutex>

#include "vcl/Forms.h"
#include "vcl/WidgetBridge.h"

namespace {

// A function-local static, so the lock exists on first use whatever the order of static
// initialisation.
std::mutex& AnswererLock() {
    static std::mutex m;
    return m;
}

MessageBoxAnswerer& Answerer() {
    static MessageBoxAnswerer a;
    return a;
}

// The answer of a box closed by Esc or its frame: No or Cancel, the first of
// them that it has, else its first button.
int CancelAnswer(UINT flags) {
    // The low four flag bits pick the button set. For example, MB_YESNOCANCEL has both No and
    // Cancel, and No comes first, so it answers IDNO.
    switch (flags & 0x0F) {
    case MB_OKCANCEL:
    case MB_RETRYCANCEL: return IDCANCEL;
    case MB_YESNO:
    case MB_YESNOCANCEL: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDOK;
    }
}

int RealBox(const MessageBoxRecord& box) {
    // With no QApplication no widget can be built, so the box counts as cancelled.
    if (!QApplication::instance()) return IDCANCEL;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (box.flags & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
    }
    QWidget* owner = box.owner ? vclqt::FindWindowWidget(box.owner) : nullptr;
    QMessageBox mb(icon, vclqt::Q(box.caption), vclqt::Q(box.text), QMessageBox::NoButton, owner);
    struct Choice {
        QMessageBox::StandardButton button;
        int id;
    };
    std::vector<Choice> choices;
    switch (box.flags & 0x0F) {
    case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
        choices = {{QMessageBox::Abort, IDABORT},
                   {QMessageBox::Retry, IDRETRY},
                   {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        choices = {
            {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL:
        choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    default: choices = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons buttons;
    // The buttons are OR-ed into one StandardButtons set. Their order on screen is left to Qt.
    for (auto& c : choices) buttons |= c.button;
    mb.setStandardButtons(buttons);
    mb.setWindowModality(Qt::ApplicationModal);
    // exec returns the StandardButton that was clicked. A result that matches none of the choices
    // falls through to CancelAnswer.
    int r = mb.exec();
    for (auto& c : choices) {
        if (r == c.button) return c.id;
    }
    return CancelAnswer(box.flags);
}

}  // namespace

void SetMessageBoxAnswerer(MessageBoxAnswerer answerer) {
    std::lock_guard<std::mutex> lock(AnswererLock());
    Answerer() = std::move(answerer);
}

int ShowMessageBox(const MessageBoxRecord& box) {
    // Boxes belong to the user-interface thread; another thread waits there.
    QCoreApplication* app = QCoreApplication::instance();
    // The calling thread blocks until the lambda has run, so capturing result and box by reference
    // holds. The check keeps a blocking call from being queued to the thread that would have to
    // run it.
    if (app && QThread::currentThread() != app->thread()) {
        int result = IDCANCEL;
        QMetaObject::invokeMethod(
            app, [&] { result = ShowMessageBox(box); }, Qt::BlockingQueuedConnection);
        return result;
    }
    // After an end signal no box is shown: it is cancelled as the one that
    // was up then, and the program goes on to its close.
    if (Application && Application->EndSignalled()) return CancelAnswer(box.flags);
    // The answerer is copied under the lock and then called unlocked. This lets an answerer call
    // SetMessageBoxAnswerer without locking the non-recursive mutex twice.
    MessageBoxAnswerer answerer;
    {
        std::lock_guard<std::mutex> lock(AnswererLock());
        answerer = Answerer();
    }
    if (answerer) return answerer(box);
    return RealBox(box);
}

void ShowMessage(const String& text) {
    MessageBoxRecord box;
    box.text = text;
    box.caption = Application ? Application->Title() : String();
    box.flags = MB_OK;
    ShowMessageBox(box);
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT flags) {
    MessageBoxRecord box;
    box.owner = owner;
    box.text = text ? text : "";
    // A null text becomes empty, and a null caption becomes "Error".
    box.caption = caption ? caption : "Error";
    box.flags = flags;
    return ShowMessageBox(box);
}
