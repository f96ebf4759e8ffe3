/*
 * Lists the main menu in a small always-on-top panel that takes neither focus nor input. menuLines
 * turns each menu-bar item that has a submenu into a heading line, followed by its titled,
 * non-separator items with their key text. A Control press starts a single-shot timer; its timeout
 * calls show(), which rebuilds the lines from NSApp's main menu, sizes the panel to them and
 * places it at the anchor window's corner. Any other key event, or a release, stops the timer and
 * hides the panel, and forget clears the anchor so a later show() does nothing.
 */
#include "platform/appkit/qt/menu_overlay.h"

#include "platform/appkit/application.h"
#include "platform/appkit/entry_boundary.h"
#include "platform/appkit/qt/qt_window.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QWindow>
#include <algorithm>
#include <cctype>

namespace glimra::appkit::qt {

namespace {

constexpr int kMargin = 10;
constexpr int kColumnGap = 24;
constexpr int kIndent = 12;
// Where the panel sits, from the window content's top-left corner.
constexpr int kOffset = 8;

} // namespace

// Command and Control both read as "Ctrl+", and a single uppercase letter adds "Shift+": "q" with
// Command gives "Ctrl+Q", "Q" with Command gives "Ctrl+Shift+Q", and "?" stays "Ctrl+?".
std::string keyEquivalentText(const NSMenuItem& item) {
    const std::string& key = item.keyEquivalent();
    if (key.empty()) {
        return {};
    }
    const NSEventModifierFlagsMask mask = item.keyEquivalentModifierMask();
    std::string text;
    if ((mask &
         (foundation::NSEventModifierFlagCommand | foundation::NSEventModifierFlagControl)) != 0) {
        text += "Ctrl+";
    }
    if ((mask & foundation::NSEventModifierFlagOption) != 0) {
        text += "Alt+";
    }
    // Only a one-character alphabetic key is upper-cased; longer keys are written as they are.
    const bool letter = key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0])) != 0;
    const bool upper = letter && std::isupper(static_cast<unsigned char>(key[0])) != 0;
    if ((mask & foundation::NSEventModifierFlagShift) != 0 || upper) {
        text += "Shift+";
    }
    text +=
        letter ? std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))))
               : key;
    return text;
}

std::vector<MenuLine> menuLines(const NSMenu& mainMenu) {
    std::vector<MenuLine> lines;
    for (const auto& menuItem : mainMenu.itemArray()) {
        const auto& submenu = menuItem->submenu();
        if (!submenu) {
            continue;
        }
        // A submenu without a title takes its heading from the menu-bar item that holds it.
        const std::string& heading =
            !submenu->title().empty() ? submenu->title() : menuItem->title();
        lines.push_back({true, heading, {}});
        for (const auto& item : submenu->itemArray()) {
            if (!item->isSeparatorItem() && !item->title().empty()) {
                lines.push_back({false, item->title(), keyEquivalentText(*item)});
            }
        }
    }
    return lines;
}

// The panel: a raster window that draws the lines and lets every input through.
class MenuOverlay::Panel final : public QRasterWindow {
public:
    Panel() {
        setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                 Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint);
        setTitle(QString::fromUtf8(kTitle));
    }

    const QFont& font() const { return font_; }

    void setLines(std::vector<MenuLine> lines) {
        lines_ = std::move(lines);
        const QFontMetrics metrics(font());
        int titles = 0;
        int keys = 0;
        for (const MenuLine& line : lines_) {
            const int indent = line.heading ? 0 : kIndent;
            // Item lines count their indent, so the key column starts past the widest indented
            // title.
            titles = std::max(titles, indent + metrics.horizontalAdvance(title(line)));
            keys = std::max(keys,
                            metrics.horizontalAdvance(QString::fromStdString(line.keyEquivalent)));
        }
        titleWidth_ = titles;
        // With no lines the panel still keeps one row's height, so it never collapses to the
        // margins alone.
        const int rows = std::max(static_cast<int>(lines_.size()), 1);
        // Width is both margins, the widest title, the gap and the widest key text: titles of 100
        // and keys of 60 give 20 + 100 + 24 + 60 = 204.
        resize(2 * kMargin + titles + kColumnGap + keys, 2 * kMargin + rows * metrics.height());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        atMainThreadEntry("the menu panel's drawing", [this] { paint(); });
    }

private:
    void paint() {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(32, 32, 32));
        const QFontMetrics metrics(font());
        // Text is drawn at its baseline, so the first row sits one ascent below the top margin,
        // and each row after it one line height lower.
        int y = kMargin + metrics.ascent();
        for (const MenuLine& line : lines_) {
            QFont face = font();
            face.setBold(line.heading);
            painter.setFont(face);
            painter.setPen(line.heading ? QColor(255, 255, 255) : QColor(220, 220, 220));
            painter.drawText(kMargin + (line.heading ? 0 : kIndent), y, title(line));
            painter.setPen(QColor(160, 200, 255));
            // titleWidth_ comes from setLines, so the key column lines up only with lines given
            // through it.
            painter.drawText(kMargin + titleWidth_ + kColumnGap, y,
                             QString::fromStdString(line.keyEquivalent));
            y += metrics.height();
        }
    }

    static QString title(const MenuLine& line) { return QString::fromStdString(line.title); }

    QFont font_ = QGuiApplication::font();
    std::vector<MenuLine> lines_;
    int titleWidth_ = 0;
};

MenuOverlay::MenuOverlay()
    : panel_(std::make_unique<Panel>()) {
    hold_.setSingleShot(true);
    hold_.setInterval(kHoldMilliseconds);
    QObject::connect(&hold_, &QTimer::timeout,
                     [this] { atMainThreadEntry("the menu panel's timer", [this] { show(); }); });
}

MenuOverlay::~MenuOverlay() = default;

void MenuOverlay::keyEvent(bool press, int key, QtWindow& window) {
    if (press && key == Qt::Key_Control) {
        // While the timer runs or the panel shows, repeated Control presses neither restart the
        // wait nor move the anchor.
        if (!hold_.isActive() && !panel_->isVisible()) {
            anchor_ = &window;
            hold_.start();
        }
        return;
    }
    // A Control release, or any other key pressed or released, ends the wait or hides the panel.
    dismiss();
}

void MenuOverlay::dismiss() {
    hold_.stop();
    panel_->setVisible(false);
}

void MenuOverlay::forget(const QtWindow& window) {
    if (anchor_ == &window) {
        // Dismissing first stops a pending timeout from calling show() for the window that is
        // going away.
        dismiss();
        anchor_ = nullptr;
    }
}

void MenuOverlay::menuChanged() {
    // A hidden panel is left alone; the next show() reads the menu afresh anyway.
    if (panel_->isVisible()) {
        show();
    }
}

void MenuOverlay::show() {
    const NSMenu* menu = NSApp != nullptr ? NSApp->mainMenu() : nullptr;
    if (menu == nullptr || anchor_ == nullptr) {
        return;
    }
    panel_->setLines(menuLines(*menu));
    // The panel is placed kOffset pixels right and down from the corner of the window's geometry.
    const QPoint corner = anchor_->qwindow()->geometry().topLeft();
    panel_->setPosition(corner + QPoint(kOffset, kOffset));
    panel_->setVisible(true);
    panel_->raise();
}

} // namespace glimra::appkit::qt
