/*
 * BoxRecorder answers every message box with answer for as long as it lives, logging each box
 * first, and VclTest gives each test a 1024 x 768 screen.
 */
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "vcl/Dialogs.h"
#include "vcl/Forms.h"

// Records every message box and answers it with a chosen button.
struct BoxRecorder {
    std::vector<MessageBoxRecord> boxes;
    int answer = IDOK;
    std::function<void(const MessageBoxRecord&)> whileUp;
    BoxRecorder() {
        SetMessageBoxAnswerer([this](const MessageBoxRecord& box) {
            boxes.push_back(box);
            if (whileUp) whileUp(box);
            return answer;
        });
    }
    ~BoxRecorder() { SetMessageBoxAnswerer(nullptr); }
};

class VclTest : public ::testing::Test {
protected:
    void SetUp() override { SetScreenSizeForTesting(1024, 768); }
    void TearDown() override {
        // Pending messages run while the test's screen size still holds, before it is reset to 0 x
        // 0.
        Application->ProcessMessages();
        SetScreenSizeForTesting(0, 0);
    }
};
