#pragma once
// Widget layout files: a JSON format of our own that describes a tree of widgets.
//
//   {
//     "root": {
//       "type": "Layout", "name": "root", "size": [640, 1136],
//       "children": [
//         { "type": "Button", "name": "button_changemap", "position": [520, 60],
//           "anchor": [0.5, 0.5], "normal": "ui/button/btn_blue.png", "title": "",
//           "titleFontSize": 25 },
//         { "type": "ScrollView", "name": "battle_log", "size": [580, 676],
//           "visible": false }
//       ]
//     }
//   }
//
// The file holds one object with the key "root" (a widget). Every widget is an object with:
//   "type"      required: Layout (also Widget, Panel), Button, Text, TextBMFont, ImageView,
//               LoadingBar, ScrollView, RichText
//   "name"      text, default ""        "tag"        whole number, default -1
//   "position"  [x, y], default [0, 0]   "anchor"     [x, y], default [0, 0]
//               (ImageView, Button, Text, TextBMFont, LoadingBar: [0.5, 0.5])
//   "size"      [w, h]; when given, the widget keeps this size instead of adapting to its
//               image or text
//   "visible"   bool, default true       "zOrder"     whole number, default 0
//   "scale"     number or [sx, sy]       "opacity"    0-255        "color" [r, g, b]
//   "touchEnabled", "enabled", "bright"   bool
//   "children"  array of widgets, in drawing order (a ScrollView puts them into its inner
//               container)
// and by type:
//   Layout      "image": background image
//   Button      "title", "titleFontSize", "titleColor" [r, g, b], "normal", "pressed",
//               "disabled" (image paths; "" for none)
//   Text        "text", "fontSize", "fontName", "textColor" [r, g, b] or [r, g, b, a],
//               "outline": {"color": [r, g, b] or [r, g, b, a], "size": n}
//   TextBMFont  "text", "fntFile" (required)
//   ImageView   "image"
//   LoadingBar  "image", "percent" (0-100), "direction": "left" | "right"
//   ScrollView  "innerSize" [w, h], "direction": "vertical" | "horizontal" | "both" | "none",
//               "bounce" bool
// Image paths must be packaged images (the image manifest). Unknown keys, wrong kinds of
// value, numbers past +-10,000,000, unknown types and trees deeper than 64 levels are errors. Every error is a
// std::runtime_error whose message names the file and the widget's path in the tree (names joined
// by "/", "#i" for an unnamed child).
#include <nlohmann/json.hpp>
#include <string>

#include "engine/resources.h"
#include "engine/widgets.h"

namespace engine {

// Builds the tree of a layout file below the resource root.
std::shared_ptr<Widget> loadLayout(const std::string& relativePath);
// Builds the tree from layout text; `source` names it in error messages.
std::shared_ptr<Widget> loadLayoutFromString(const std::string& text, const std::string& source);
std::shared_ptr<Widget> loadLayoutFromJson(const nlohmann::json& doc, const std::string& source);

// A packaged JSON file below the resource root (Resources::readJson); throws
// std::runtime_error naming the path (and the line and column of a fault) when it is missing,
// too large or breaks a rule of the JSON reader.
nlohmann::json readJson(const std::string& relativePath);

}  // namespace engine
