#include "engine/node.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "engine/action.h"
#include "engine/resources.h"

namespace engine {

// Children that outlive their parent (held elsewhere) must not point at it; they leave the
// tree as a removed node does.
Node::~Node() {
    // Its actions stop with it; the clock drops them at its next step.
    for (auto& a : actions_)
        if (a->run_) a->run_->alive = false;
    for (auto& c : children_) {
        if (c->parent_ != this) continue;
        c->parent_ = nullptr;
        // Held elsewhere too: it leaves the tree and its actions stop. Otherwise it dies now.
        if (c.use_count() > 1) c->notifyDetached();
    }
}

void Node::addChild(const NodePtr& child) {
    addChild(child, child->localZOrder(), child->tag());
}

void Node::addChild(const NodePtr& child, int zOrder) {
    addChild(child, zOrder, child->tag());
}

void Node::addChild(const NodePtr& child, int zOrder, int tag) {
    if (!child || child.get() == this) return;
    // An ancestor below its own descendant would make a loop that no walk of the tree ends.
    for (const Node* n = parent_; n; n = n->parent_)
        if (n == child.get())
            throw std::invalid_argument("addChild: \"" + child->name() + "\" is an ancestor of \"" +
                                        *name_ + "\"");
    // Keep the child alive while it moves between parents.
    NodePtr keep = child;
    if (keep->parent_) keep->detachFromParent();
    keep->zOrder_ = zOrder;
    keep->tag_ = tag;
    keep->parent_ = this;
    if (keep->searchable_ || !keep->children_.empty()) noteJoined(*keep);
    children_.push_back(std::move(keep));
}

namespace {
constexpr std::size_t kNameBuckets = 64;
std::uint64_t nameGenerations[kNameBuckets] = {};
std::size_t nameBucket(std::string_view name) {
    return std::hash<std::string_view>{}(name) % kNameBuckets;
}
}  // namespace

const std::uint64_t* Node::nameGenerationOf(std::string_view name) {
    return &nameGenerations[nameBucket(name)];
}

void Node::noteNamed(std::string_view name) {
    if (!name.empty()) ++nameGenerations[nameBucket(name)];
}

void Node::noteJoined(const Node& subtree) {
    // One walk at a time (noting names calls nothing back): the stack keeps its room.
    static std::vector<const Node*> stack;
    stack.clear();
    stack.push_back(&subtree);
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        if (n->searchable_) noteNamed(*n->name_);
        for (const auto& c : n->children_) stack.push_back(c.get());
    }
}

void Node::detachFromParent() {
    Node* p = parent_;
    if (!p) return;
    auto& siblings = p->children_;
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [this](const NodePtr& n) { return n.get() == this; });
    parent_ = nullptr;
    if (it != siblings.end()) siblings.erase(it);
}

void Node::notifyDetached() {
    // A node that leaves the tree stops its timed actions, as the client's engine does.
    stopAllActions();
    onDetached();
    // Copy: a hook may change the children.
    auto kids = children_;
    for (auto& c : kids) c->notifyDetached();
}

void Node::removeChild(const NodePtr& child) {
    if (!child || child->parent_ != this) return;
    NodePtr keep = child;
    keep->detachFromParent();
    keep->notifyDetached();
}

void Node::removeAllChildren() {
    auto kids = std::move(children_);
    children_.clear();
    for (auto& c : kids) {
        c->parent_ = nullptr;
        c->notifyDetached();
    }
}

void Node::removeFromParent() {
    if (!parent_) return;
    NodePtr keep = shared_from_this();
    detachFromParent();
    notifyDetached();
}

NodePtr Node::getChildByName(const std::string& name) const {
    for (const auto& c : children_)
        if (*c->name_ == name) return c;
    return nullptr;
}

NodePtr Node::getChildByTag(int tag) const {
    for (const auto& c : children_)
        if (c->tag_ == tag) return c;
    return nullptr;
}

Sprite::Sprite(std::string imagePath, Size size) : ownPath_(std::move(imagePath)) {
    setContentSize(size);
    setAnchorPoint({0.5, 0.5});
}

Sprite::Sprite(LastingPath imagePath, Size size) : imagePath_(&imagePath.path) {
    setContentSize(size);
    setAnchorPoint({0.5, 0.5});
}

std::shared_ptr<Sprite> Sprite::create(const std::string& imagePath) {
    return std::make_shared<Sprite>(imagePath, Resources::instance().imageSize(imagePath));
}

void Sprite::setTexture(const std::string& imagePath) {
    Size s = Resources::instance().imageSize(imagePath);
    ownPath_ = imagePath;
    imagePath_ = &ownPath_;
    setContentSize(s);
}

}  // namespace engine
