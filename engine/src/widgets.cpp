/*
 * Implements touch delivery, lookup by name, and the content and sizes of labels, images, bars,
 * scroll views and rich text. Setters that take an image path or a font size check it before they
 * store it, so a bad value throws and leaves the old one in place. Where a widget adapts to its
 * content, its size then follows from the image or from text measurement. Rich text works in
 * stages: elements are edited, formatText measures them, and lines() builds the runs when they are
 * asked for.
 */
#include "engine/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "engine/action.h"
#include "engine/resources.h"
#include "engine/text_metrics.h"
#include "pool.h"

namespace engine {

namespace {

// Checks that a non-empty path is a packaged image; gives its size (0 x 0 for "").
Size checkedImage(const std::string& path) {
    if (path.empty()) return {};
    return Resources::instance().imageSize(path);
}

double checkedFontSize(double size) {
    // isfinite turns away NaN and both infinities; the second test turns away zero and negative
    // sizes.
    if (!(std::isfinite(size) && size > 0))
        throw std::invalid_argument("font size must be positive, got " + std::to_string(size));
    return size;
}

// Searches depth first, testing each child before its own descendants, so the first match in tree
// order wins. The starting node is not tested; callers do that themselves. Nodes that are not
// widgets cannot match but are still searched below.
WidgetPtr seekIn(const Node& node, const std::string& name) {
    for (const auto& c : node.children()) {
        if (auto w = std::dynamic_pointer_cast<Widget>(c); w && w->name() == name) return w;
        if (auto found = seekIn(*c, name)) return found;
    }
    return nullptr;
}

}  // namespace

// ---- Widget -----------------------------------------------------------------------------

bool Widget::takesTouches() const {
    if (!enabled_ || !touchEnabled_) return false;
    // Visibility is inherited, so one hidden ancestor is enough to refuse the touch. The enabled
    // and touch flags are read from this widget alone.
    for (const Node* n = this; n; n = n->parent())
        if (!n->isVisible()) return false;
    return true;
}

bool Widget::touch(TouchEventType type) {
    if (!takesTouches()) return false;
    // Listeners may remove this widget or replace themselves.
    NodePtr keep = weak_from_this().lock();
    // The copy in fn keeps the running function alive if the listener assigns a new one. click_ is
    // read only after this call, so a click listener set by an Ended handler already applies to
    // the same touch.
    if (auto fn = touch_) fn(*this, type);
    if (type == TouchEventType::Ended)
        if (auto fn = click_) fn(*this);
    return true;
}

bool Widget::tap() {
    if (!touch(TouchEventType::Began)) return false;
    // A Began handler may have hidden or disabled the widget; the touch still ends.
    NodePtr keep = weak_from_this().lock();
    // The listeners are called directly because touch() would ask takesTouches() again and drop
    // the Ended event.
    if (auto fn = touch_) fn(*this, TouchEventType::Ended);
    if (auto fn = click_) fn(*this);
    return true;
}

static WidgetPtr namedIn(const Widget& root, const std::string& name) {
    auto w = root.seekWidgetByName(name);
    if (!w)
        throw std::runtime_error("no widget named \"" + name + "\" under \"" + root.name() + "\"");
    return w;
}

// A missing name throws in namedIn, so false means that the widget was found but did not take the
// touch.
bool Widget::tap(const std::string& name) {
    return namedIn(*this, name)->tap();
}

bool Widget::touch(const std::string& name, TouchEventType type) {
    return namedIn(*this, name)->touch(type);
}

// Results of earlier searches below one widget, by name. An entry is used only after its
// KeptSearch confirms that it still stands; otherwise seekWidgetByName searches again and
// overwrites it.
struct Widget::FoundIndex {
    struct Hash {
        using is_transparent = void;
        // Widget names tell apart by their length and their ends: only those are hashed. Not
        // noexcept, so that the map keeps each name's hash and compares it first.
        std::size_t operator()(std::string_view s) const {
            // For names of 8 to 15 bytes, head and tail overlap. Longer names that differ only in
            // the middle collide: "button_a1_selected" and "button_a2_selected" share their
            // length, first 8 and last 8 bytes. The map still compares whole names, so a collision
            // costs time, not correctness.
            std::uint64_t head = 0, tail = 0;
            if (s.size() >= 8) {
                std::memcpy(&head, s.data(), 8);
                std::memcpy(&tail, s.data() + s.size() - 8, 8);
            } else {
                // Short names are packed whole into head, one byte at a time: "ab" becomes 0x6162,
                // and tail stays 0.
                for (char c : s) head = head << 8 | static_cast<unsigned char>(c);
            }
            const std::uint64_t h = (head * 0x9E3779B97F4A7C15ull ^ tail) * 0xC2B2AE3D27D4EB4Full;
            // Folds the high bits of the product into the low ones and adds the length, which
            // tells apart names whose ends are equal.
            return static_cast<std::size_t>(h ^ h >> 29 ^ s.size());
        }
    };
    std::unordered_map<std::string, KeptSearch, Hash, std::equal_to<>> byName;
};

Widget::~Widget() = default;

// Names come from code and from scripts: the index forgets everything past this many.
constexpr std::size_t kFoundNames = 256;

WidgetPtr Widget::seekWidgetByName(const std::string& name) const {
    // The empty name is every unnamed widget's, whose joining nothing counts.
    if (name.empty()) return seekUncached(name);
    // Created at the first named search, so widgets that are never searched carry no index.
    if (!found_) found_ = std::make_shared<FoundIndex>();
    auto it = found_->byName.find(name);
    WidgetPtr w;
    if (it != found_->byName.end() && it->second.stands(*this, name, w)) return w;
    KeptSearch kept = KeptSearch::of(name);
    w = seekUncached(name);
    kept.hold(w);
    if (it == found_->byName.end()) {
        // Only a new name can fill the index, since a known one is overwritten in place. Clearing
        // invalidates iterators, but `it` is set again by the emplace below.
        if (found_->byName.size() >= kFoundNames) found_->byName.clear();
        it = found_->byName.emplace(name, KeptSearch{}).first;
    }
    it->second = kept;
    return w;
}

WidgetPtr Widget::seekUncached(const std::string& name) const {
    if (this->name() == name) {
        // The lock gives null when no shared_ptr owns this widget; the search then goes on among
        // the descendants instead of throwing as shared_from_this would.
        auto self = std::const_pointer_cast<Widget>(
            std::static_pointer_cast<const Widget>(weak_from_this().lock()));
        if (self) return self;
    }
    return seekIn(*this, name);
}

void Widget::throwMissing(const std::string& name, const char* type) const {
    // Throws its own "no widget named" error if the name is not found, so the message below is
    // reached only for a widget of another type.
    auto w = namedIn(*this, name);
    throw std::runtime_error("widget \"" + name + "\" is a " + w->typeName() + ", not a " + type);
}

// Unlike the member function, this accepts a root that is not a widget and walks the tree at each
// call, without an index. A null root gives null.
WidgetPtr seekWidgetByName(const NodePtr& root, const std::string& name) {
    if (!root) return nullptr;
    if (auto w = std::dynamic_pointer_cast<Widget>(root); w && w->name() == name) return w;
    return seekIn(*root, name);
}

// ---- Layout, Button -----------------------------------------------------------------------

void Layout::setBackGroundImage(const std::string& path) {
    // Called only for its exception: an unknown path throws before background_ changes. An empty
    // path passes and is stored.
    checkedImage(path);
    background_ = path;
}

void Button::setTitleFontSize(double size) {
    titleFontSize_ = checkedFontSize(size);
}

void Button::loadTextureNormal(const std::string& path) {
    Size s = checkedImage(path);
    normal_ = path;
    // Only the normal image sizes the button; the pressed and disabled ones never do. An empty
    // path keeps the previous size.
    if (isIgnoreContentAdaptWithSize() && !path.empty()) setContentSize(s);
}
void Button::loadTexturePressed(const std::string& path) {
    checkedImage(path);
    pressed_ = path;
}
void Button::loadTextureDisabled(const std::string& path) {
    checkedImage(path);
    disabled_ = path;
}
void Button::loadTextures(const std::string& normal, const std::string& pressed,
                          const std::string& disabled) {
    // Check all before changing anything.
    checkedImage(normal);
    checkedImage(pressed);
    checkedImage(disabled);
    // Goes through the setter because the normal image may also resize the button. The other two
    // have been checked above and need only storing.
    loadTextureNormal(normal);
    pressed_ = pressed;
    disabled_ = disabled;
}

// ---- Labels -------------------------------------------------------------------------------

std::shared_ptr<Text> Text::create(const std::string& text, const std::string& font,
                                   double fontSize) {
    auto t = pool::make<Text>();
    t->setFontName(font);
    t->setFontSize(fontSize);
    t->setString(text);
    return t;
}

void Text::setString(std::string text) {
    text_ = std::move(text);
    fitSize();
}

void Text::setFontSize(double size) {
    fontSize_ = checkedFontSize(size);
    fitSize();
}

void Text::enableOutline(Color4 color, int size) {
    outlineColor_ = color;
    outlineSize_ = std::max(size, 0);
}

void Text::ignoreContentAdaptWithSize(bool ignore) {
    Widget::ignoreContentAdaptWithSize(ignore);
    // Turning adaptation on resizes the label at once. Turning it off leaves the last size in
    // place, since fitSize then returns early.
    fitSize();
}

void Text::fitSize() {
    if (!isIgnoreContentAdaptWithSize()) return;
    auto e = measureText(text_, fontSize_);
    setContentSize({e.width, e.height});
}

std::shared_ptr<TextBMFont> TextBMFont::create(const std::string& text,
                                               const std::string& fntFile) {
    auto t = pool::make<TextBMFont>();
    t->setFntFile(fntFile);
    t->setString(text);
    return t;
}

void TextBMFont::setString(std::string text) {
    text_ = std::move(text);
    // The size comes from the general text measurement at kNominalSize, not from the font file,
    // which is why setFntFile does not measure again.
    if (isIgnoreContentAdaptWithSize()) {
        auto e = measureText(text_, kNominalSize);
        setContentSize({e.width, e.height});
    }
}

namespace {
// Fonts are packaged files, which stay as they are while the resource root does: each is
// looked for on disk once per root.
bool fontFound(const std::string& path) {
    static std::uint64_t generation = 0;
    static std::unordered_set<std::string> found;
    const auto& res = Resources::instance();
    // Resources::setRoot raises the generation, so fonts found under an earlier root are forgotten
    // here.
    if (generation != res.generation()) {
        found.clear();
        generation = res.generation();
    }
    if (found.count(path) != 0) return true;
    // A missing font is not remembered and is looked for again next time. Past 1024 remembered
    // paths, further fonts still work but are looked up on disk at each call.
    if (!res.exists(path)) return false;
    if (found.size() < 1024) found.insert(path);
    return true;
}
}  // namespace

void TextBMFont::setFntFile(const std::string& path) {
    if (!fontFound(path))
        throw std::runtime_error("bitmap font not found: " + path);
    fnt_ = path;
}

// ---- Images and bars ----------------------------------------------------------------------

std::shared_ptr<ImageView> ImageView::create(const std::string& path) {
    auto v = std::make_shared<ImageView>();
    v->loadTexture(path);
    return v;
}

void ImageView::loadTexture(const std::string& path) {
    Size s = checkedImage(path);
    image_ = path;
    // An empty path sets an adapting view to 0 x 0, whereas Button and LoadingBar keep their size.
    if (isIgnoreContentAdaptWithSize()) setContentSize(s);
}

std::shared_ptr<LoadingBar> LoadingBar::create(const std::string& path, double percent) {
    auto b = std::make_shared<LoadingBar>();
    b->loadTexture(path);
    b->setPercent(percent);
    return b;
}

void LoadingBar::setPercent(double p) {
    // std::clamp would let NaN through, because its comparisons with NaN are false. Infinities
    // need no such care and clamp to 0 or 100.
    if (std::isnan(p)) p = 0;
    percent_ = std::clamp(p, 0.0, 100.0);
}

void LoadingBar::loadTexture(const std::string& path) {
    Size s = checkedImage(path);
    image_ = path;
    if (isIgnoreContentAdaptWithSize() && !path.empty()) setContentSize(s);
}

// ---- ScrollView ---------------------------------------------------------------------------

// Tag of the scroll action on the inner container.
static constexpr int kScrollActionTag = 0x5C011;

std::shared_ptr<ScrollView> ScrollView::create() {
    return std::make_shared<ScrollView>();
}

ScrollView::ScrollView() : inner_(std::make_shared<Layout>()) {
    touchEnabled_ = true;
    // addChild stores only a raw pointer to this view, so it can run in the constructor, before a
    // shared_ptr owns the view.
    addChild(inner_);
}

// The container is at least as large as the view on each axis: a requested 150 x 800 in a 200 x
// 300 view gives 200 x 800.
Size ScrollView::innerContainerSize() const {
    Size view = contentSize();
    return {std::max(innerSize_.width, view.width), std::max(innerSize_.height, view.height)};
}

void ScrollView::setInnerContainerSize(Size s) {
    innerSize_ = s;
    inner_->setContentSize(innerContainerSize());
}

void ScrollView::scrollTo(double y, double seconds) {
    // Ends a scroll still under way, so that two moves do not pull the container to different
    // places. The size is then set again because the view may have been resized since the last
    // call. A duration of zero or less jumps at once.
    inner_->stopActionByTag(kScrollActionTag);
    inner_->setContentSize(innerContainerSize());
    if (seconds <= 0) {
        inner_->setPosition(inner_->position().x, y);
        return;
    }
    auto move = MoveTo::create(seconds, {inner_->position().x, y});
    move->setTag(kScrollActionTag);
    inner_->runAction(move);
}

void ScrollView::jumpToBottom() {
    scrollTo(0, 0);
}
void ScrollView::jumpToTop() {
    // y is 0 at the bottom and negative above it: a view 300 high over a container 800 high is at
    // its top at 300 - 800 = -500.
    scrollTo(contentSize().height - innerContainerSize().height, 0);
}
void ScrollView::scrollToBottom(double seconds, bool) {
    scrollTo(0, seconds);
}
void ScrollView::scrollToTop(double seconds, bool) {
    scrollTo(contentSize().height - innerContainerSize().height, seconds);
}
bool ScrollView::isAtBottom() const {
    return inner_->position().y == 0;
}
bool ScrollView::isAtTop() const {
    // Exact comparison works after a jump because jumpToTop computes the same expression. When the
    // content is no taller than the view, both ends lie at y = 0, and the view can be at top and
    // bottom at once.
    return inner_->position().y == contentSize().height - innerContainerSize().height;
}

// ---- Rich text ------------------------------------------------------------------------------

std::shared_ptr<RichElementText> RichElementText::create(int tag, Color3 color,
                                                         std::uint8_t opacity, std::string&& text,
                                                         std::string&& fontName, double fontSize) {
    // checkedFontSize runs before the element is built, so if it throws, the caller's strings have
    // not been moved from.
    return pool::make<RichElementText>(tag, color, opacity, std::move(text),
                                             std::move(fontName), checkedFontSize(fontSize));
}

std::shared_ptr<RichElementImage> RichElementImage::create(int tag, Color3 color,
                                                           std::uint8_t opacity,
                                                           const std::string& path) {
    // Asks Resources directly instead of checkedImage, so an empty path throws here too.
    Size s = Resources::instance().imageSize(path);
    return std::make_shared<RichElementImage>(tag, color, opacity, path, s);
}

std::shared_ptr<RichText> RichText::create() {
    return pool::make<RichText>();
}

void RichText::pushBackElement(RichElementPtr e) {
    if (!e) throw std::invalid_argument("rich text: null element");
    // Runs not yet built refer to the elements as they were at the last formatText, so they are
    // built before the list changes. The other edits do the same.
    settleLines();
    elements_.push_back(std::move(e));
    stale_ = true;
}

void RichText::insertElement(RichElementPtr e, std::size_t index) {
    if (!e) throw std::invalid_argument("rich text: null element");
    settleLines();
    // An index equal to the count is allowed and appends.
    if (index > elements_.size())
        throw std::invalid_argument("rich text: insert at " + std::to_string(index) + " of " +
                                    std::to_string(elements_.size()) + " elements");
    elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(index), std::move(e));
    stale_ = true;
}

