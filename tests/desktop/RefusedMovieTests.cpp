// A refused movie run as the program: the player says why in a message box,
// shows no window of its own, and ends with status 0 once the box is
// answered; on the sanitizer build it ends without a leak report. Run with
// the session's bus and with none at all, where Qt's accessibility bridge
// looks for one when the box gets its text, and libdbus's search fails.
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "tests/desktop/DesktopTest.h"
#include "tests/support/CaseNames.h"

namespace desktop {
namespace {

enum class Damage { NoMovie, SectionCountZero, SectionEndPastTable };

struct Case {
    const char* name;
    Damage damage;
    bool bus;
    const char* text;
};

moviewriter::Movie TwoSections() {
    moviewriter::Movie m;
    m.multi = true;
    m.sections = {SolidSection(32, 24, 2, 100, {{0, 0x336699}}),
                  SolidSection(32, 24, 2, 100, {{0, 0x993366}})};
    return m;
}

void PutAt(moviewriter::Bytes& b, int64_t at, int32_t v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

std::string WriteRefused(const Session& s, Damage damage) {
    const std::string path = ProgramPath(s, "reelplay");
    if (damage == Damage::NoMovie) {
        moviewriter::WriteExecutable(path, moviewriter::ReadFile(REELPLAY_BINARY));
        return path;
    }
    moviewriter::BuiltMovie built =
        moviewriter::AppendMovieToProgram(REELPLAY_BINARY, path, TwoSections());
    moviewriter::Bytes& b = built.bytes;
    const auto trailer = static_cast<int64_t>(b.size() - sizeof(MultiSectionTrailer));
    if (damage == Damage::SectionCountZero) {
        PutAt(b, trailer + offsetof(MultiSectionTrailer, sectionCount), 0);
    } else {
        // The second section ends inside the trailer.
        PutAt(b, built.tablePos + sizeof(SectionRecord) + offsetof(SectionRecord, end),
              static_cast<int32_t>(trailer + 4));
    }
    moviewriter::WriteExecutable(path, b);
    return path;
}

// How the program stands, for a failure report.
std::string State(Session& s, Process& p) {
    if (!s.Ended(p)) return "\nthe program is still running";
    if (WIFEXITED(p.status))
        return "\nthe program exited with " + std::to_string(WEXITSTATUS(p.status));
    return "\nthe program ended by signal " + std::to_string(WTERMSIG(p.status));
}

bool DBusLaunchInstalled() {
    // libdbus tries its own folder's copy first, then the PATH.
    if (access("/usr/bin/dbus-launch", X_OK) == 0) return true;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string d;
    while (std::getline(dirs, d, ':'))
        if (!d.empty() && access((d + "/dbus-launch").c_str(), X_OK) == 0) return true;
    return false;
}

class RefusedMovie : public DesktopTest, public ::testing::WithParamInterface<Case> {
protected:
    RefusedMovie() : DesktopTest(SessionOptions{.sound = false}) {}
};

TEST_P(RefusedMovie, ShowsWhyInABoxAndEndsWithStatusZero) {
    const Case& c = GetParam();
    std::map<std::string, std::string> extra;
    if (!c.bus) {
        // Without an address libdbus asks dbus-launch to start a bus, which
        // would outlive the test.
        if (DBusLaunchInstalled()) GTEST_SKIP() << "dbus-launch would start a session bus";
        extra["DBUS_SESSION_BUS_ADDRESS"] = "";
    }
    Process& player = Run({WriteRefused(s, c.damage)}, extra);

    const unsigned long box = s.WaitWindowTitled("Play", deadline);
    ASSERT_NE(box, 0u) << "no message box came" << State(s, player) << Evidence("refused", true);
    EXPECT_EQ(s.ClientWindows(), std::vector<unsigned long>{box}) << Evidence("refused");
    ASSERT_TRUE(AnswerBox("Play", c.text));

    // No window shows after the box either, up to the program's end.
    std::set<unsigned long> shown;
    const bool ended = WaitUntil(
        [&] {
            for (unsigned long w : s.ClientWindows())
                if (w != box && s.Mapped(w)) shown.insert(w);
            return s.Ended(player);
        },
        deadline);
    ASSERT_TRUE(ended) << "the program did not end" << Evidence("refused", true);
    EXPECT_TRUE(shown.empty()) << "a window showed after the box" << Evidence("refused");
    ASSERT_TRUE(WIFEXITED(player.status))
        << "ended by signal " << WTERMSIG(player.status) << Evidence("refused");
    EXPECT_EQ(WEXITSTATUS(player.status), 0) << s.Log(player);
    EXPECT_EQ(s.Log(player).find("LeakSanitizer"), std::string::npos) << s.Log(player);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, RefusedMovie,
    ::testing::Values(
        Case{"NoMovie", Damage::NoMovie, true, "没有找到影片"},
        Case{"NoMovieWithoutABus", Damage::NoMovie, false, "没有找到影片"},
        Case{"SectionCountZero", Damage::SectionCountZero, true, "影片已损坏"},
        Case{"SectionCountZeroWithoutABus", Damage::SectionCountZero, false, "影片已损坏"},
        Case{"SectionEndPastTable", Damage::SectionEndPastTable, true, "影片已损坏"},
        Case{"SectionEndPastTableWithoutABus", Damage::SectionEndPastTable, false, "影片已损坏"}),
    testsupport::CaseName{});

}  // namespace
}  // namespace desktop
