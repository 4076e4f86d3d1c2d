#pragma once
// Widgets: the node types that layout files build (engine/layout_loader.h), with touch
// handling that tests and the command-line program drive by name:
//
//   auto root = loadLayout("ui/battle_main.json");
//   root->child<Button>("button_changemap")->addClickEventListener([](Widget&) { ... });
//   root->tap("button_changemap");
//
// Touches. A widget takes touches when it is enabled, touch-enabled and it and all its
// ancestors are visible. Buttons and scroll views are touch-enabled from the start, other
// widgets once setTouchEnabled(true) (or "touchEnabled": true in the layout). A touch sends
// the touch listener Began / Moved / Ended / Canceled; Ended is followed by the click listener.
// tap() is Began then Ended. A widget that does not take touches gets nothing.
// Listeners may remove their widget or replace the listeners.
//
// Anchors: buttons, labels, images and bars are anchored at their centre (0.5, 0.5) from the
// start, containers, scroll views and rich text at their lower left corner (0, 0).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/node.h"

namespace engine {

struct Color4 {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
    bool operator==(const Color4&) const = default;
};

enum class TouchEventType { Began, Moved, Ended, Canceled };

class Widget;
using WidgetPtr = std::shared_ptr<Widget>;

// A search by name from a root, kept while the same search would give the same: no widget of
// that name has joined a tree or been named in one since (Node::nameGenerationOf), and the
// widget found is still under that root with that name. Widgets keep their searches so; a
// caller that asks for one name again and again may keep its own.
struct KeptSearch {
    std::weak_ptr<Widget> widget;
    bool none = false;                       // the search found nothing
    const std::uint64_t* counter = nullptr;  // Node::nameGenerationOf the name
    std::uint64_t generation = 0;            // its value then

    // Whether it still gives the answer of a search of `name` from `root`, then in `found`.
    bool stands(const Node& root, const std::string& name, WidgetPtr& found) const;
    // A search of `name` about to be made; hold() takes its answer.
    static KeptSearch of(const std::string& name);
    void hold(const WidgetPtr& found) {
        widget = found;
        none = found == nullptr;
    }
};

class Widget : public Node {
  public:
    static std::shared_ptr<Widget> create() { return std::make_shared<Widget>(); }
    Widget() { searchable_ = true; }
    ~Widget() override;
    // The layout type name ("Widget", "Layout", "Button", ...).
    static constexpr const char* kTypeName = "Widget";
    virtual const char* typeName() const { return kTypeName; }

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    bool isBright() const { return bright_; }
    void setBright(bool on) { bright_ = on; }
    bool isTouchEnabled() const { return touchEnabled_; }
    void setTouchEnabled(bool on) { touchEnabled_ = on; }

    // true (the default for images, labels and rich text): the widget sizes itself from its
    // content (image, text). false: it keeps the size given with setContentSize.
    bool isIgnoreContentAdaptWithSize() const { return ignoreSize_; }
    virtual void ignoreContentAdaptWithSize(bool ignore) { ignoreSize_ = ignore; }

    using ClickListener = std::function<void(Widget&)>;
    using TouchListener = std::function<void(Widget&, TouchEventType)>;
    // Each replaces the previous listener; an empty function removes it.
    void addClickEventListener(ClickListener fn) { click_ = std::move(fn); }
    void addTouchEventListener(TouchListener fn) { touch_ = std::move(fn); }

    // Whether a touch reaches this widget now (see the top of this file).
    bool takesTouches() const;
    // Sends a tap or one touch event to this widget; false when it does not take touches.
    bool tap();
    bool touch(TouchEventType type);
    // The same for the widget of that name in this tree (this one included). Throws
    // std::runtime_error naming it when there is none.
    bool tap(const std::string& name);
    bool touch(const std::string& name, TouchEventType type);

    // The first widget of that name in this tree, this one included, depth first in child
    // order; nullptr when none. What a search found is kept, by name, and serves again while
    // no widget of that name has joined a tree or been named since and the widget found is
    // still in this tree under that name.
    WidgetPtr seekWidgetByName(const std::string& name) const;
    // The same, of type T; throws std::runtime_error naming the widget when it is missing or
    // of another type.
    template <class T>
    std::shared_ptr<T> child(const std::string& name) const {
        auto w = std::dynamic_pointer_cast<T>(seekWidgetByName(name));
        if (!w) throwMissing(name, T::kTypeName);
        return w;
    }

