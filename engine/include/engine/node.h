#pragma once
// Headless scene graph: group nodes and image nodes with the properties the client sets.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct Vec2 {
    double x = 0;
    double y = 0;
    bool operator==(const Vec2&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Color3 {
    std::uint8_t r = 255, g = 255, b = 255;
    bool operator==(const Color3&) const = default;
};

// OpenGL blend factor numbers.
struct BlendFunc {
    int src = 1;    // ONE
    int dst = 771;  // ONE_MINUS_SRC_ALPHA
    bool operator==(const BlendFunc&) const = default;
};

// Per-node layout values. The record only stores them; nothing lays a node out from it.
struct LayoutRecord {
    double percentPositionX = 0, percentPositionY = 0;
    double percentWidth = 0, percentHeight = 0;
    double width = 0, height = 0;
    double leftMargin = 0, rightMargin = 0, topMargin = 0, bottomMargin = 0;
};

class Node;
using NodePtr = std::shared_ptr<Node>;
class Action;
class Director;

class Node : public std::enable_shared_from_this<Node> {
  public:
    Node() = default;
    // Children that outlive their parent (held elsewhere) are detached from it first.
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    static NodePtr create() { return std::make_shared<Node>(); }

    const std::string& name() const { return *name_; }
    void setName(std::string name) {
        ownName_ = std::move(name);
        name_ = &ownName_;
        if (searchable_) noteNamed(ownName_);
    }
    // A name that outlives the node (a loaded scene module's key names): the node refers to
    // it instead of keeping a copy of its own.
    struct LastingName {
        const std::string& name;
    };
    void setName(LastingName name) {
        name_ = &name.name;
        if (searchable_) noteNamed(*name_);
    }

    // Searches by name (engine/widgets.h) keep what they found while no searchable node of
    // that name has joined a tree or been named in one since. This counter changes with each
    // such event, for the name and the others that share its bucket; a search keeps its
    // address to read it again without hashing the name.
    static const std::uint64_t* nameGenerationOf(std::string_view name);
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    Vec2 position() const { return position_; }
    void setPosition(Vec2 p) { position_ = p; }
    void setPosition(double x, double y) { position_ = {x, y}; }
    Vec2 anchorPoint() const { return anchor_; }
    void setAnchorPoint(Vec2 a) { anchor_ = a; }
    double scaleX() const { return scaleX_; }
    double scaleY() const { return scaleY_; }
    void setScale(double s) { scaleX_ = scaleY_ = s; }
    void setScale(double sx, double sy) {
        scaleX_ = sx;
        scaleY_ = sy;
    }
    double rotationSkewX() const { return skewX_; }
    double rotationSkewY() const { return skewY_; }
    void setRotationSkewX(double v) { skewX_ = v; }
    void setRotationSkewY(double v) { skewY_ = v; }
    int localZOrder() const { return zOrder_; }
    void setLocalZOrder(int z) { zOrder_ = z; }
    bool isVisible() const { return visible_; }
    void setVisible(bool v) { visible_ = v; }
    std::uint8_t opacity() const { return opacity_; }
    void setOpacity(std::uint8_t o) { opacity_ = o; }
    Color3 color() const { return color_; }
    void setColor(Color3 c) { color_ = c; }
    bool isCascadeColorEnabled() const { return cascadeColor_; }
    void setCascadeColorEnabled(bool on) { cascadeColor_ = on; }
    bool isCascadeOpacityEnabled() const { return cascadeOpacity_; }
    void setCascadeOpacityEnabled(bool on) { cascadeOpacity_ = on; }
    BlendFunc blendFunc() const { return blend_; }
    void setBlendFunc(BlendFunc b) { blend_ = b; }

    // Size of what the node draws; 0 x 0 for a group node.
    virtual Size contentSize() const { return contentSize_; }
    void setContentSize(Size s) { contentSize_ = s; }

    // The layout record bound to this node, if any.
    const std::shared_ptr<LayoutRecord>& layout() const { return layout_; }
    void setLayout(std::shared_ptr<LayoutRecord> l) { layout_ = std::move(l); }

    // Children in attach order; attaching a node that has a parent moves it.
    const std::vector<NodePtr>& children() const { return children_; }
    Node* parent() const { return parent_; }
    void addChild(const NodePtr& child);
    void addChild(const NodePtr& child, int zOrder);
    void addChild(const NodePtr& child, int zOrder, int tag);
    // Room for that many children, for a builder that knows how many it will attach.
    void reserveChildren(std::size_t count) { children_.reserve(count); }
    void removeChild(const NodePtr& child);
    void removeAllChildren();
    void removeFromParent();
    // First child of that name or tag, or nullptr.
    NodePtr getChildByName(const std::string& name) const;
    NodePtr getChildByTag(int tag) const;

    // Timed actions (engine/action.h) on the virtual clock (engine/director.h). The node must
    // be owned by a shared_ptr. runAction throws std::logic_error for an action that is already
    // running (clone it) and std::invalid_argument for a null one; it returns the action.
    // Removing the node from its parent stops the actions of the node and its subtree.
    std::shared_ptr<Action> runAction(const std::shared_ptr<Action>& action);
    void stopAllActions();
    void stopAction(const std::shared_ptr<Action>& action);
    void stopActionByTag(int tag);
    // First running action with that tag, or nullptr.
    std::shared_ptr<Action> getActionByTag(int tag) const;
    std::size_t numberOfRunningActions() const { return actions_.size(); }

  protected:
    // Called on a node and its subtree when it leaves its parent; lets subsystems drop state
    // (actions, animation events) that belongs to a detached node.
    virtual void onDetached() {}
    // Set by node types that searches by name can find.
    bool searchable_ = false;

  private:
    void detachFromParent();
    void notifyDetached();
    static void noteNamed(std::string_view name);
    // The searchable named nodes of a subtree that joins a tree.
    static void noteJoined(const Node& subtree);

    std::string ownName_;
    const std::string* name_ = &ownName_;
    int tag_ = -1;
    Vec2 position_;
    Vec2 anchor_;
    double scaleX_ = 1, scaleY_ = 1;
    double skewX_ = 0, skewY_ = 0;
    int zOrder_ = 0;
    bool visible_ = true;
    std::uint8_t opacity_ = 255;
    Color3 color_;
    bool cascadeColor_ = false;
    bool cascadeOpacity_ = false;
    BlendFunc blend_;
    Size contentSize_;
    std::shared_ptr<LayoutRecord> layout_;
    std::vector<NodePtr> children_;
    Node* parent_ = nullptr;
    friend class Director;
    friend class Armature;
    std::vector<std::shared_ptr<Action>> actions_;
    bool armature_ = false;  // set by Armature, which tells its nodes by it
};

// An image node: draws one packaged image, sized by the image, anchored at its centre.
class Sprite : public Node {
  public:
    // Throws std::runtime_error naming the path when the image is not in the manifest.
    static std::shared_ptr<Sprite> create(const std::string& imagePath);
    explicit Sprite(std::string imagePath, Size size);
    // A path that outlives every sprite made with it (a loaded scene module's image table):
    // the sprite refers to it instead of keeping a copy of its own.
    struct LastingPath {
        const std::string& path;
    };
    Sprite(LastingPath imagePath, Size size);

    const std::string& imagePath() const { return *imagePath_; }
    // Replaces the image (and the size with it).
    void setTexture(const std::string& imagePath);

  private:
    std::string ownPath_;
    const std::string* imagePath_ = &ownPath_;
};

// A node timeline as the scene editor writes it: duration, speed and its animation list.
struct Timeline {
    int duration = 0;
    double timeSpeed = 1.0;
    std::vector<std::string> animations;
    bool running = false;
};

}  // namespace engine
