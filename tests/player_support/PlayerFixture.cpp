/*
 * Builds small synthetic movies and drives the player's forms for the window test suites. The free
 * functions assemble sections and movies. PlayerTest writes them to a temporary file that
 * ExeNameForTesting points at, creates PlayForm and ControlForm, and feeds them messages. SetUp
 * must run before any helper, since it initializes Application and installs the recording
 * answerer. EndRun resets the player globals so one test can start again, and TearDown also
 * deletes the movie file.
 */
#include "tests/player_support/PlayerFixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/MMSystem.h"
#include "player/PasswordPrompt.h"
#include "tests/support/Isolation.h"
#include "tests/writer/Payload.h"
#include "vcl/Forms.h"

namespace playertest {

using moviewriter::Bytes;

Bytes SolidPicture(int w, int h, uint32_t rgb) {
    // The size_t cast comes before the multiply, so a large w times h is not computed in int.
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, rgb);
    return payload::Codec1Block(payload::Bitmap565(w, h, px));
}

moviewriter::Section PlainSection(int frames, int w, int h, int keyEvery, const std::string& name) {
    moviewriter::Section s;
    s.name = name;
    s.settings = moviewriter::DefaultSettings();
    s.header = moviewriter::DefaultHeader(w, h, 100);
    const Bytes icon = moviewriter::MakeIconArgb(4, 4, 0xFF00FF00u);
    for (int n = 0; n < frames; ++n) {
        moviewriter::Frame f;
        // With keyEvery 2, frames 0, 2, 4 are key frames; keyEvery must not be zero because of the
        // modulo.
        f.key = n % keyEvery == 0;
        // The cursor moves one pixel diagonally per frame, and only key frames carry the icon.
        f.cursor = moviewriter::CursorShot{n, n, f.key ? icon : Bytes{}};
        // Key frames cover the whole picture in a colour that changes per frame (n = 1 gives
        // 0x204060); other frames carry one small red 4 x 4 picture.
        if (f.key)
            f.blocks.push_back({0, 0, w, h, SolidPicture(w, h, 0x102030u * (n + 1))});
        else
            f.blocks.push_back({1, 1, 5, 5, SolidPicture(4, 4, 0xFF0000u)});
        s.frames.push_back(f);
    }
    return s;
}

moviewriter::Movie PlainMovie(int sections, int frames, bool multi) {
    moviewriter::Movie m;
    // More than one section always forces the multi layout.
    m.multi = multi || sections > 1;
    for (int i = 0; i < sections; ++i)
        m.sections.push_back(PlainSection(frames, 32, 24, 2, "part" + std::to_string(i + 1)));
    return m;
}

namespace {
// These are kept at namespace scope because Qt needs argc and argv to stay valid while the
// application exists.
int qtArgc = 1;
char qtArg0[] = "player_tests";
char* qtArgv[] = {qtArg0, nullptr};
}  // namespace

void PlayerTest::SetUp() {
    // Sound goes to SDL's silent driver; the temporary sound files and the
    // start event of this process are its own, since suites run side by side.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    testsupport::IsolateProcess();
    // The application is initialized once per process, and later tests reuse it.
    if (!Application->Initialized()) Application->Initialize(qtArgc, qtArgv);
    SetScreenSizeForTesting(1024, 768);
    mmtest::Reset();
    boxes.clear();
    SetMessageBoxAnswerer([this](const MessageBoxRecord& box) {
        boxes.push_back(box);
        if (onBox) onBox(box);
        return answer ? answer(box) : IDOK;
    });
    // Clears any arguments a previous run left in the player's command line.
    std::memset(CommandLine, 0, sizeof CommandLine);
}

void PlayerTest::EndRun() {
    ClosePlayer();
    Pump();
    if (ControlForm) {
        TControlForm* c = ControlForm;
        // The global is cleared before Free, so it never points at a form being freed.
        ControlForm = nullptr;
        c->Free();
    }
    // Handles messages posted while the control window was freed.
    Pump();
    ExeNameForTesting.clear();
    std::memset(CommandLine, 0, sizeof CommandLine);
    FrameTimer = 0;
    CursorTimer = 0;
    ProgressHook = nullptr;
    FirstRestore = 1;
    MmForm = nullptr;
    JdForm = nullptr;
}

void PlayerTest::TearDown() {
    EndRun();
    SetMessageBoxAnswerer({});
    SetScreenSizeForTesting(0, 0);
    mmtest::Reset();
    if (!moviePath.empty()) std::remove(moviePath.c_str());
    moviePath.clear();
}

std::string PlayerTest::WriteFileBytes(const Bytes& bytes) {
    // Only one movie file is kept per test, so the previous one is deleted first.
    if (!moviePath.empty()) std::remove(moviePath.c_str());
    std::string tmpl = testsupport::ScratchPath("movie_XXXXXX");
    // mkstemp needs a writable, NUL-terminated buffer whose XXXXXX it replaces.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // Only the unique name is needed; WriteFile then fills the file by path.
    close(fd);
    moviePath = name.data();
    moviewriter::WriteFile(moviePath, bytes);
    ExeNameForTesting = moviePath;
    return moviePath;
}

std::string PlayerTest::WriteMovie(const moviewriter::Movie& movie) {
    moviewriter::Movie m = movie;
    if (m.prefix.empty()) {
        // Stands for the player program in front of the movie.
        m.prefix = {0x7F, 'E', 'L', 'F'};
        m.prefix.resize(64, 0x90);
    }
    // Kept so tests can inspect the built movie.
    built = moviewriter::Build(m);
    return WriteFileBytes(built.bytes);
}

bool PlayerTest::CreateForms() {
    Application->CreateForm(PlayForm);
    // On a refused start, PlayForm is freed and ControlForm is never created.
    if (PlayForm && PlayForm->FStartRefused) {
        TPlayForm* form = PlayForm;
        PlayForm = nullptr;
        form->Free();
        return false;
    }
    Application->CreateForm(ControlForm);
    return true;
}

bool PlayerTest::StartPlayer(const moviewriter::Movie& movie) {
    WriteMovie(movie);
    return CreateForms();
}

void PlayerTest::ShowMain() {
    ASSERT_NE(PlayForm, nullptr);
    PlayForm->Show();
    Pump();
}

void PlayerTest::Pump(int rounds) {
    for (int i = 0; i < rounds; ++i) Application->ProcessMessages();
}

void PlayerTest::FrameStep() {
    ASSERT_NE(PlayForm, nullptr);
    SendMessageA(PlayForm->Handle(), WM_PLAYFRAME, 0, 0);
}

void PlayerTest::KeyDown(int vk) {
    ASSERT_NE(PlayForm, nullptr);
    SendMessageA(PlayForm->Handle(), WM_KEYDOWN, static_cast<WPARAM>(vk), 0);
}

void PlayerTest::ClosePlayer() {
    if (PlayForm) PlayForm->Close();
    Pump();
}

std::vector<std::string> PlayerTest::BoxTexts() const {
    std::vector<std::string> out;
    for (const MessageBoxRecord& b : boxes) out.push_back(b.text);
    return out;
}

}  // namespace playertest
