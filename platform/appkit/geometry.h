#pragma once

#include "platform/foundation/geometry.h"

#include <cmath>

// Rectangle arithmetic the window layer needs on top of the foundation's points, sizes and
// rectangles. Coordinates are points with the origin at the lower-left corner of the main screen
// and y growing upward.

namespace glimra::appkit {

using foundation::CGFloat;
using foundation::NSMakePoint;
using foundation::NSMakeRect;
using foundation::NSMakeSize;
using foundation::NSPoint;
using foundation::NSRect;
using foundation::NSSize;

inline constexpr NSRect NSZeroRect{};

// Exact equality of all four components.
constexpr bool NSEqualRects(const NSRect& a, const NSRect& b) {
    return a == b;
}
constexpr bool NSEqualSizes(const NSSize& a, const NSSize& b) {
    return a == b;
}
constexpr bool NSEqualPoints(const NSPoint& a, const NSPoint& b) {
    return a == b;
}

// The overlap of two rectangles; the zero rectangle when they do not overlap.
inline NSRect NSIntersectionRect(const NSRect& a, const NSRect& b) {
    const CGFloat left = std::fmax(foundation::NSMinX(a), foundation::NSMinX(b));
    const CGFloat right = std::fmin(foundation::NSMaxX(a), foundation::NSMaxX(b));
    const CGFloat bottom = std::fmax(foundation::NSMinY(a), foundation::NSMinY(b));
    const CGFloat top = std::fmin(foundation::NSMaxY(a), foundation::NSMaxY(b));
    if (!(right > left) || !(top > bottom)) {
        return NSZeroRect;
    }
    return NSMakeRect(left, bottom, right - left, top - bottom);
}

// Whether the point lies in the rectangle: the lower and left edges count, the upper and right
// edges do not.
constexpr bool NSPointInRect(const NSPoint& p, const NSRect& r) {
    return p.x >= foundation::NSMinX(r) && p.x < foundation::NSMaxX(r) &&
           p.y >= foundation::NSMinY(r) && p.y < foundation::NSMaxY(r);
}

// True when every component is a finite number.
inline bool NSRectIsFinite(const NSRect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

} // namespace glimra::appkit
