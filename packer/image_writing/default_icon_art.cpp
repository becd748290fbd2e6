#include "default_icon_art.h"

#include <algorithm>
#include <cmath>

namespace {

const int size = 256;
// Samples per pixel along each axis: smooth edges without an anti-aliasing pass.
const int samples = 4;

struct Colour {
    float r, g, b, a;
};

// Signed distance to a rounded rectangle centred at (cx, cy); negative inside.
float roundedBox(float x, float y, float cx, float cy, float halfWidth, float halfHeight, float radius) {
    float dx = std::fabs(x - cx) - (halfWidth - radius);
    float dy = std::fabs(y - cy) - (halfHeight - radius);
    float outside = std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f));
    return outside + std::min(std::max(dx, dy), 0.0f) - radius;
}

Colour over(Colour top, Colour bottom) {
    float a = top.a + bottom.a * (1 - top.a);
    if (a <= 0) return {0, 0, 0, 0};
    auto mix = [&](float t, float b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
    return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), a};
}

// The colour at one point: a tile fading from teal to deep blue, a light
// parcel on it, the parcel's band and a shadow under it.
Colour shade(float x, float y) {
    Colour colour{0, 0, 0, 0};
    if (roundedBox(x, y, 128, 128, 120, 120, 44) < 0) {
        float t = y / size;
        colour = {0.10f + 0.05f * t, 0.62f - 0.32f * t, 0.72f - 0.02f * t, 1};
    }
    if (roundedBox(x, y, 134, 142, 70, 64, 14) < 0) colour = over({0, 0, 0.1f, 0.28f}, colour);
    if (roundedBox(x, y, 128, 134, 70, 64, 14) < 0) {
        float t = (y - 70) / 128;
        colour = {0.98f - 0.06f * t, 0.90f - 0.08f * t, 0.70f - 0.08f * t, 1};
        if (std::fabs(x - 128) < 11 || roundedBox(x, y, 128, 96, 70, 8, 2) < 0) colour = {0.85f, 0.36f, 0.22f, 1};
    }
    return colour;
}

unsigned char toByte(float value) { return static_cast<unsigned char>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255)); }

}  // namespace

RgbaImage drawDefaultIcon() {
    RgbaImage picture{size, size, std::vector<unsigned char>(size * size * 4)};
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    Colour c = shade(px + (sx + 0.5f) / samples, py + (sy + 0.5f) / samples);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            unsigned char* pixel = &picture.pixels[(size_t(py) * size + px) * 4];
            pixel[0] = toByte(a > 0 ? r / a : 0);
            pixel[1] = toByte(a > 0 ? g / a : 0);
            pixel[2] = toByte(a > 0 ? b / a : 0);
            pixel[3] = toByte(a / (samples * samples));
        }
    }
    return picture;
}
