#pragma once

namespace glimra::appkit::qt {

// Whether XGetGeometry, as every library of the process finds it, is the player's own (see
// drawable_geometry.cpp): false when the executable does not export it, and Mesa's software
// rasteriser then reads sizes a failed call never wrote.
bool drawableGeometryGuarded();

// Whether the last XGetGeometry call for the X drawable failed, the server having no such
// drawable any more. Asks the server nothing; any thread.
bool drawableGone(unsigned long drawable);

// Forgets what the calls for the X drawable answered: the drawable is made or destroyed, and its
// id may come back for another.
void forgetDrawable(unsigned long drawable);

} // namespace glimra::appkit::qt
