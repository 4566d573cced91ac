// Writes the seed inputs of the decoder fuzz target into the folder given:
// valid blocks of each form and truncated or damaged ones.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/writer/Payload.h"

namespace {

using payload::Bytes;

// Every third row, where y % 3 == 0, is black. The left half of the other rows is one flat colour,
// and the right half varies per pixel, so the seeds hold both repeated and varying pixels. For w =
// 12, pixel (10, 1) is (770 + 1313) & 0xFFFFFF = 2083.
std::vector<uint32_t> Picture(int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = y % 3 == 0  ? 0
                                                 : x < w / 2 ? 0x2050A0
                                                             : (x * 77 + y * 1313) & 0xFFFFFF;
    return px;
}

// Input header: codec, width, height (16-bit each), key mode, key number.
Bytes Input(int codec, int w, int h, int keyMode, int32_t keyNumber, const Bytes& block) {
    // Width and height go low byte first, as RunDecodeInput reads them. keyNumber is copied in
    // host byte order into bytes 6-9.
    Bytes out = {static_cast<uint8_t>(codec),  static_cast<uint8_t>(w),
                 static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
                 static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(keyMode)};
    uint8_t n[4];
    std::memcpy(n, &keyNumber, 4);
    out.insert(out.end(), n, n + 4);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// A keep larger than the block leaves it whole.
Bytes Cut(Bytes b, size_t keep) {
    b.resize(std::min(keep, b.size()));
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int written = 0;
    // Each seed becomes a file named after it in the given folder. A repeated name would overwrite
    // the earlier file and still be counted.
    auto put = [&](const std::string& name, const Bytes& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        ++written;
    };

    const int w = 12, h = 7;
    const Bytes bitmap = payload::Bitmap565(w, h, Picture(w, h));
    Bytes indices(static_cast<size_t>(w) * h);
    // i * 4 wraps in uint8_t, so over the 84 pixels the indices run 0, 4, ..., 252 and start again
    // at 0. The same indices feed both the 64-entry and the 8-entry palette pictures.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i * 4);
    const Bytes palette64 = payload::PalettePicture(w, h, 64, indices);
    const Bytes palette8 = payload::PalettePicture(w, h, 8, indices);

    put("codec1", Input(1, w, h, 0, 0, payload::Codec1Block(bitmap)));
    put("codec2", Input(2, w, h, 0, 0, payload::Codec2Block(bitmap)));
    // codec3 and codec4 feed the codec-2 and codec-1 block forms to the other two packed codec
    // numbers.
    put("codec3", Input(3, w, h, 0, 0, payload::Codec2Block(bitmap)));
    put("codec4", Input(4, w, h, 0, 0, payload::Codec1Block(bitmap)));
    // The extended block types are sent under header codec 1 or 2, and the palette types pair a
    // type with a 64- or 8-entry palette picture.
    put("type1", Input(1, w, h, 0, 0, payload::ExtendedBlock(1, bitmap)));
    put("type2", Input(2, w, h, 0, 0, payload::ExtendedBlock(2, bitmap)));
    put("type3", Input(3, w, h, 0, 0, payload::ExtendedBlock(3, bitmap)));
    put("type10", Input(1, w, h, 0, 0, payload::ExtendedBlock(10, palette64)));
    put("type20", Input(2, w, h, 0, 0, payload::ExtendedBlock(20, palette8)));
    put("type30", Input(2, w, h, 0, 0, payload::ExtendedBlock(30, palette64)));
    put("jpeg", Input(0, w, h, 0, 0, payload::JpegFile(w, h, Picture(w, h), 75)));

    // Keyed blocks over 10240 bytes.
    const int bw = 80, bh = 70;
    std::vector<uint32_t> noise(static_cast<size_t>(bw) * bh);
    uint32_t s = 1;
    // A linear congruential generator seeded with 1. The top 24 bits of each state become a pixel,
    // so every run writes the same corpus.
    for (auto& p : noise) p = (s = s * 1103515245u + 12345u) >> 8;
    // Key mode 1 and key number 4242 go into the input header to match the key each keyed block
    // was mixed with.
    const auto key = payload::MakeKey(1, 4242);
    Bytes keyed1 = payload::Codec1Block(payload::Bitmap565(bw, bh, noise));
    payload::MixBlock(keyed1, key);
    put("keyed_codec1", Input(1, bw, bh, 1, 4242, keyed1));
    Bytes keyed2 = payload::ExtendedBlock(2, payload::Bitmap565(bw, bh, noise));
    payload::MixBlock(keyed2, key);
    // The type-2 extended block is sent under codec 1, like the unkeyed type1 to type10 seeds.
    put("keyed_type2", Input(1, bw, bh, 1, 4242, keyed2));

    // Truncated and damaged blocks.
    put("codec2_cut", Input(2, w, h, 0, 0, Cut(payload::Codec2Block(bitmap), 30)));
    put("type2_cut", Input(1, w, h, 0, 0, Cut(payload::ExtendedBlock(2, bitmap), 40)));
    put("type20_header_only", Input(1, w, h, 0, 0, Cut(payload::ExtendedBlock(20, palette64), 20)));
    put("jpeg_cut", Input(0, w, h, 0, 0, Cut(payload::JpegFile(w, h, Picture(w, h), 75), 200)));
    put("codec1_cut", Input(1, w, h, 0, 0, Cut(payload::Codec1Block(bitmap), 70)));
    // A 90x40 picture under a header that declares 1x1.
    put("codec1_over_bound",
        Input(1, 1, 1, 0, 0, payload::Codec1Block(payload::Bitmap565(90, 40, Picture(90, 40)))));
    put("type1_over_bound", Input(1, w, h, 0, 0, payload::ExtendedBlock(1, bitmap, 40)));
    Bytes badZlib = payload::Codec2Block(bitmap);
    // Byte 4 of an otherwise valid codec-2 block is overwritten with 0.
    badZlib[4] = 0;
    put("codec2_bad_zlib", Input(2, w, h, 0, 0, badZlib));
    Bytes shortPalette = palette64;
    // The 64-entry palette picture is cut to 30 bytes before being wrapped as type 10.
    shortPalette.resize(30);
    put("type10_short_palette", Input(1, w, h, 0, 0, payload::ExtendedBlock(10, shortPalette)));
    // A block of only three bytes.
    put("tiny", Input(2, w, h, 0, 0, Bytes{1, 2, 3}));
    std::printf("make_corpus: %d files\n", written);
    return 0;
}
