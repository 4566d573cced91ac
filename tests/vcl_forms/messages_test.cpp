/*
 * Tests of the message layer: forms get small numeric HWND handles, and SendMessageA, PostMessageA
 * and Perform deliver TMessage records to an overridden Dispatch on the UI thread. TMsgForm
 * records what it handles and what it passes on, and answers WM_PLAYFRAME with twice its WParam,
 * so each result shows that the handler ran. Several tests send from another thread while the UI
 * thread is in ProcessMessages, a modal box or a modal loop. They check that the send is served
 * there, in order, and never after its window is gone. The remaining tests cover boxes caught by
 * the BoxRecorder seam and exceptions from handlers being shown while the loop goes on.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "Fixture.h"
#include "vcl/QtAccess.h"
#include "vcl/StdCtrls.h"
#include "vcl/WidgetBridge.h"

namespace {

// A number in the WM_USER range that the test forms handle themselves instead of passing it to
// TForm.
constexpr UINT WM_PLAYFRAME = WM_USER + 16;

class TMsgForm : public TForm {
public:
    std::vector<TMessage> handled;
    std::vector<TMessage> passedOn;
    // Counts handled WM_PLAYFRAME messages.
    std::atomic<int> frames{0};
    // Stays true only while every WM_PLAYFRAME is handled on the QApplication's thread; a single
    // call from elsewhere makes it false for good.
    bool onUiThread = true;
    explicit TMsgForm(TComponent* o) : TForm(o) {}
    void Dispatch(TMessage& m) override {
        if (m.Msg == WM_PLAYFRAME) {
            onUiThread =
                onUiThread && QThread::currentThread() == QApplication::instance()->thread();
            handled.push_back(m);
            // The result goes back to SendMessageA or Perform, so WParam 21 returns 42.
            m.Result = static_cast<LRESULT>(m.WParam * 2);
            ++frames;
            return;
        }
        passedOn.push_back(m);
        TForm::Dispatch(m);
    }
};

}  // namespace

TEST_F(VclTest, DispatchOverrideHandlesItsMessagesAndPassesTheRestOn) {
    std::unique_ptr<TMsgForm> f(NewForm<TMsgForm>(Application));
    f->Show();
    EXPECT_EQ(SendMessageA(f->Handle(), WM_PLAYFRAME, 21, 7), 42);
    ASSERT_EQ(f->handled.size(), 1u);
    EXPECT_EQ(f->handled[0].LParam, 7);

    EXPECT_TRUE(PostMessageA(f->Handle(), WM_PLAYFRAME, 1, 2));
    EXPECT_EQ(f->handled.size(), 1u);  // queued, not yet handled
    Application->ProcessMessages();
    ASSERT_EQ(f->handled.size(), 2u);
    EXPECT_EQ(f->handled[1].WParam, 1u);

    // WM_CLOSE is passed on; the inherited handling closes the form.
    int closes = 0;
    f->OnClose = [&](TObject*, TCloseAction&) { ++closes; };
    PostMessageA(f->Handle(), WM_CLOSE, 0, 0);
    PostMessageA(f->Handle(), WM_USER + 99, 5, 6);
    Application->ProcessMessages();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(f->Visible());
    // Only WM_CLOSE and then WM_USER + 99 were passed on, in the order they were posted.
    ASSERT_EQ(f->passedOn.size(), 2u);
    EXPECT_EQ(f->passedOn[1].Msg, WM_USER + 99);
    // Perform calls Dispatch directly: WParam 4 returns 8.
    EXPECT_EQ(f->Perform(WM_PLAYFRAME, 4, 0), 8);
}

TEST_F(VclTest, HandlesAreSmallRegistryNumbersAndGoneWindowsRefuseMessages) {
    auto* f = NewForm<TMsgForm>(Application);
    HWND h = f->Handle();
    EXPECT_TRUE(IsWindow(h));
    EXPECT_GT(h, 0u);
    // Handles are small numbers below 0x100000 rather than addresses.
    EXPECT_LT(h, 0x100000u);
    auto list = TopLevelWindows();
    EXPECT_NE(std::find(list.begin(), list.end(), h), list.end());
    auto* edit = new TEdit(f);
    edit->SetParent(f);
    list = TopLevelWindows();
    // A child control has a handle but is not listed among the top-level windows.
    EXPECT_EQ(std::find(list.begin(), list.end(), edit->Handle()), list.end());

    // A message queued before the window goes is never delivered.
    EXPECT_TRUE(PostMessageA(h, WM_PLAYFRAME, 1, 0));
    delete f;
    EXPECT_FALSE(IsWindow(h));
    // Once the window is deleted its handle is invalid: posting fails and sending returns 0 at
    // once.
    EXPECT_EQ(PostMessageA(h, WM_PLAYFRAME, 1, 0), FALSE);
    EXPECT_EQ(SendMessageA(h, WM_PLAYFRAME, 1, 0), 0);
    Application->ProcessMessages();  // the queued one is dropped with its window

    // A newer window never gets an old number.
    std::unique_ptr<TMsgForm> g(NewForm<TMsgForm>(Application));
    EXPECT_NE(g->Handle(), h);
    EXPECT_EQ(PostMessageA(h, WM_PLAYFRAME, 1, 0), FALSE);
    Application->ProcessMessages();
    EXPECT_TRUE(g->handled.empty());
}

TEST_F(VclTest, SendFromAnotherThreadIsHandledWhileAModalBoxIsUp) {
    std::unique_ptr<TMsgForm> f(NewForm<TMsgForm>(Application));
    f->Show();
    BoxRecorder rec;
    std::atomic<LRESULT> result{-1};
    std::thread sender;
    // The box stays up (a nested loop) until the other thread's send is done.
    rec.whileUp = [&](const MessageBoxRecord&) {
        sender = std::thread([&] { result = SendMessageA(f->Handle(), WM_PLAYFRAME, 50, 0); });
        while (result == -1) Application->ProcessMessages();
    };
    ShowMessage("timer error");
    sender.join();
    // 50 doubled, handled once and on the UI thread.
    EXPECT_EQ(result, 100);
    EXPECT_EQ(f->frames, 1);
    EXPECT_TRUE(f->onUiThread);
}

TEST_F(VclTest, SendFromAnotherThreadIsHandledInsideARealModalLoop) {
    std::unique_ptr<TMsgForm> f(NewForm<TMsgForm>(Application));
    std::unique_ptr<TForm> dlg(NewForm<TForm>(Application));
    f->Show();
    std::atomic<LRESULT> result{-1};
    std::thread sender;
    // The sender starts from OnShow, so its send is served inside ShowModal's loop, and the
    // WM_CLOSE it posts afterwards ends that loop with mrCancel.
    dlg->OnShow = [&](TObject*) {
        sender = std::thread([&] {
            result = SendMessageA(f->Handle(), WM_PLAYFRAME, 9, 0);
            PostMessageA(dlg->Handle(), WM_CLOSE, 0, 0);
        });
    };
    EXPECT_EQ(dlg->ShowModal(), mrCancel);
    sender.join();
    EXPECT_EQ(result, 18);
    EXPECT_TRUE(f->onUiThread);
}

TEST_F(VclTest, SendToAWindowFreedBeforeItsTurnReleasesTheSender) {
    auto* f = NewForm<TMsgForm>(Application);
    HWND h = f->Handle();
    // Drains what creating the form queued, so the wait below sees only the send.
    Application->ProcessMessages();
    ASSERT_EQ(vclqt::QueuedMessageCount(), 0u);
    std::atomic<LRESULT> result{-1};
    std::thread sender([&] { result = SendMessageA(h, WM_PLAYFRAME, 3, 0); });
    // This thread handles no message until the send is queued; the window is
    // then freed before the send's turn, and the send must not run after it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits without handling any message, for up to 30 seconds, until the send is in the queue.
    while (vclqt::QueuedMessageCount() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool queued = vclqt::QueuedMessageCount() != 0;
    const bool handledBeforeFree = f->frames.load() != 0;
    // The form goes while the send is still queued, so ProcessMessages must drop it and release
    // the sender with result 0.
    delete f;
    Application->ProcessMessages();
    sender.join();
    EXPECT_TRUE(queued) << "the send was never queued";
    EXPECT_FALSE(handledBeforeFree);
    EXPECT_EQ(result, 0);
}

TEST_F(VclTest, ManySendersFromAnotherThreadAllReturn) {
    std::unique_ptr<TMsgForm> f(NewForm<TMsgForm>(Application));
    std::atomic<int> done{0};
    std::atomic<long> sum{0};
    std::thread sender([&] {
        // Each round sends i and posts a 0. That gives 400 frames, and a sum of twice 1 + ... +
        // 200, which is 200 * 201 = 40200.
        for (int i = 1; i <= 200; ++i) {
            sum += SendMessageA(f->Handle(), WM_PLAYFRAME, i, 0);
            PostMessageA(f->Handle(), WM_PLAYFRAME, 0, 0);
        }
        done = 1;
    });
    while (!done) Application->ProcessMessages();
    sender.join();
    // Handles the posts still queued after the last send returned.
    Application->ProcessMessages();
    EXPECT_EQ(sum, 200 * 201);
    EXPECT_EQ(f->frames, 400);
}

// Threads of this process now.
size_t ThreadCount() {
    // Counts the entries of /proc/self/task, one for each thread of the process on Linux.
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task");
         it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

TEST_F(VclTest, TimedSendsFromAnotherThreadGetEveryAnswerInTime) {
    std::unique_ptr<TMsgForm> a(NewForm<TMsgForm>(Application)), b(NewForm<TMsgForm>(Application));
    auto* g = NewForm<TMsgForm>(Application);
    // A handle whose window is already deleted, placed between two live ones.
    const HWND gone = g->Handle();
    delete g;
    std::atomic<int> done{0};
    bool all = false;
    std::vector<LRESULT> answers;
    std::thread sender([&] {
        // Sends to each handle in turn within 5000 ms. The gone window answers 0 but does not make
        // all false.
        all = SendMessagesWithin({a->Handle(), gone, b->Handle()}, WM_PLAYFRAME, 5, 0, 5000,
                                 &answers);
        done = 1;
    });
    while (!done) Application->ProcessMessages();
    sender.join();
    EXPECT_TRUE(all);
    EXPECT_EQ(answers, (std::vector<LRESULT>{10, 0, 10}));
    EXPECT_EQ(a->frames, 1);
    EXPECT_EQ(b->frames, 1);
}

TEST_F(VclTest, TimedSendsLeaveNothingRunningWhenTheWindowsDoNotAnswer) {
    std::unique_ptr<TMsgForm> a(NewForm<TMsgForm>(Application)), b(NewForm<TMsgForm>(Application));
    struct Outcome {
        bool all = true;
        std::vector<LRESULT> answers;
        size_t threadsBefore = 0, threadsAfter = 0;
    };
    // The windows' thread handles nothing until the sender is back.
    Outcome o;
    std::thread sender([&] {
        o.threadsBefore = ThreadCount();
        // The UI thread is blocked in join, so no send is served. With a 20 ms limit, both answer
        // 0 and all is false.
        o.all = SendMessagesWithin({a->Handle(), b->Handle()}, WM_PLAYFRAME, 1, 0, 20, &o.answers);
        o.threadsAfter = ThreadCount();
    });
    sender.join();
    EXPECT_FALSE(o.all);
    EXPECT_EQ(o.answers, (std::vector<LRESULT>{0, 0}));
    // The timed sends leave no extra thread behind once they give up.
    EXPECT_EQ(o.threadsAfter, o.threadsBefore);
    EXPECT_EQ(a->frames, 0);
    // Both windows still get their message, from their own queue.
    Application->ProcessMessages();
    EXPECT_EQ(a->frames, 1);
    EXPECT_EQ(b->frames, 1);
}

TEST_F(VclTest, MessageBoxSeamRecordsEveryBox) {
    BoxRecorder rec;
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    ShowMessage("输入的数据有误");
    // rec.answer is what the recorder returns for the next box.
    rec.answer = IDNO;
    EXPECT_EQ(MessageBoxA(f->Handle(), "Sure?", "Ask", MB_YESNO | MB_ICONWARNING), IDNO);
    rec.answer = IDOK;
    EXPECT_EQ(Application->MessageBox("补丁应用成功！", "提示", MB_ICONINFORMATION), IDOK);
    // ShowException puts up the exception's message as an error box with OK.
    Application->ShowException(Exception("boom"));
    ASSERT_EQ(rec.boxes.size(), 4u);
    EXPECT_EQ(rec.boxes[0].text, "输入的数据有误");
    // ShowMessage uses the application title set in main as its caption and MB_OK as its flags.
    EXPECT_EQ(rec.boxes[0].caption, "FormsTest");
    EXPECT_EQ(rec.boxes[0].flags, MB_OK);
    EXPECT_EQ(rec.boxes[1].owner, f->Handle());
    EXPECT_EQ(rec.boxes[1].caption, "Ask");
    EXPECT_EQ(rec.boxes[1].flags, MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(rec.boxes[2].text, "补丁应用成功！");
    EXPECT_EQ(rec.boxes[2].caption, "提示");
    EXPECT_EQ(rec.boxes[2].flags, MB_ICONINFORMATION);
    EXPECT_EQ(rec.boxes[3].text, "boom");
    EXPECT_EQ(rec.boxes[3].flags, MB_OK | MB_ICONERROR);
}

TEST_F(VclTest, ExceptionFromAHandlerInTheLoopIsShownAndTheLoopGoesOn) {
    BoxRecorder rec;
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    auto* button = new TButton(f.get());
    button->SetParent(f.get());
    int clicks = 0;
    button->OnClick = [&](TObject*) {
        ++clicks;
        throw Exception("handler failed");
    };
    f->Show();
    // The click runs OnClick, whose exception becomes a box while the click returns normally.
    static_cast<QAbstractButton*>(QtWidget(button))->click();  // a real Qt click
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].text, "handler failed");

    struct TThrowing : TForm {
        using TForm::TForm;
        void Dispatch(TMessage& m) override {
            if (m.Msg == WM_USER) throw Exception("dispatch failed");
            TForm::Dispatch(m);
        }
    };
    std::unique_ptr<TThrowing> t(NewForm<TThrowing>(Application));
    PostMessageA(t->Handle(), WM_USER, 0, 0);
    // Two throwing messages give two boxes; the first exception does not stop the second message
    // from being handled.
    PostMessageA(t->Handle(), WM_USER, 0, 0);
    Application->ProcessMessages();
    ASSERT_EQ(rec.boxes.size(), 3u);
    EXPECT_EQ(rec.boxes[2].text, "dispatch failed");
    static_cast<QAbstractButton*>(QtWidget(button))->click();
    // The button still works after the exceptions.
    EXPECT_EQ(clicks, 2);
}

TEST_F(VclTest, BoxFromAnotherThreadIsShownOnTheUiThread) {
    BoxRecorder rec;
    bool onUi = false;
    rec.whileUp = [&](const MessageBoxRecord&) {
        onUi = QThread::currentThread() == QApplication::instance()->thread();
    };
    std::atomic<int> answer{-1};
    // MessageBoxA from a worker thread. The UI thread keeps processing messages until the box
    // returns, and the recorder answers IDOK here.
    std::thread t([&] { answer = MessageBoxA(0, "from a thread", "T", MB_OKCANCEL); });
    while (answer == -1) Application->ProcessMessages();
    t.join();
    EXPECT_EQ(answer, IDOK);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].text, "from a thread");
    EXPECT_TRUE(onUi);
}

// A handler of a posted message waits, handling messages, for another
// thread's send that is made only after the wait began (as the player's close
// waits for the cursor timer): ProcessMessages serves it.
TEST_F(VclTest, SendMadeWhileAPostedMessageWaitsIsServedByProcessMessages) {
    struct TWaiting : TMsgForm {
        using TMsgForm::TMsgForm;
        std::atomic<LRESULT> result{-1};
        std::thread sender;
        bool waited = false;
        void Dispatch(TMessage& m) override {
            // Any message other than WM_USER + 1 goes on to TMsgForm, which handles the
            // WM_PLAYFRAME sent below.
            if (m.Msg != WM_USER + 1) return TMsgForm::Dispatch(m);
            const HWND h = Handle();
            // The send starts only after this handler is running, so only the nested
            // ProcessMessages calls can serve it.
            sender = std::thread([this, h] { result = SendMessageA(h, WM_PLAYFRAME, 8, 0); });
            // The 60-second bound ends the wait if the send is never served, instead of hanging
            // the test.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (result == -1 && std::chrono::steady_clock::now() < deadline)
                Application->ProcessMessages();
            waited = result != -1;
        }
    };
    std::unique_ptr<TWaiting> f(NewForm<TWaiting>(Application));
    f->Show();
    ASSERT_TRUE(PostMessageA(f->Handle(), WM_USER + 1, 0, 0));
    Application->ProcessMessages();
    f->sender.join();
    EXPECT_TRUE(f->waited);
    // 8 doubled.
    EXPECT_EQ(f->result, 16);
    EXPECT_EQ(f->frames, 1);
    EXPECT_TRUE(f->onUiThread);
}

// A thread that never stops posting cannot keep ProcessMessages from
// returning; what one thread posts and sends is handled in its order.
TEST_F(VclTest, ProcessMessagesReturnsWhileAThreadKeepsPostingAndKeepsItsOrder) {
    struct TOrdered : TForm {
        using TForm::TForm;
        std::vector<WPARAM> seen;
        void Dispatch(TMessage& m) override {
            if (m.Msg == WM_PLAYFRAME) {
                seen.push_back(m.WParam);
                return;
            }
            TForm::Dispatch(m);
        }
    };
    std::unique_ptr<TOrdered> f(NewForm<TOrdered>(Application));
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        WPARAM n = 0;
        while (!stop) {
            ++n;
            // Every 16th message is sent and the rest are posted, so sends and posts interleave in
            // one known order.
            if (n % 16 == 0)
                SendMessageA(f->Handle(), WM_PLAYFRAME, n, 0);
            else
                PostMessageA(f->Handle(), WM_PLAYFRAME, n, 0);
        }
    });
    // A call that served everything posted meanwhile would never return.
    while (f->seen.size() < 2000) Application->ProcessMessages();
    // ProcessMessages has returned many times while the poster kept going, so each call serves
    // only part of what is being posted.
    stop = true;
    // The poster may wait in a send: serve it until the thread has ended.
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        poster.join();
        joined = true;
    });
    while (!joined) Application->ProcessMessages();
    joiner.join();
    Application->ProcessMessages();
    // Consecutive values show that no message was lost, repeated or reordered between posts and
    // sends.
    for (size_t i = 1; i < f->seen.size(); ++i) ASSERT_EQ(f->seen[i], f->seen[i - 1] + 1) << i;
}