void RichText::removeElement(std::size_t index) {
    if (index >= elements_.size())
        throw std::invalid_argument("rich text: no element " + std::to_string(index) + " of " +
                                    std::to_string(elements_.size()));
    settleLines();
    elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(index));
    stale_ = true;
}

void RichText::removeElement(const RichElementPtr& e) {
    // Compares pointers, not contents, and removes the first match only. An element that is not in
    // the list is ignored, whereas the overload by index throws. settleLines does not alter
    // elements_, so `it` stays valid across it.
    auto it = std::find(elements_.begin(), elements_.end(), e);
    if (it == elements_.end()) return;
    settleLines();
    elements_.erase(it);
    stale_ = true;
}

namespace {
// Measures the lines, and lays out their runs into `lines` with kRuns: compiled apart, so that
// measuring alone keeps the line it builds in registers.
template <bool kRuns>
Size layOutElements(const std::vector<RichElementPtr>& elements, bool wrap, double maxWidth,
                    std::vector<RichLine>* lines) {
    // The current line: its size apart from its runs, so that measuring keeps it in registers.
    double width = 0, height = 0;
    [[maybe_unused]] std::vector<RichRun> runs;
    bool any = false;      // the line holds a run
    std::size_t last = 0;  // the element of its last run
    double y = 0, widest = 0;
    // Ends the current line; an empty line (two breaks in a row) takes `emptyHeight`.
    auto closeLine = [&](double emptyHeight) __attribute__((always_inline)) {
        if (!any) height = emptyHeight;
        if constexpr (kRuns) {
            lines->push_back(RichLine{y, width, height, std::move(runs)});
            // A moved-from vector has an unspecified content; clearing it makes it empty for the
            // next line.
            runs.clear();
        }
        y += height;
        widest = std::max(widest, width);
        width = height = 0;
        any = false;
    };
    auto runFor = [&](std::size_t index, double h) __attribute__((always_inline))->RichRun* {
        // A line holds one run per element, so consecutive characters of the same text extend its
        // last run. A new run starts at the width reached so far, which is why callers add to
        // `width` only after this call.
        if (!any || last != index) {
            if constexpr (kRuns) runs.push_back(RichRun{index, "", width, 0, h});
            any = true;
            last = index;
        }
        height = std::max(height, h);
        if constexpr (kRuns) return &runs.back();
        return nullptr;
    };
    // The first item of a line is accepted whatever its width; otherwise one wider than maxWidth
    // would never be placed. With items 20 wide and maxWidth 50, the third starts a new line, as
    // 40 + 20 > 50.
    auto fits = [&](double w) { return !wrap || !any || width + w <= maxWidth; };

    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& el = elements[i];
        if (el->type() == RichElement::Type::Image) {
            auto& img = static_cast<const RichElementImage&>(*el);
            double w = img.size().width;
            // fits() fails only when the line already holds a run, so the empty height passed here
            // is not used.
            if (!fits(w)) closeLine(0);
            // When only measuring, runFor returns null but has still raised the line's height.
            if (RichRun* run = runFor(i, img.size().height)) run->width += w;
            width += w;
            continue;
        }
        auto& txt = static_cast<const RichElementText&>(*el);
        const double size = txt.fontSize();
        const double h = lineHeightFor(size);
        // Stepped through in place: a malformed byte is one U+FFFD, as decodeUtf8 reads it.
        const std::string_view text = txt.text();
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t from = at;
            const base::utf8::Char ch = base::utf8::step(text, at);
            const char32_t c = ch.code;
            at += ch.length;
            if (c == U'\n') {
                closeLine(h);
                continue;
            }
            double w = charAdvance(c, size);
            // Text wraps between any two characters; word boundaries play no part.
            if (!fits(w)) closeLine(h);
            if (RichRun* run = runFor(i, h)) {
                // A malformed byte is written as the character it stands for.
                const std::string_view bytes =
                    c == 0xFFFD ? std::string_view("\xEF\xBF\xBD") : text.substr(from, ch.length);
                // A run holds at most the rest of its element's text: one allocation, if any.
                if (run->text.empty()) run->text.reserve(text.size() - from + bytes.size());
                run->text += bytes;
                run->width += w;
            }
            width += w;
        }
    }
    // Closes a last line that has no line feed. After a final line feed `any` is false, so "a\n"
    // is one line here, where measureText counts two.
    if (any) closeLine(0);
    return {widest, y};
}
}  // namespace

