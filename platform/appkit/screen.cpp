#include "platform/appkit/screen.h"

#include "platform/appkit/application.h"

namespace glimra::appkit {

std::vector<std::shared_ptr<const NSScreen>> NSScreen::screens() {
    std::vector<std::shared_ptr<const NSScreen>> result;
    if (NSApp == nullptr) {
        return result;
    }
    for (auto& description : NSApp->backend().screens()) {
        result.push_back(std::make_shared<const NSScreen>(std::move(description)));
    }
    return result;
}

std::shared_ptr<const NSScreen> NSScreen::mainScreen() {
    if (NSApp != nullptr && NSApp->keyWindow() != nullptr) {
        if (auto screen = NSApp->keyWindow()->screen()) {
            return screen;
        }
    }
    auto all = screens();
    return all.empty() ? nullptr : all.front();
}

std::shared_ptr<const NSScreen>
NSScreen::screenForRect(const NSRect& rect,
                        const std::vector<std::shared_ptr<const NSScreen>>& screens) {
    std::shared_ptr<const NSScreen> best;
    CGFloat bestArea = 0;
    for (const auto& screen : screens) {
        const NSRect overlap = NSIntersectionRect(rect, screen->frame());
        const CGFloat area = overlap.size.width * overlap.size.height;
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best;
}

} // namespace glimra::appkit
