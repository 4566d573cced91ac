/*
 * Starts the player by handing argc and argv to WinMain.
 */
#include "player/Unit1.h"

int main(int argc, char** argv) { return WinMain(argc, argv); }
