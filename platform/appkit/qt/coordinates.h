#pragma once

#include "platform/appkit/geometry.h"

#include <QPointF>
#include <QRect>
#include <QRectF>

// Between Qt's coordinates and the window layer's.
//
// Qt places windows on a virtual desktop in logical pixels with the origin at the top-left corner
// of the first screen and y growing downward. The window layer speaks points with the origin at
// the lower-left corner of the main screen and y growing upward. One logical pixel is one point;
// the main screen's bottom edge is y = 0 and its left edge x = 0.

namespace glimra::appkit::qt {

class ScreenSpace {
public:
    ScreenSpace() = default;
    // A space whose main screen has this geometry on Qt's virtual desktop.
    explicit ScreenSpace(const QRect& mainScreen)
        : left_(mainScreen.x())
        , bottom_(static_cast<double>(mainScreen.y()) + mainScreen.height()) {}

    NSRect toScreen(const QRectF& rect) const {
        return NSMakeRect(rect.x() - left_, bottom_ - (rect.y() + rect.height()), rect.width(),
                          rect.height());
    }
    NSPoint toScreen(const QPointF& point) const {
        return NSMakePoint(point.x() - left_, bottom_ - point.y());
    }
    QRectF fromScreen(const NSRect& rect) const {
        return QRectF(rect.origin.x + left_, bottom_ - (rect.origin.y + rect.size.height),
                      rect.size.width, rect.size.height);
    }

private:
    double left_ = 0;
    double bottom_ = 0;
};

// The nearest whole pixel; NaN reads 0 and values beyond what a window system can place are held
// at ±2^24, so no conversion overflows.
int wholePixels(double value);

// A rectangle rounded to whole pixels, edge by edge, so that rectangles sharing an edge still
// share it. Sizes are at least 1 pixel; a window system has no smaller window.
QRect wholePixelRect(const QRectF& rect);

} // namespace glimra::appkit::qt
