/*
 * Rounds the window layer's fractional coordinates to the whole pixels Qt places windows at,
 * clamping first so the int conversion stays in range.
 */
#include "platform/appkit/qt/coordinates.h"

#include <algorithm>
#include <cmath>

namespace glimra::appkit::qt {

namespace {
constexpr double kLargestCoordinate = 16777216.0; // 2^24
} // namespace

int wholePixels(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int>(
        std::lround(std::clamp(value, -kLargestCoordinate, kLargestCoordinate)));
}

QRect wholePixelRect(const QRectF& rect) {
    const int left = wholePixels(rect.x());
    const int top = wholePixels(rect.y());
    // The far edges are rounded, not the size: x 0.4 and width 10.2 give left 0 and right 11 (10.6
    // rounds up), so width 11.
    const int right = wholePixels(rect.x() + rect.width());
    const int bottom = wholePixels(rect.y() + rect.height());
    return QRect(left, top, std::max(right - left, 1), std::max(bottom - top, 1));
}

} // namespace glimra::appkit::qt
