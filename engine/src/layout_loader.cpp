/*
 * Builds a tree of widgets from a JSON layout, refusing anything it does not understand. A path is
 * read to text, the text is parsed, the document's "root" is checked, and build then makes one
 * widget per object and calls itself for the children. Each object gets its own Reader, which
 * checks value types and remembers the keys it was asked for, so that leftover keys can be
 * reported at the end. Faults are thrown as exceptions that name the source and the place in the
 * tree, and no partly built tree is returned.
 */
#include "engine/layout_loader.h"

#include <cmath>
#include <set>
#include <stdexcept>

#include "base/json_reader.h"
#include "engine/resources.h"

namespace engine {

using nlohmann::json;

namespace {

// Reads one widget object, reporting faults with the file and the widget's path.
class Reader {
  public:
    // Keeps a reference to the object, so the JSON document must outlive the reader; source and
    // path are its own copies.
    Reader(const json& obj, std::string source, std::string path)
        : obj_(obj), source_(std::move(source)), path_(std::move(path)) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(source_ + ": " + path_ + ": " + what);
    }

    // No screen needs a position, size, scale or font size past this; larger ones would only
    // make infinite extents (a text of 1e308 points is infinitely wide).
    static constexpr double kMaxMagnitude = 1e7;
    // Hands the value back so that a read can be wrapped in it. Both limits are themselves
    // allowed.
    double bounded(const char* key, double v) const {
        if (std::fabs(v) > kMaxMagnitude)
            fail(std::string("\"") + key + "\" must be between -10000000 and 10000000");
        return v;
    }

    // Asking for a key also marks it as known, even when it is absent. A key asked for by one
    // widget type alone is therefore refused on the others: "percent" works on a LoadingBar and is
    // an unknown key on a Button.
    bool has(const char* key) {
        used_.insert(key);
        return obj_.contains(key);
    }

    // The default stands in for an absent key only. A present value of the wrong type, null
    // included, is an error, and the other typed readers follow the same rule.
    std::string text(const char* key, const std::string& def = "") {
        if (!has(key)) return def;
        const auto& v = obj_[key];
        if (!v.is_string()) fail(std::string("\"") + key + "\" must be a text");
        return v.get<std::string>();
    }
    double number(const char* key, double def) {
        if (!has(key)) return def;
        const auto& v = obj_[key];
        if (!v.is_number() || !std::isfinite(v.get<double>()))
            fail(std::string("\"") + key + "\" must be a number");
        return bounded(key, v.get<double>());
    }
    // A number written as 2.0 is a floating value in the parsed JSON and is refused. Read as
    // signed, 18446744073709551615 would come out as -1, which is why the unsigned test goes
    // first.
    int integer(const char* key, int def) {
        if (!has(key)) return def;
        const auto& v = obj_[key];
        // Unsigned first: a value past the signed range must not wrap into it.
        if (!v.is_number_integer() ||
            (v.is_number_unsigned() && v.get<std::uint64_t>() > INT32_MAX) ||
            v.get<std::int64_t>() < INT32_MIN || v.get<std::int64_t>() > INT32_MAX)
            fail(std::string("\"") + key + "\" must be a whole number");
        return v.get<int>();
    }
    bool flag(const char* key, bool def) {
        if (!has(key)) return def;
        const auto& v = obj_[key];
        if (!v.is_boolean()) fail(std::string("\"") + key + "\" must be true or false");
        return v.get<bool>();
    }
    // [a, b] of numbers.
    bool pair(const char* key, double& a, double& b) {
        // When the key is absent a and b are left untouched, so callers must use them only after a
        // true result.
        if (!has(key)) return false;
        const auto& v = obj_[key];
        if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
            fail(std::string("\"") + key + "\" must be an array of two numbers");
        a = v[0].get<double>();
        b = v[1].get<double>();
        if (!std::isfinite(a) || !std::isfinite(b))
            fail(std::string("\"") + key + "\" must be finite");
        bounded(key, a);
        bounded(key, b);
        return true;
    }
    // Unsigned values too large for the signed type come out negative in this read and fail the
    // same test.
    static std::uint8_t component(const Reader& r, const json& v, const char* key) {
        if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)
            r.fail(std::string("\"") + key + "\" components must be whole numbers 0-255");
        return static_cast<std::uint8_t>(v.get<int>());
    }
    // [r, g, b] or, when `alpha`, also [r, g, b, a].
    bool color(const json& v, const char* key, Color4& out, bool alpha) const {
        if (!v.is_array() || (v.size() != 3 && !(alpha && v.size() == 4)))
            fail(std::string("\"") + key + "\" must be [r, g, b]" +
                 (alpha ? " or [r, g, b, a]" : ""));
        out.r = component(*this, v[0], key);
        out.g = component(*this, v[1], key);
        out.b = component(*this, v[2], key);
        // Four components get this far only when alpha is allowed; a colour of three is made
        // opaque.
        out.a = v.size() == 4 ? component(*this, v[3], key) : 255;
        return true;
    }
    bool color(const char* key, Color4& out, bool alpha) {
        if (!has(key)) return false;
        return color(obj_[key], key, out, alpha);
    }
    // Looking up a missing key in a constant JSON object is undefined, so call has first, as the
    // callers here do.
    const json& raw(const char* key) {
        used_.insert(key);
        return obj_[key];
    }

