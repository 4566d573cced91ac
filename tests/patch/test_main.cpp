/*
 * Implements the PatchTest fixture and the test program's entry point. SetUp gives each test a
 * fresh scratch folder as XDG_CONFIG_HOME and installs hooks that record settings writes and
 * message boxes. TearDown removes the hooks, deletes the folder and restores the environment, and
 * main isolates the process and its session bus before any test runs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "PatchFixture.h"
#include "tests/support/Isolation.h"
#include "vcl/Cp936.h"
#include "vcl/Forms.h"

void PatchTest::SetUp() {
    dir_ = testsupport::NewScratchFolder("settings");
    // The previous value, or its absence, is kept so TearDown can restore exactly that.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadConfig_ = old != nullptr;
    if (old) oldConfig_ = old;
    SetConfigHome(dir_);
    SetLocaleWriteObserver(
        [this](LCTYPE type, const std::string& value) { writes_.emplace_back(type, value); });
    // Every box is answered with IDOK at once, so no test waits on a dialog.
    SetMessageBoxAnswerer([this](const MessageBoxRecord& box) {
        boxes_.push_back(box);
        return IDOK;
    });
}

void PatchTest::TearDown() {
    // Both hooks capture this, so they are cleared before the fixture goes away.
    SetLocaleWriteObserver({});
    SetMessageBoxAnswerer({});
    std::error_code ec;
    // Owner rights are added first so remove_all can enter and delete anything a test left; errors
    // go to ec and are ignored.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
    if (hadConfig_) {
        setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

std::string PatchTest::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void PatchTest::WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void PatchTest::SetConfigHome(const std::string& path) {
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
}

std::string PatchTest::Setting(LCTYPE type) {
    char buf[256];
    int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buf, sizeof buf);
    if (n <= 0) return "<unreadable>";
    // n counts the terminating NUL, so the text is n - 1 bytes: a result of 9 for HH:mm:ss keeps
    // 8.
    return Cp936ToUtf8(std::string(buf, static_cast<size_t>(n - 1)));
}

std::vector<std::string> PatchTest::FolderEntries() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int main(int argc, char** argv) {
    // The last argument 0 keeps a platform the caller already chose.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    // Merely listing the tests needs neither isolation nor a bus.
    if (!GTEST_FLAG_GET(list_tests)) {
        // The settings-change signal goes to a bus of this process's own, never
        // to the user's session bus.
        testsupport::IsolateProcess();
        std::string error;
        if (!testsupport::UsePrivateSessionBus(&error))
            std::fprintf(stderr, "no private session bus: %s\n", error.c_str());
    }
    // Initialized after InitGoogleTest has taken its own flags out of argc and argv.
    Application->Initialize(argc, argv);
    return RUN_ALL_TESTS();
}
