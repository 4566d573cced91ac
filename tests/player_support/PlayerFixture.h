// Fixture of the player's window suites. Each test gets: a QApplication, a
// fixed 1024 x 768 screen, a recording message-box answerer, and helpers that
// write a movie to a temporary "program file", point the player at it and
// create PlayForm and ControlForm as WinMain does. TearDown closes what is
// left and resets the player's globals.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "player/PlayForm.h"
#include "player/ControlWindow.h"
#include "tests/writer/MovieWriter.h"
#include "vcl/Dialogs.h"

namespace playertest {

// A decodable packed (codec 1) picture of w x h pixels in one colour.
moviewriter::Bytes SolidPicture(int w, int h, uint32_t rgb);

// A playable section: cursor recorded (4 x 4 icon on key frames), codec 1,
// a key frame every keyEvery frames, small changed blocks in between.
moviewriter::Section PlainSection(int frames = 3, int w = 32, int h = 24, int keyEvery = 2,
                                  const std::string& name = "plain");

// A movie of the given sections (multi layout when more than one, or when
// multi is true).
moviewriter::Movie PlainMovie(int sections = 1, int frames = 3, bool multi = false);

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes prefix bytes + the movie to a fresh temporary file and points
    // ExeNameForTesting at it. Returns the path.
    std::string WriteMovie(const moviewriter::Movie& movie);
    // The same with raw bytes as the whole file.
    std::string WriteFileBytes(const moviewriter::Bytes& bytes);

    // Application->CreateForm(PlayForm); when the start was not refused,
    // Application->CreateForm(ControlForm). Returns false on a refused start
    // (PlayForm is then freed, as WinMain does).
    bool CreateForms();
    // WriteMovie + CreateForms.
    bool StartPlayer(const moviewriter::Movie& movie);
    // Shows the main window (runs FormShow) and handles what it posted.
    void ShowMain();
    // Handles pending messages (rounds times).
    void Pump(int rounds = 3);
    // Runs one frame step through the window's message map.
    void FrameStep();
    // Sends a key-down with a Windows key code to the main window.
    void KeyDown(int vk);
    // Closes the main window (FormClose) unless it is already gone.
    void ClosePlayer();
    // Closes the player, frees the control window and resets the player's
    // globals, ready for the next start in the same test.
    void EndRun();

    // Texts of every box shown so far.
    std::vector<std::string> BoxTexts() const;

    // Every box, recorded; the answer given is answer(box) (IDOK by default).
    std::vector<MessageBoxRecord> boxes;
    std::function<int(const MessageBoxRecord&)> answer;
    // Runs inside the answerer before it returns (for a box shown in a
    // nested loop, e.g. the password prompt's messages).
    std::function<void(const MessageBoxRecord&)> onBox;

    std::string moviePath;
    moviewriter::BuiltMovie built;
};

}  // namespace playertest
