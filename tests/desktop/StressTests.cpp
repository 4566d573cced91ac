// A two-section movie played to its end again and again under a real X
// server: every run ends by itself, after both sections, with status 0.
// A run that hangs is reported with the player's thread stacks.
#include "tests/desktop/DesktopTest.h"
#include "tests/support/CaseNames.h"

namespace desktop {
namespace {

constexpr int kRunsPerShard = 10;  // five shards: fifty runs

moviewriter::Section Part(const char* title, uint32_t rgb) {
    moviewriter::Section sec = SolidSection(64, 48, 10, 60, {{0, rgb}});
    sec.name = title;
    moviewriter::SetTitle(sec.settings, title);
    sec.settings.loop = 0;
    sec.settings.exitAtEnd = 1;
    return sec;
}

class DesktopStress : public ::testing::TestWithParam<int> {};

TEST_P(DesktopStress, TwoSectionMoviePlaysToItsEnd) {
    Session s(SessionOptions{.sound = false});
    ASSERT_EQ(s.Error(), "");
    moviewriter::Movie m;
    m.multi = true;
    m.sections = {Part("first", 0xFF0000), Part("second", 0x0000FF)};
    const std::string player = WritePlayer(s, "reelplay", m);
    for (int run = 0; run < kRunsPerShard; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Process& p = s.Start({player});
        bool second = false;
        const bool ended = WaitUntil(
            [&] {
                second = second || s.FindWindow([](const std::string& t) {
                    return IsPlayTitle(t, "second");
                }) != 0;
                return s.Ended(p);
            },
            Seconds(60));
        if (!ended) {
            const std::string stacks = s.Stacks(p);
            FAIL() << "the player hangs at its end; its threads:\n"
                   << stacks << "\nlog:\n"
                   << s.Log(p);
        }
        EXPECT_TRUE(second) << "the second section was never shown";
        ASSERT_TRUE(WIFEXITED(p.status)) << "ended by signal " << WTERMSIG(p.status) << "\n"
                                         << s.Log(p);
        ASSERT_EQ(WEXITSTATUS(p.status), 0) << s.Log(p);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, DesktopStress, ::testing::Range(0, 5),
                         testsupport::NumberedName{"Shard"});

}  // namespace
}  // namespace desktop
