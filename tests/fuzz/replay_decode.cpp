// Runs every file of the corpus folders given on the command line through
// the decoder fuzz target.
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/FuzzDecode.h"

int main(int argc, char** argv) {
    // Offscreen only when the caller set no platform, so QGuiApplication can start without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        // A folder adds its regular files, without going into subfolders; any other argument is
        // taken as a file as given.
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.push_back(arg);
        }
    }
    // Sorting gives the same order on every run.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "replay_decode: no input files\n");
        return 1;
    }
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        // A file that cannot be opened gives zero bytes and is still run.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        RunDecodeInput(bytes.data(), bytes.size());
    }
    std::printf("replay_decode: %zu inputs\n", files.size());
    return 0;
}
