// The playback password prompt and the tool, typed into and clicked as a
// user does; their message boxes are read from the box's clipboard copy.
#include <fstream>
#include <sstream>

#include "tests/desktop/DesktopTest.h"

namespace desktop {
namespace {

constexpr char kPassword[] = "secret7";
// The prompt's password box (Edit1) in its client area.
constexpr int kEditX = 64 + 60, kEditY = 48 + 10;
// The tool's "确定" button: the dock panel at (0, 0), its toolbar at (3, 1),
// the first button after the grip (9) and the margin (2), 34 x 41.
constexpr int kOkX = 3 + 9 + 2 + 17, kOkY = 1 + 2 + 20;

class DesktopPrompt : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure()) return;
        moviewriter::Movie m = OneSection(SolidSection(64, 48, 600, 100, {{0, 0xFF0000}}));
        m.keyMode = 2;
        m.password = kPassword;
        player = &Run({WritePlayer(s, "reelplay", m)});
        prompt = s.WaitWindowTitled("密码", deadline);
        ASSERT_NE(prompt, 0u) << "no password prompt" << Evidence("prompt");
    }

    // Types into the prompt's box and presses Enter.
    void Enter(const std::string& text) {
        ASSERT_TRUE(s.Activate(prompt)) << Evidence("prompt");
        const Rect c = s.ClientRect(prompt);
        s.Click(c.x + kEditX, c.y + kEditY);
        for (int i = 0; i < 24; ++i) s.Key("BackSpace");
        s.Type(text);
        s.Key("Return");
    }

    Process* player = nullptr;
    unsigned long prompt = 0;
};

TEST_F(DesktopPrompt, ThreeWrongPasswordsEndTheProgram) {
    ASSERT_NO_FATAL_FAILURE(Enter("wrong1"));
    ASSERT_TRUE(AnswerBox("Play", "密码不对,请重新输入"));
    ASSERT_NO_FATAL_FAILURE(Enter("wrong2"));
    ASSERT_TRUE(AnswerBox("Play", "密码不对,请重新输入"));
    ASSERT_TRUE(s.Mapped(prompt)) << "the prompt stays for the third try";
    ASSERT_NO_FATAL_FAILURE(Enter("wrong3"));
    ASSERT_TRUE(AnswerBox("Play", "密码不对"));
    ASSERT_TRUE(s.WaitEnd(*player, deadline)) << Evidence("refused");
    ASSERT_TRUE(WIFEXITED(player->status)) << "ended by signal " << WTERMSIG(player->status);
    EXPECT_EQ(WEXITSTATUS(player->status), 0);
}

TEST_F(DesktopPrompt, TheRightPasswordOpensTheMovie) {
    ASSERT_NO_FATAL_FAILURE(Enter(kPassword));
    const unsigned long w = WaitPlayer();
    ASSERT_NE(w, 0u) << Evidence("accepted");
    EXPECT_FALSE(s.Mapped(prompt));
    EXPECT_TRUE(TitleLeaves(w, s.Title(w))) << "the movie plays";
}

class DesktopTool : public DesktopTest {};

TEST_F(DesktopTool, OkClickedWritesTheSettingsReportsSuccessAndEnds) {
    Process& tool = Run({TOOL_BINARY});
    const unsigned long w = s.WaitWindowTitled("电子病历补丁", deadline);
    ASSERT_NE(w, 0u) << Evidence("tool");
    const std::string ini = s.Home() + "/.config/regional-settings.ini";
    ASSERT_FALSE(std::ifstream(ini).good()) << "nothing is written before the click";

    const Rect c = s.ClientRect(w);
    s.Click(c.x + kOkX, c.y + kOkY);
    const unsigned long box = s.WaitWindowTitled("提示", deadline);
    ASSERT_NE(box, 0u) << Evidence("tool");
    // The settings are written before the box reports them.
    std::stringstream text;
    text << std::ifstream(ini).rdbuf();
    for (const char* line : {"sShortDate=yyyy-MM-dd", "sTimeFormat=HH:mm:ss", "s1159=", "s2359="})
        EXPECT_NE(text.str().find(line), std::string::npos) << line << " in\n" << text.str();
    EXPECT_NE(text.str().find("sLongDate=yyyy'年'M'月 'd'日'"), std::string::npos) << text.str();

    ASSERT_TRUE(AnswerBox("提示", "补丁应用成功！"));
    ASSERT_TRUE(s.WaitEnd(tool, deadline)) << Evidence("tool");
    ASSERT_TRUE(WIFEXITED(tool.status)) << "ended by signal " << WTERMSIG(tool.status);
    EXPECT_EQ(WEXITSTATUS(tool.status), 0);
}

}  // namespace
}  // namespace desktop