    // Unknown keys are most likely typos: refuse them.
    void checkKeys() const {
        // Must run after every read of the widget, since a key not asked for by then counts as
        // unknown.
        for (const auto& [k, v] : obj_.items())
            if (!used_.count(k)) fail("unknown key \"" + k + "\"");
    }

    // Runs `fn`, giving errors of the engine (missing images, fonts) this widget's place. A
    // broken manifest names its own file and line: the widget only asked first.
    template <class F>
    void guarded(F&& fn) const {
        // Exceptions of other types pass through unchanged.
        try {
            fn();
        } catch (const ManifestError&) {
            throw;
        } catch (const std::invalid_argument& e) {
            fail(e.what());
        } catch (const std::runtime_error& e) {
            fail(e.what());
        }
    }

    const std::string& source() const { return source_; }
    const std::string& path() const { return path_; }

  private:
    const json& obj_;
    std::string source_;
    std::string path_;
    std::set<std::string, std::less<>> used_;
};

Color3 rgb(const Color4& c) {
    return {c.r, c.g, c.b};
}

// Reads the keys that belong to one widget type; those shared by all types are read in build. An
// unknown type ends in fail, which does not return.
std::shared_ptr<Widget> makeOfType(Reader& r, const std::string& type) {
    if (type == "Layout" || type == "Widget" || type == "Panel") {
        auto w = Layout::create();
        std::string image = r.text("image");
        r.guarded([&] { w->setBackGroundImage(image); });
        return w;
    }
    if (type == "Button") {
        auto w = Button::create();
        w->setTitleText(r.text("title"));
        // The default is the new widget's own size, so a missing key sets the value it already
        // had.
        double titleSize = r.number("titleFontSize", w->titleFontSize());
        r.guarded([&] { w->setTitleFontSize(titleSize); });
        Color4 c;
        if (r.color("titleColor", c, false)) w->setTitleColor(rgb(c));
        std::string n = r.text("normal"), p = r.text("pressed"), d = r.text("disabled");
        r.guarded([&] { w->loadTextures(n, p, d); });
        return w;
    }
    if (type == "Text") {
        auto w = std::make_shared<Text>();
        w->setFontName(r.text("fontName"));
        double size = r.number("fontSize", w->fontSize());
        r.guarded([&] { w->setFontSize(size); });
        Color4 c;
        if (r.color("textColor", c, true)) w->setTextColor(c);
        if (r.has("outline")) {
            const json& o = r.raw("outline");
            if (!o.is_object()) r.fail("\"outline\" must be an object with \"color\" and \"size\"");
            // An empty "outline" object gives these defaults: opaque black, size 1.
            Color4 oc{0, 0, 0, 255};
            int osize = 1;
            // The reader tracks keys of the widget object alone, so unknown keys of this nested
            // object have to be refused here.
            for (const auto& [k, v] : o.items()) {
                if (k == "color") {
                    r.color(v, "outline color", oc, true);
                } else if (k == "size") {
                    if (!v.is_number_integer() || v.get<std::int64_t>() < 0 ||
                        v.get<std::int64_t>() > 1000)
                        r.fail("\"outline\" \"size\" must be a whole number 0-1000");
                    osize = v.get<int>();
                } else {
                    r.fail("unknown key \"" + k + "\" in \"outline\"");
                }
            }
            w->enableOutline(oc, osize);
        }
        w->setString(r.text("text"));
        return w;
    }
    if (type == "TextBMFont") {
        if (!r.has("fntFile")) r.fail("a TextBMFont needs \"fntFile\"");
        std::string fnt = r.text("fntFile"), text = r.text("text");
        std::shared_ptr<TextBMFont> w;
        r.guarded([&] { w = TextBMFont::create(text, fnt); });
        return w;
    }
    if (type == "ImageView") {
        std::string image = r.text("image");
        std::shared_ptr<ImageView> w;
        r.guarded([&] { w = ImageView::create(image); });
        return w;
    }
    if (type == "LoadingBar") {
        std::string image = r.text("image");
        double percent = r.number("percent", 0);
        // A second, narrower range than the one number checks, tested before the widget is made.
        if (percent < 0 || percent > 100) r.fail("\"percent\" must be 0-100");
        std::shared_ptr<LoadingBar> w;
        r.guarded([&] { w = LoadingBar::create(image, percent); });
        // "direction" takes different words on a LoadingBar and on a ScrollView, and has a
        // different default on each.
        std::string dir = r.text("direction", "left");
        if (dir == "right")
            w->setDirection(LoadingBar::Direction::Right);
        else if (dir != "left")
            r.fail("\"direction\" must be \"left\" or \"right\"");
        return w;
    }
    if (type == "ScrollView") {
        auto w = ScrollView::create();
        double iw = 0, ih = 0;
        if (r.pair("innerSize", iw, ih)) {
            if (iw < 0 || ih < 0) r.fail("\"innerSize\" must not be negative");
            w->setInnerContainerSize({iw, ih});
        }
        std::string dir = r.text("direction", "vertical");
        if (dir == "vertical")
            w->setDirection(ScrollView::Direction::Vertical);
        else if (dir == "horizontal")
            w->setDirection(ScrollView::Direction::Horizontal);
        else if (dir == "both")
            w->setDirection(ScrollView::Direction::Both);
        else if (dir == "none")
            w->setDirection(ScrollView::Direction::None);
        else
            r.fail("\"direction\" must be vertical, horizontal, both or none");
        w->setBounceEnabled(r.flag("bounce", false));
        return w;
    }
    if (type == "RichText") return RichText::create();
    r.fail("unknown widget type \"" + type + "\"");
}

