/*
 * Plain value types for points, sizes and rectangles, with constexpr builders and edge accessors;
 * equality compares members exactly.
 */
#pragma once

// Points, sizes and rectangles in the platform's sense: floating-point points with the origin at
// the lower-left corner and y growing upward.

namespace glimra::foundation {

using CGFloat = double;

struct NSPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    // Exact double comparison: 0.1 + 0.2 does not equal 0.3, and a NaN coordinate makes a point
    // unequal to itself.
    friend bool operator==(const NSPoint&, const NSPoint&) = default;
};

struct NSSize {
    CGFloat width = 0;
    CGFloat height = 0;
    friend bool operator==(const NSSize&, const NSSize&) = default;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
    friend bool operator==(const NSRect&, const NSRect&) = default;
};

constexpr NSPoint NSMakePoint(CGFloat x, CGFloat y) {
    return {x, y};
}
constexpr NSSize NSMakeSize(CGFloat w, CGFloat h) {
    return {w, h};
}
constexpr NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
    return {{x, y}, {w, h}};
}

constexpr CGFloat NSMinX(const NSRect& r) {
    return r.origin.x;
}
constexpr CGFloat NSMinY(const NSRect& r) {
    return r.origin.y;
}
// Origin plus size, so a negative width puts NSMaxX left of NSMinX: NSMakeRect(10, 0, -4, 0) gives
// 6.
constexpr CGFloat NSMaxX(const NSRect& r) {
    return r.origin.x + r.size.width;
}
constexpr CGFloat NSMaxY(const NSRect& r) {
    return r.origin.y + r.size.height;
}
constexpr CGFloat NSWidth(const NSRect& r) {
    return r.size.width;
}
constexpr CGFloat NSHeight(const NSRect& r) {
    return r.size.height;
}

} // namespace glimra::foundation
