// PNG icon entries are refused by the size in their header, before the
// picture is decoded.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <string>
#include <vector>

#include "bmp_builder.h"
#include "vcl/Graphics.h"

namespace {

uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void PutBe32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// A PNG signature and IHDR chunk (8-bit RGBA) and no pixel data.
std::vector<uint8_t> PngHeaderOnly(uint32_t w, uint32_t h) {
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    PutBe32(b, 13);
    const size_t type = b.size();
    b.insert(b.end(), {'I', 'H', 'D', 'R'});
    PutBe32(b, w);
    PutBe32(b, h);
    b.insert(b.end(), {8, 6, 0, 0, 0});
    PutBe32(b, Crc32(b.data() + type, b.size() - type));
    return b;
}

std::vector<uint8_t> PngOf(const QImage& img) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> IconAround(const std::vector<uint8_t>& entry) {
    std::vector<uint8_t> b;
    testbmp::Put16(b, 0);
    testbmp::Put16(b, 1);
    testbmp::Put16(b, 1);
    b.insert(b.end(), {0, 0, 0, 0});
    testbmp::Put16(b, 1);
    testbmp::Put16(b, 32);
    testbmp::Put32(b, uint32_t(entry.size()));
    testbmp::Put32(b, 22);
    b.insert(b.end(), entry.begin(), entry.end());
    return b;
}

// The message of the refusal, or "" when the icon loaded.
std::string LoadMessage(TIcon& icon, const std::vector<uint8_t>& file) {
    TMemoryStream s;
    s.WriteBuffer(file.data(), int32_t(file.size()));
    s.SetPosition(0);
    try {
        icon.LoadFromStream(s);
    } catch (const EInvalidGraphic& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(IconPngSize, OversizedHeaderIsRefusedWithoutDecoding) {
    // 30000 x 30000 RGBA would take 3.6 GB; the header alone must be enough
    // to refuse it (a decoder run would fail differently, on memory or data).
    struct Case {
        uint32_t w, h;
    } cases[] = {{30000, 30000}, {1025, 1}, {1, 1025}, {0x7FFFFFFF, 2}};
    for (const Case& c : cases) {
        TIcon icon;
        const std::string message = LoadMessage(icon, IconAround(PngHeaderOnly(c.w, c.h)));
        EXPECT_NE(message.find("entry too large"), std::string::npos)
            << c.w << "x" << c.h << ": " << message;
        EXPECT_TRUE(icon.Empty());
    }
}

TEST(IconPngSize, LargestAllowedSideStillLoadsAndDamagedDataIsRefused) {
    QImage img(1024, 3, QImage::Format_ARGB32);
    img.fill(0x80FF0000u);
    TIcon icon;
    ASSERT_EQ(LoadMessage(icon, IconAround(PngOf(img))), "");
    EXPECT_EQ(icon.Width(), 1024);
    EXPECT_EQ(icon.Height(), 3);
    EXPECT_EQ(icon.XorImage()[5], 0x80FF0000u);

    // A header that fits, but no pixel data: refused, the icon kept.
    const std::string message = LoadMessage(icon, IconAround(PngHeaderOnly(16, 16)));
    EXPECT_NE(message.find("does not decode"), std::string::npos) << message;
    EXPECT_EQ(icon.Width(), 1024);
}
