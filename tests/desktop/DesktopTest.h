// The fixture of the desktop suite: a session of the test's own and the
// checks that read what the programs show.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/Desktop.h"
#include "tests/desktop/Movies.h"

namespace desktop {

class DesktopTest : public ::testing::Test {
protected:
    explicit DesktopTest(SessionOptions options = {}) : s(options) {}
    void SetUp() override;
    void TearDown() override;

    // Starts the program; it is stopped at the end of the test if still running.
    Process& Run(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& extra = {},
                 std::optional<uint64_t> fileSizeLimit = std::nullopt);
    Process& Run(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& extra, const StartOptions& options);
    // Waits for the player's window: its title is the play time and the
    // movie title ("m:s/m:s desktop").
    unsigned long WaitPlayer(const std::string& title = "desktop");
    // The outer frame: the client area with the window manager's extents.
    Rect Outer(unsigned long window) const;
    // Waits until the screen shows the picture all in `rgb` where `place`
    // puts it in the window's client area (as it stands at each look), and
    // the rest of the client area all in `background`.
    ::testing::AssertionResult ShowsPicture(unsigned long window,
                                            const std::function<Rect(const Rect&)>& place,
                                            uint32_t rgb, uint32_t background);
    // Waits until the window's title has not changed for `quiet`.
    ::testing::AssertionResult TitleStandsStill(unsigned long window, Seconds quiet = Seconds(2.5));
    // Waits until the title differs from `from`.
    ::testing::AssertionResult TitleLeaves(unsigned long window, const std::string& from);
    ::testing::AssertionResult TitleStartsWith(unsigned long window, const std::string& prefix);
    // The text of a message box: focuses it, copies it (Ctrl+C) and reads
    // the clipboard; the box's own line of text, or what went wrong.
    std::string BoxText(unsigned long box);
    // What the box with the keyboard focus shows, read as a user reads it:
    // its selected text (with `all`, all of it, selected first with Ctrl+A)
    // copied with Ctrl+C and taken from the clipboard, again until it
    // satisfies `ok`. The last text read; nullopt when nothing was copied.
    std::optional<std::string> FocusedText(bool all,
                                           const std::function<bool(const std::string&)>& ok);
    // Waits for a message box titled `caption`, checks its text and
    // dismisses it with Enter.
    ::testing::AssertionResult AnswerBox(const std::string& caption, const std::string& text);
    // The window's frame, as the window manager drew it, stands in the
    // middle of the screen (to the pixel: the halves may differ by one).
    ::testing::AssertionResult CentredOnTheScreen(unsigned long window);
    // Opens the context menu on the picture and clicks its first item
    // ("全屏幕").
    ::testing::AssertionResult ClickFullScreenItem(unsigned long window);
    // The players' private temporary folder in the session, and the run
    // folders ("run-*") in it.
    std::filesystem::path PrivateFolder() const;
    std::vector<std::filesystem::path> RunFolders() const;
    // A failure report: what the programs logged, the windows, a
    // screenshot, and with `stacks` the thread stacks of the programs still
    // running.
    std::string Evidence(const std::string& name, bool stacks = false);

    Session s;
    std::vector<Process*> programs;
    Seconds deadline{20};
};

// Where a picture of w x h lies in a client area: centred, or filling it.
Rect Centred(const Rect& client, int w, int h);
inline Rect Filling(const Rect& client) { return client; }

// The title ends with " title" and begins with a play time "m:s/m:s".
bool IsPlayTitle(const std::string& t, const std::string& title);

}  // namespace desktop
