// Mesa's software rasteriser (the swrast loader of its GLX, llvmpipe behind it) asks XGetGeometry
// for a window's size whenever it makes a context current on it or validates its buffers, and
// uses the width and height without looking at whether the call succeeded. Any X client may
// destroy the window in the middle of a frame (xdotool windowclose); the call then fails, the
// sizes are whatever was on the stack, and buffers of one size are copied as if of another, which
// corrupts the heap. No check before a frame can close that gap: the window may go at any moment
// of it.
//
// So the executable defines XGetGeometry itself (exported by the linker's dynamic list, it comes
// before libX11's for every library): the server's answer when there is one, remembered per
// drawable; when the call fails, the answer it last gave for that drawable (all zeros for one
// never seen), still reported as a failure. A frame that races with the window's destruction then
// draws at the size it had, into buffers of that size, and its image goes nowhere.
//
// A failed call also tells that the drawable is gone: the only error the server answers
// GetGeometry with is that there is no such drawable. That is kept until a call for the id
// succeeds or the id is forgotten, so a frame can learn of it without asking the server.
#include "platform/appkit/qt/drawable_geometry.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <mutex>
#include <unordered_map>

namespace {

struct Geometry {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
};

struct Record {
    Geometry geometry;
    bool gone = false;
};

using GetGeometry = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*,
                               unsigned*, unsigned*);

// libX11's XGetGeometry: the next definition after the executable's, or, when libX11 was loaded
// outside the global scope (by a plug-in opened with RTLD_LOCAL), the one of the loaded library.
GetGeometry libraryGetGeometry() {
    static const GetGeometry found = [] {
        if (void* next = dlsym(RTLD_NEXT, "XGetGeometry")) {
            return reinterpret_cast<GetGeometry>(next);
        }
        void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        return library != nullptr ? reinterpret_cast<GetGeometry>(dlsym(library, "XGetGeometry"))
                                  : nullptr;
    }();
    return found;
}

std::mutex knownMutex;
// The last answer per drawable, and whether the server has since said it is gone. Drawables are
// few (windows, off-screen buffers), an entry is a few words, and a window forgets its own when
// its native window is made or destroyed.
std::unordered_map<Drawable, Record>& known() {
    static std::unordered_map<Drawable, Record> records;
    return records;
}

} // namespace

extern "C" Status XGetGeometry(Display* display, Drawable drawable, Window* root, int* x, int* y,
                               unsigned* width, unsigned* height, unsigned* border,
                               unsigned* depth) {
    Geometry answer;
    const GetGeometry real = libraryGetGeometry();
    const Status status = real != nullptr
                              ? real(display, drawable, &answer.root, &answer.x, &answer.y,
                                     &answer.width, &answer.height, &answer.border, &answer.depth)
                              : 0;
    {
        std::lock_guard lock(knownMutex);
        if (status != 0) {
            known()[drawable] = Record{answer, false};
        } else if (real == nullptr) {
            answer = Geometry{};
        } else {
            Record& record = known()[drawable];
            record.gone = true;
            answer = record.geometry;
        }
    }
    *root = answer.root;
    *x = answer.x;
    *y = answer.y;
    *width = answer.width;
    *height = answer.height;
    *border = answer.border;
    *depth = answer.depth;
    return status;
}

namespace glimra::appkit::qt {

bool drawableGeometryGuarded() {
    return dlsym(RTLD_DEFAULT, "XGetGeometry") == reinterpret_cast<void*>(&::XGetGeometry) &&
           libraryGetGeometry() != nullptr;
}

bool drawableGone(unsigned long drawable) {
    std::lock_guard lock(knownMutex);
    const auto found = known().find(drawable);
    return found != known().end() && found->second.gone;
}

void forgetDrawable(unsigned long drawable) {
    std::lock_guard lock(knownMutex);
    known().erase(drawable);
}

} // namespace glimra::appkit::qt
