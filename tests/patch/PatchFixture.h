// A private settings folder per test, and records of every settings write
// and every message box.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/Locale.h"
#include "vcl/Dialogs.h"

class PatchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string IniPath() const { return dir_ + "/regional-settings.ini"; }
    static std::string ReadFile(const std::string& path);
    static void WriteFile(const std::string& path, const std::string& text);
    // Points XDG_CONFIG_HOME somewhere else for this test.
    static void SetConfigHome(const std::string& path);
    // A setting as UTF-8 text; "<unreadable>" when the call fails.
    static std::string Setting(LCTYPE type);
    // Files in the settings folder.
    std::vector<std::string> FolderEntries() const;

    std::string dir_;
    std::vector<std::pair<LCTYPE, std::string>> writes_;
    std::vector<MessageBoxRecord> boxes_;

private:
    std::string oldConfig_;
    bool hadConfig_ = false;
};