  private:
    [[noreturn]] void throwMissing(const std::string& name, const char* type) const;
    WidgetPtr seekUncached(const std::string& name) const;

    struct FoundIndex;
    mutable std::shared_ptr<FoundIndex> found_;  // made by the first search from here
    bool enabled_ = true;
    bool bright_ = true;
    bool ignoreSize_ = true;

  protected:
    bool touchEnabled_ = false;
    ClickListener click_;
    TouchListener touch_;
};

// Inline: searches ask at every call.
inline bool KeptSearch::stands(const Node& root, const std::string& name,
                               WidgetPtr& found) const {
    if (!counter || *counter != generation) return false;
    if (none) {
        found = nullptr;
        return true;
    }
    auto w = widget.lock();
    if (!w || w->name() != name) return false;
    const Node* n = w.get();
    while (n && n != &root) n = n->parent();
    if (!n) return false;
    found = std::move(w);
    return true;
}

inline KeptSearch KeptSearch::of(const std::string& name) {
    KeptSearch kept;
    kept.counter = Node::nameGenerationOf(name);
    kept.generation = *kept.counter;
    return kept;
}

// First widget of that name in the tree under `root` (root included), or nullptr.
WidgetPtr seekWidgetByName(const NodePtr& root, const std::string& name);

// A plain container ("Layout" in layout files; "Widget" and "Panel" too).
class Layout : public Widget {
  public:
    static std::shared_ptr<Layout> create() { return std::make_shared<Layout>(); }
    static constexpr const char* kTypeName = "Layout";
    const char* typeName() const override { return kTypeName; }
    // Optional background image ("" for none); must be a packaged image.
    const std::string& backgroundImage() const { return background_; }
    void setBackGroundImage(const std::string& path);

  private:
    std::string background_;
};

// A push button with a title.
class Button : public Widget {
  public:
    static std::shared_ptr<Button> create() { return std::make_shared<Button>(); }
    Button() {
        touchEnabled_ = true;
        setAnchorPoint({0.5, 0.5});
    }
    static constexpr const char* kTypeName = "Button";
    const char* typeName() const override { return kTypeName; }

    const std::string& titleText() const { return title_; }
    void setTitleText(std::string text) { title_ = std::move(text); }
    double titleFontSize() const { return titleFontSize_; }
    // Throws std::invalid_argument unless the size is positive and finite, as for labels.
    void setTitleFontSize(double size);
    Color3 titleColor() const { return titleColor_; }
    void setTitleColor(Color3 c) { titleColor_ = c; }

    // Images by state; "" means none. A non-empty path must be a packaged image (else
    // std::runtime_error naming it). While the button adapts to its content, the normal image
    // gives its size.
    const std::string& normalImage() const { return normal_; }
    const std::string& pressedImage() const { return pressed_; }
    const std::string& disabledImage() const { return disabled_; }
    void loadTextureNormal(const std::string& path);
    void loadTexturePressed(const std::string& path);
    void loadTextureDisabled(const std::string& path);
    void loadTextures(const std::string& normal, const std::string& pressed,
                      const std::string& disabled);

  private:
    std::string title_;
    double titleFontSize_ = 24;
    Color3 titleColor_;
    std::string normal_, pressed_, disabled_;
};

// A system-font label, with an optional outline.
class Text : public Widget {
  public:
    static std::shared_ptr<Text> create(const std::string& text = "", const std::string& font = "",
                                        double fontSize = 24);
    Text() { setAnchorPoint({0.5, 0.5}); }
    static constexpr const char* kTypeName = "Text";
    const char* typeName() const override { return kTypeName; }

    const std::string& string() const { return text_; }
    void setString(std::string text);
    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    const std::string& fontName() const { return fontName_; }
    void setFontName(std::string name) { fontName_ = std::move(name); }
    Color4 textColor() const { return textColor_; }
    void setTextColor(Color4 c) { textColor_ = c; }

    // Outline of `size` points; size <= 0 is no outline.
    void enableOutline(Color4 color, int size);
    void disableOutline() { outlineSize_ = 0; }
    bool isOutlineEnabled() const { return outlineSize_ > 0; }
    Color4 outlineColor() const { return outlineColor_; }
    int outlineSize() const { return outlineSize_; }

    void ignoreContentAdaptWithSize(bool ignore) override;

  private:
    void fitSize();

