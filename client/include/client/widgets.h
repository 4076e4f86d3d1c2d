#pragma once
// Named access to a widget tree and tap listeners: `ui_delegate` and `ui_add_click_listener`.
#include <memory>
#include <string>

#include "client/collaborators.h"
#include "client/senders.h"
#include "engine/widgets.h"

namespace client {

// Every named widget of the tree is reachable by its name; the root is `nativeUI`.
class UiDelegate {
  public:
    explicit UiDelegate(engine::WidgetPtr root);
    engine::WidgetPtr nativeUI;

    // The widget of that name, or nullptr.
    engine::WidgetPtr find(const std::string& name) const;
    // The widget of that name and type; throws std::runtime_error naming it when it is
    // missing or of another type.
    template <class T>
    std::shared_ptr<T> get(const std::string& name) const {
        return nativeUI->child<T>(name);
    }
};

// Throws std::invalid_argument for a null widget.
std::shared_ptr<UiDelegate> ui_delegate(engine::WidgetPtr widget);
// Runs the action when the widget is tapped (replacing an earlier action).
void ui_add_click_listener(const engine::WidgetPtr& widget, Action action);

// Delayed delivery on the engine's clock, for ServerCommandSender.
Later engineLater();

}  // namespace client
