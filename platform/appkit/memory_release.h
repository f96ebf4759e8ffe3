#pragma once

namespace glimra::appkit {

// A window that changes size has the OpenGL driver free the buffers of its old size and allocate
// new ones. Once glibc has seen a block that large freed, it raises its threshold for giving such
// blocks mappings of their own, so later window-sized buffers come from its heap, where freed
// memory stays with the process: a window resized a few times holds several buffers it no longer
// uses. Called for every change of a window's size; once no window has changed size for a second
// (an interactive resize makes many sizes in a row), the heap's free pages go back to the system.
void releaseFreedMemoryOnceSizeSettles();

} // namespace glimra::appkit