    std::string text_;
    std::string fontName_;
    double fontSize_ = 24;
    Color4 textColor_;
    Color4 outlineColor_{0, 0, 0, 255};
    int outlineSize_ = 0;
};

// A bitmap-font label. The font file must exist below the resource root (else
// std::runtime_error naming it). Measured as a system font of size 30.
class TextBMFont : public Widget {
  public:
    static constexpr double kNominalSize = 30;
    // Throws for a missing font file.
    static std::shared_ptr<TextBMFont> create(const std::string& text, const std::string& fntFile);
    TextBMFont() { setAnchorPoint({0.5, 0.5}); }
    static constexpr const char* kTypeName = "TextBMFont";
    const char* typeName() const override { return kTypeName; }

    const std::string& string() const { return text_; }
    void setString(std::string text);
    const std::string& fntFile() const { return fnt_; }
    void setFntFile(const std::string& path);

  private:
    std::string text_;
    std::string fnt_;
};

// An image; loadTexture replaces it.
class ImageView : public Widget {
  public:
    // Throws std::runtime_error naming a path that is not a packaged image ("" is no image).
    static std::shared_ptr<ImageView> create(const std::string& path = "");
    ImageView() { setAnchorPoint({0.5, 0.5}); }
    static constexpr const char* kTypeName = "ImageView";
    const char* typeName() const override { return kTypeName; }

    const std::string& imagePath() const { return image_; }
    void loadTexture(const std::string& path);

  private:
    std::string image_;
};

// A bar filled to a percentage.
class LoadingBar : public Widget {
  public:
    enum class Direction { Left, Right };
    static std::shared_ptr<LoadingBar> create(const std::string& path = "", double percent = 0);
    LoadingBar() { setAnchorPoint({0.5, 0.5}); }
    static constexpr const char* kTypeName = "LoadingBar";
    const char* typeName() const override { return kTypeName; }

    double percent() const { return percent_; }
    // Clamped to 0..100; NaN counts as 0.
    void setPercent(double p);
    const std::string& imagePath() const { return image_; }
    void loadTexture(const std::string& path);
    Direction direction() const { return direction_; }
    void setDirection(Direction d) { direction_ = d; }

  private:
    std::string image_;
    double percent_ = 0;
    Direction direction_ = Direction::Left;
};

// A scrolling view. Its inner container (a child Layout named "") holds the children that a
// layout file gives it; nodes added with addChild stand beside it, in the view's coordinates.
// Scrolling moves the inner container: y = 0 is scrolled to the bottom, y = view height -
// inner height to the top. The inner container is never smaller than the view.
class ScrollView : public Widget {
  public:
    enum class Direction { None, Vertical, Horizontal, Both };
    static std::shared_ptr<ScrollView> create();
    ScrollView();
    static constexpr const char* kTypeName = "ScrollView";
    const char* typeName() const override { return kTypeName; }

    const std::shared_ptr<Layout>& innerContainer() const { return inner_; }
    Size innerContainerSize() const;
    void setInnerContainerSize(Size s);
    Direction direction() const { return direction_; }
    void setDirection(Direction d) { direction_ = d; }
    bool isBounceEnabled() const { return bounce_; }
    void setBounceEnabled(bool on) { bounce_ = on; }

    void jumpToBottom();
    void jumpToTop();
    // Scrolls over `seconds` on the clock (a move of the inner container); 0 jumps.
    void scrollToBottom(double seconds, bool attenuated);
    void scrollToTop(double seconds, bool attenuated);
    // Scrolled to the bottom / the top (the inner container's y, after a scroll ends).
    bool isAtBottom() const;
    bool isAtTop() const;

  private:
    void scrollTo(double y, double seconds);

    std::shared_ptr<Layout> inner_;
    Size innerSize_;
    Direction direction_ = Direction::Vertical;
    bool bounce_ = false;
};

// ---- Rich text ---------------------------------------------------------------------------

class RichElement {
  public:
    enum class Type { Text, Image };
    virtual ~RichElement() = default;
    Type type() const { return type_; }
    int tag() const { return tag_; }
    Color3 color() const { return color_; }
    std::uint8_t opacity() const { return opacity_; }

  protected:
    RichElement(Type t, int tag, Color3 c, std::uint8_t o)
        : type_(t), tag_(tag), color_(c), opacity_(o) {}