// Deeper trees than any screen needs are refused before they strain the stack.
constexpr int kMaxDepth = 64;

// path names the place for messages, such as "(root)/menu/#2". The new widget belongs to the
// caller, and an exception from any depth drops all that was built so far.
std::shared_ptr<Widget> build(const json& obj, const std::string& source, const std::string& path,
                              int depth) {
    // The root has depth 1, so 64 levels are accepted and the 65th is refused before its content
    // is read.
    if (depth > kMaxDepth)
        throw std::runtime_error(source + ": " + path + ": widgets nested deeper than " +
                                 std::to_string(kMaxDepth) + " levels");
    if (!obj.is_object())
        throw std::runtime_error(source + ": " + path + ": a widget must be an object");
    Reader r(obj, source, path);
    if (!r.has("type")) r.fail("missing \"type\"");
    std::string type = r.text("type");
    // The type's own keys are applied first, so the shared settings below act on a widget that
    // already has its text or images.
    auto w = makeOfType(r, type);

    w->setName(r.text("name"));
    w->setTag(r.integer("tag", -1));
    // These two are reused by several pair reads; each use follows a successful read, so no old
    // value leaks into the next setting.
    double x = 0, y = 0;
    if (r.pair("position", x, y)) w->setPosition(x, y);
    if (r.pair("anchor", x, y)) w->setAnchorPoint({x, y});
    if (r.pair("size", x, y)) {
        if (x < 0 || y < 0) r.fail("\"size\" must not be negative");
        w->ignoreContentAdaptWithSize(false);
        w->setContentSize({x, y});
        // The inner size was set in makeOfType, before the outer size was read. Setting the same
        // value again lets the setter run with the new content size in place.
        if (auto sv = std::dynamic_pointer_cast<ScrollView>(w))
            sv->setInnerContainerSize(sv->innerContainerSize());
    }
    w->setVisible(r.flag("visible", true));
    w->setLocalZOrder(r.integer("zOrder", 0));
    if (r.has("scale")) {
        const json& s = r.raw("scale");
        // One number scales both axes and [2, 0.5] scales them apart. Any other kind of value goes
        // to pair, which fails on it, so a bad scale is not passed over.
        if (s.is_number()) {
            w->setScale(r.number("scale", 1));
        } else if (r.pair("scale", x, y)) {
            w->setScale(x, y);
        }
    }
    if (r.has("opacity")) {
        int o = r.integer("opacity", 255);
        // Tested before the cast, which would turn 256 into 0.
        if (o < 0 || o > 255) r.fail("\"opacity\" must be 0-255");
        w->setOpacity(static_cast<std::uint8_t>(o));
    }
    Color4 c;
    if (r.color("color", c, false)) w->setColor(rgb(c));
    // The default is the widget's current state, so leaving the key out keeps what its type starts
    // with.
    w->setTouchEnabled(r.flag("touchEnabled", w->isTouchEnabled()));
    w->setEnabled(r.flag("enabled", true));
    w->setBright(r.flag("bright", true));

    if (r.has("children")) {
        const json& kids = r.raw("children");
        if (!kids.is_array()) r.fail("\"children\" must be an array");
        NodePtr parent = w;
        // Children of a ScrollView go into its inner container instead of the view itself.
        if (auto sv = std::dynamic_pointer_cast<ScrollView>(w)) parent = sv->innerContainer();
        for (std::size_t i = 0; i < kids.size(); ++i) {
            std::string childName;
            // A lenient look ahead, just to label the child in messages. A name of the wrong type
            // is labelled by position here, such as "#0", and refused when the child itself is
            // built.
            if (kids[i].is_object() && kids[i].contains("name") && kids[i]["name"].is_string())
                childName = kids[i]["name"].get<std::string>();
            if (childName.empty()) childName = "#" + std::to_string(i);
            // A child is complete, with its own children, before it is attached; siblings are
            // added in file order.
            auto child = build(kids[i], source, path + "/" + childName, depth + 1);
            parent->addChild(child);
        }
    }
    // Comes last because the reads above, "children" included, are what mark keys as known.
    r.checkKeys();
    return w;
}

}  // namespace

