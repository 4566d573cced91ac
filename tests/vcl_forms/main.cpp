#include <gtest/gtest.h>

#include "vcl/Forms.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    static int qtArgc = 1;
    static char name[] = "vcl_forms_tests";
    static char* qtArgv[] = {name, nullptr};
    Application->Initialize(qtArgc, qtArgv);
    Application->SetTitle("FormsTest");
    return RUN_ALL_TESTS();
}
