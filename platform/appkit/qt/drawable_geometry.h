#pragma once

namespace glimra::appkit::qt {

// Whether XGetGeometry, as every library of the process finds it, is the player's own (see
// drawable_geometry.cpp): false when the executable does not export it, and Mesa's software
// rasteriser then reads sizes a failed call never wrote.
bool drawableGeometryGuarded();

} // namespace glimra::appkit::qt