std::shared_ptr<Widget> loadLayoutFromJson(const json& doc, const std::string& source) {
    if (!doc.is_object() || !doc.contains("root"))
        throw std::runtime_error(source + ": a layout file must be an object with \"root\"");
    for (const auto& [k, v] : doc.items())
        if (k != "root") throw std::runtime_error(source + ": unknown key \"" + k + "\"");
    const json& root = doc["root"];
    // The label falls back to "(root)" when the name is missing, empty or not a text; build does
    // the actual checking.
    std::string name = root.is_object() && root.contains("name") && root["name"].is_string()
                           ? root["name"].get<std::string>()
                           : std::string();
    return build(root, source, name.empty() ? "(root)" : name, 1);
}

// source serves error messages only and need not be a real file.
std::shared_ptr<Widget> loadLayoutFromString(const std::string& text, const std::string& source) {
    return loadLayoutFromJson(base::readJson(text, source, kLargestLayout), source);
}

// The size limit applies to the file read here and again when the text is parsed. The relative
// path doubles as the source shown in errors.
std::shared_ptr<Widget> loadLayout(const std::string& relativePath) {
    return loadLayoutFromString(Resources::instance().readText(relativePath, kLargestLayout),
                                relativePath);
}

// Gives the parsed document as it is, with none of the layout checks above.
nlohmann::json readJson(const std::string& relativePath) {
    return Resources::instance().readJson(relativePath);
}

}  // namespace engine