Size RichText::layOut(bool wrap, double maxWidth, std::vector<RichLine>* lines) const {
    if (lines) return layOutElements<true>(elements_, wrap, maxWidth, lines);
    return layOutElements<false>(elements_, wrap, maxWidth, nullptr);
}

void RichText::formatText() {
    // Wrap and width are kept for lines(), which may run after the content size has changed and
    // must break the lines as they were measured here.
    layoutWrap_ = !isIgnoreContentAdaptWithSize();
    layoutWidth_ = contentSize().width;
    // The runs of each line are laid out when first asked for: the screen reads only sizes.
    lines_.clear();
    linesPending_ = true;
    laidOut_ = layOut(layoutWrap_, layoutWidth_, nullptr);
    // Wrapped text keeps the size it was given; the measured one is then only held in laidOut_.
    if (!layoutWrap_) setContentSize(laidOut_);
    stale_ = false;
}

const std::vector<RichLine>& RichText::lines() const {
    if (linesPending_) {
        // formatText has emptied lines_, so the runs are appended to an empty list. Until it is
        // called again, later calls return this same layout, even if elements have been edited
        // since.
        layOut(layoutWrap_, layoutWidth_, &lines_);
        linesPending_ = false;
    }
    return lines_;
}

void RichText::settleLines() {
    // The elements are about to change: the last layout's runs are laid out from them first.
    if (linesPending_) lines();
}

std::string RichText::plainText() const {
    std::string out;
    // Images add nothing. Text is joined as stored, so a malformed byte stays as it is here, while
    // the runs carry U+FFFD in its place.
    for (const auto& e : elements_)
        if (e->type() == RichElement::Type::Text)
            out += static_cast<const RichElementText&>(*e).text();
    return out;
}

}  // namespace engine
