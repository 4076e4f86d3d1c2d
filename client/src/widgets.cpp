/*
 * Adapts engine widgets and the engine's delayed calls to the client's types. Null widgets are
 * refused with invalid_argument where they are passed in, not at their first use.
 */
#include "client/widgets.h"

#include <stdexcept>

#include "engine/director.h"

namespace client {

UiDelegate::UiDelegate(engine::WidgetPtr root) : nativeUI(std::move(root)) {
    if (!nativeUI) throw std::invalid_argument("ui_delegate: no widget");
}

engine::WidgetPtr UiDelegate::find(const std::string& name) const {
    return nativeUI->seekWidgetByName(name);
}

std::shared_ptr<UiDelegate> ui_delegate(engine::WidgetPtr widget) {
    return std::make_shared<UiDelegate>(std::move(widget));
}

void ui_add_click_listener(const engine::WidgetPtr& widget, Action action) {
    if (!widget) throw std::invalid_argument("ui_add_click_listener: no widget");
    widget->addClickEventListener([action = std::move(action)](engine::Widget&) {
        // An empty action is allowed; the click then does nothing.
        if (action) action();
    });
}

// The Director is fetched when an action is scheduled, not when this function is called.
Later engineLater() {
    return [](double delay, Action action) {
        engine::Director::instance().performWithDelay(delay, std::move(action));
    };
}

}  // namespace client