  private:
    Type type_;
    int tag_;
    Color3 color_;
    std::uint8_t opacity_;
};
using RichElementPtr = std::shared_ptr<RichElement>;

// A run of text; "\n" in it breaks the line.
class RichElementText : public RichElement {
  public:
    // Throws std::invalid_argument for a font size that is not positive and finite. Texts made
    // for the element are taken over by reference: a short text is copied at every move.
    static std::shared_ptr<RichElementText> create(int tag, Color3 color, std::uint8_t opacity,
                                                   std::string&& text, std::string&& fontName,
                                                   double fontSize);
    static std::shared_ptr<RichElementText> create(int tag, Color3 color, std::uint8_t opacity,
                                                   const std::string& text,
                                                   const std::string& fontName, double fontSize) {
        return create(tag, color, opacity, std::string(text), std::string(fontName), fontSize);
    }
    RichElementText(int tag, Color3 c, std::uint8_t o, std::string&& text, std::string&& font,
                    double size)
        : RichElement(Type::Text, tag, c, o),
          text_(std::move(text)),
          font_(std::move(font)),
          size_(size) {}
    const std::string& text() const { return text_; }
    const std::string& fontName() const { return font_; }
    double fontSize() const { return size_; }

  private:
    std::string text_, font_;
    double size_;
};

// A packaged image inside the text, sized by the image manifest.
class RichElementImage : public RichElement {
  public:
    // Throws std::runtime_error naming a path that is not a packaged image.
    static std::shared_ptr<RichElementImage> create(int tag, Color3 color, std::uint8_t opacity,
                                                    const std::string& path);
    RichElementImage(int tag, Color3 c, std::uint8_t o, std::string path, Size size)
        : RichElement(Type::Image, tag, c, o), path_(std::move(path)), size_(size) {}
    const std::string& path() const { return path_; }
    Size size() const { return size_; }

  private:
    std::string path_;
    Size size_;
};

// One piece of a laid-out line: a part of an element's text, or an image.
struct RichRun {
    std::size_t element = 0;  // index into elements()
    std::string text;         // for a text element: the characters on this line
    double x = 0;             // from the left edge
    double width = 0;
    double height = 0;  // line height of its font size, or the image height
};
struct RichLine {
    double y = 0;  // top of the line, measured down from the top of the content
    double width = 0;
    double height = 0;
    std::vector<RichRun> runs;
};

// Rich text: elements laid out in lines by the text metric (engine/text_metrics.h).
//
// Layout (formatText): elements go left to right; a character that would pass the wrap width
// starts a new line (characters are placed one by one, so CJK text and long words both wrap;
// a line always takes at least one character). "\n" ends the line; the text after the last
// "\n" makes a line only when it has characters, so "a\n" is one line and "a\n\n" two, the
// second empty with the height of its break's font size. The wrap width is the content width
// when ignoreContentAdaptWithSize(false) was set, none otherwise. The laid-out height is the
// sum of the line heights; while it adapts to its content, the content size becomes the
// laid-out size.
//
// Changing the elements marks the layout stale; laidOutSize() and lines() give the result of
// the last formatText().
class RichText : public Widget {
  public:
    static std::shared_ptr<RichText> create();
    static constexpr const char* kTypeName = "RichText";
    const char* typeName() const override { return kTypeName; }

    // Throws std::invalid_argument for a null element; insertElement also for an index above
    // the element count; removeElement(index) for an index out of range.
    void pushBackElement(RichElementPtr e);
    // Room for `count` elements in all, so that pushing them grows nothing.
    void reserveElements(std::size_t count) { elements_.reserve(count); }
    void insertElement(RichElementPtr e, std::size_t index);
    void removeElement(std::size_t index);
    // Removes that element if present.
    void removeElement(const RichElementPtr& e);
    const std::vector<RichElementPtr>& elements() const { return elements_; }

    void formatText();
    bool isLayoutStale() const { return stale_; }
    Size laidOutSize() const { return laidOut_; }
    double laidOutHeight() const { return laidOut_.height; }
    const std::vector<RichLine>& lines() const;
    // All text of the elements, images as nothing: handy in tests and dumps.
    std::string plainText() const;

  private:
    Size layOut(bool wrap, double maxWidth, std::vector<RichLine>* lines) const;
    void settleLines();

    std::vector<RichElementPtr> elements_;
    mutable std::vector<RichLine> lines_;
    mutable bool linesPending_ = false;  // lines_ still to be laid out from the last format
    bool layoutWrap_ = false;
    double layoutWidth_ = 0;
    Size laidOut_;
    bool stale_ = true;
};

}  // namespace engine
