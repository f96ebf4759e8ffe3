#include "platform/appkit/qt/gl_driver_warmer.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <vector>

namespace glimra::appkit::qt {
namespace {

// Mesa's GLX vendor library, which the first GLX context loads through libglvnd.
constexpr const char* kGLXVendor = "libGLX_mesa.so.0";

// The folders the vendor library looks for its DRI drivers in: those list (LIBGL_DRIVERS_PATH)
// names, else the dri folder beside the library itself.
std::vector<std::string> driverFolders(void* vendor, const std::string& list) {
    std::vector<std::string> folders;
    if (!list.empty()) {
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(':', start), list.size());
            if (end > start) {
                folders.push_back(list.substr(start, end - start));
            }
            start = end + 1;
        }
        return folders;
    }
    link_map* map = nullptr;
    if (dlinfo(vendor, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
        const std::string library(map->l_name);
        if (const std::size_t slash = library.rfind('/'); slash != std::string::npos) {
            folders.push_back(library.substr(0, slash) + "/dri");
        }
    }
    return folders;
}

const char* getenvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

// The environment is read here, on the thread that made the warmer: the main thread may change it.
GLDriverWarmer::GLDriverWarmer()
    : thread_([this, list = std::string(getenvOrEmpty("LIBGL_DRIVERS_PATH"))] {
        void* vendor = dlopen(kGLXVendor, RTLD_NOW | RTLD_LOCAL);
        if (vendor == nullptr) {
            return;
        }
        handles_.push_back(vendor);
        // Mesa's DRI drivers are one library under several names (the software rasteriser's
        // among them), with LLVM under it: loading it by that name loads what any of them needs.
        for (const std::string& folder : driverFolders(vendor, list)) {
            if (void* driver = dlopen((folder + "/swrast_dri.so").c_str(), RTLD_NOW | RTLD_LOCAL)) {
                handles_.push_back(driver);
                driverLoaded_ = true;
                break;
            }
        }
    }) {}

GLDriverWarmer::~GLDriverWarmer() {
    wait();
    for (void* handle : handles_) {
        dlclose(handle);
    }
}

bool GLDriverWarmer::wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return driverLoaded_;
}

} // namespace glimra::appkit::qt
