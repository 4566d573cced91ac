#include <gtest/gtest.h>

#include <cstdlib>

#include "vcl/Forms.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The suite drives windows without a display (also when tests are listed).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int qtArgc = 1;
    static char name[] = "vcl_forms_tests";
    static char* qtArgv[] = {name, nullptr};
    Application->Initialize(qtArgc, qtArgv);
    Application->SetTitle("FormsTest");
    return RUN_ALL_TESTS();
}
