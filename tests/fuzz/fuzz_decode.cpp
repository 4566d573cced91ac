// libFuzzer entry point for the picture block decoders.
#include "tests/fuzz/FuzzDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunDecodeInput(data, size);
}
