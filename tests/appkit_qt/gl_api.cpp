// Kept apart from the probe's Qt code: EGL's headers bring in Xlib's, whose macros clash with Qt's.
#define EGL_NO_X11
#include <epoxy/egl.h>

const char* currentGLApi() {
    return eglGetCurrentContext() != EGL_NO_CONTEXT ? "egl" : "glx";
}
