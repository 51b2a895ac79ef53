/*
 * Computes a small RGBA picture from distance formulas and wraps it in a GdkPixbuf, so no image
 * has to be loaded. The pixels are drawn once, on the first call, and later calls wrap the same
 * buffer.
 */
#include "shell/desktop/window_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace lanternix::shell::desktop {

namespace {

constexpr int kSize = 32;

// A rounded square in the brand's indigo with a warm, soft-edged light in its middle.
std::array<std::uint8_t, kSize * kSize * 4> draw() {
    std::array<std::uint8_t, kSize * kSize * 4> px{};
    const double c = (kSize - 1) / 2.0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double dx = std::max(std::abs(x - c) - 9.5, 0.0);
            const double dy = std::max(std::abs(y - c) - 9.5, 0.0);
            const double corner = std::sqrt(dx * dx + dy * dy);
            // In the corner pixel (0, 0) dx and dy are both 6, so `corner` is about 8.5 and the
            // pixel is clear; halfway along a side `corner` is 6, which gives half alpha.
            const double edge = std::clamp(6.5 - corner, 0.0, 1.0);  // anti-aliased rounded corners
            const double r = std::hypot(x - c, y - c + 1.5);
            const double glow = std::clamp(1.0 - r / 10.0, 0.0, 1.0);
            const double g2 = glow * glow;
            auto* p = &px[static_cast<std::size_t>((y * kSize + x) * 4)];
            p[0] = static_cast<std::uint8_t>(0x66 + (0xff - 0x66) * g2);
            p[1] = static_cast<std::uint8_t>(0x7e + (0xc8 - 0x7e) * g2);
            p[2] = static_cast<std::uint8_t>(0xea + (0x4a - 0xea) * g2);
            p[3] = static_cast<std::uint8_t>(255 * edge);
        }
    }
    return px;
}

}  // namespace

platform::os::GObjectPtr<GdkPixbuf> window_icon() {
    // Static because the pixbuf refers to this memory without copying it; the buffer must outlive
    // every pixbuf made here.
    static const auto pixels = draw();
    return platform::os::adopt(gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize,
                                                        kSize * 4, nullptr, nullptr));
}

}  // namespace lanternix::shell::desktop
