#pragma once
// The scene module runtime: modules, result tables and the statements of a generated create.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/node.h"

namespace scenes {

// A callback registered to a control's event while a scene is built.
using Callback = std::function<void(engine::Node&)>;
// Hands out callbacks: (file name of the scene module, the control, the callback's name).
// No node of our scenes names a callback, so `create` never calls it.
using CallbackProvider = std::function<Callback(const std::string& fileName, engine::Node& node,
                                                const std::string& callbackName)>;

class ResultTable;
class SceneModule;

// The scene extension module: the behaviour table bound to every result table. Plain keyed
// stores and reads of the table never depend on it. What it adds:
//  - find(table, "a/b/c"): the node under key "a", then its first child named "b", then that
//    one's first child named "c" -- the way to reach an earlier node of a repeated name,
//    which the table itself no longer holds;
//  - count(table): the nodes of the table's tree, the root included.
class Extension {
  public:
    explicit Extension(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    engine::NodePtr find(const ResultTable& table, std::string_view path) const;
    std::size_t count(const ResultTable& table) const;

  private:
    std::string name_;
};

// Loads the scene extension module by its bare name; throws std::runtime_error for any
// other name.
const Extension& requireExtension(const std::string& name);

// What the module's statements wrote on one node, so the tree can be shown as written.
struct Written {
    enum : std::uint16_t {
        tag = 1u << 0,
        position = 1u << 1,
        skewX = 1u << 2,
        skewY = 1u << 3,
        blend = 1u << 4,
        percentX = 1u << 5,
        percentY = 1u << 6,
        percentWidth = 1u << 7,
        percentHeight = 1u << 8,
        size = 1u << 9,
        left = 1u << 10,
        right = 1u << 11,
        top = 1u << 12,
        bottom = 1u << 13,
    };
    std::uint16_t fields = 0;
    bool has(std::uint16_t f) const { return (fields & f) != 0; }
};

// The layout record the module binds to a node; it remembers which values were written.
class SceneLayout : public engine::LayoutRecord {
  public:
    Written written;
};

// The module-level `layout` variable of a scene module: the layout record of the node being
// built, used from its bind to the node's last layout statement. Its setters are the layout
// statements. A module is thousands of statements in one function: their values are
// trivially copyable, so the function needs no cleanups, and a setter that only stores a
// value is inline, since a call per statement costs more than the store (the branch
// predictor cannot hold that many call sites); whatever allocates stays out of line.
class LayoutRef {
  public:
    LayoutRef() = default;
    explicit LayoutRef(SceneLayout* r) : r_(r) {}
    // The record; the node it is bound to owns it.
    SceneLayout* record() const { return r_; }

    void setPercentPositionX(double v) { write(r_->percentPositionX, v, Written::percentX); }
    void setPercentPositionY(double v) { write(r_->percentPositionY, v, Written::percentY); }
    void setPercentWidth(double v) { write(r_->percentWidth, v, Written::percentWidth); }
    void setPercentHeight(double v) { write(r_->percentHeight, v, Written::percentHeight); }
    void setSize(double w, double h) {
        r_->width = w;
        write(r_->height, h, Written::size);
    }
    void setLeftMargin(double v) { write(r_->leftMargin, v, Written::left); }
    void setRightMargin(double v) { write(r_->rightMargin, v, Written::right); }
    void setTopMargin(double v) { write(r_->topMargin, v, Written::top); }
    void setBottomMargin(double v) { write(r_->bottomMargin, v, Written::bottom); }

  private:
    void write(double& field, double v, std::uint16_t flag) {
        field = v;
        r_->written.fields |= flag;
    }
    SceneLayout* r_ = nullptr;
};

// A node of a result table's tree as the module made it, with what its statements wrote.
struct MadeNode {
    engine::NodePtr node;
    Written written;
    const SceneLayout* layout = nullptr;  // the record the module bound
};

// The node statements' view of the node just made; the setters record what they write.
// A make statement hands out one per node, so the statements that follow reach their node
// without going through its key again; it serves until the table's next make.
class NodeRef {
  public:
    NodeRef() = default;
    NodeRef(ResultTable* table, MadeNode* m) : table_(table), m_(m) {}
    engine::Node& node() const { return *m_->node; }

    // The name of a key (ResultTable::keyName): the node refers to the module's own text.
    void setName(engine::Node::LastingName name) { m_->node->setName(name); }
    void setTag(int tag) {
        m_->node->setTag(tag);
        m_->written.fields |= Written::tag;
    }
    void setCascadeColorEnabled(bool on) { m_->node->setCascadeColorEnabled(on); }
    void setCascadeOpacityEnabled(bool on) { m_->node->setCascadeOpacityEnabled(on); }
    void setPosition(double x, double y) {
        m_->node->setPosition(x, y);
        m_->written.fields |= Written::position;
    }
    void setRotationSkewX(double v) {
        m_->node->setRotationSkewX(v);
        m_->written.fields |= Written::skewX;
    }
    void setRotationSkewY(double v) {
        m_->node->setRotationSkewY(v);
        m_->written.fields |= Written::skewY;
    }
    void setBlendFunc(int src, int dst) {
        m_->node->setBlendFunc({src, dst});
        m_->written.fields |= Written::blend;
    }
    // Binds a fresh layout record to the node and returns it for `layout`.
    LayoutRef bindLayout();

  private:
    ResultTable* table_ = nullptr;
    MadeNode* m_ = nullptr;
};

// The result table of one `create`: every node under its name (a later node of a name takes
// the key; the earlier stays in the tree), the root under "root", the timeline under
// "animation". Keys of the module are slots resolved when the module is generated; any
// other key is stored by name.
class ResultTable {
  public:
    // Read by name; nullptr when the key holds no node ("root" gives the root).
    engine::NodePtr node(const std::string& name) const;
    engine::NodePtr root() const { return root_; }
    const engine::Timeline& animation() const { return *animation_; }
    bool hasAnimation() const { return animation_ != nullptr; }
    // Every key that holds a node, in the order first stored; "root" last.
    std::vector<std::string> keys() const;
    // Stores a node under a key ("root" sets the root).
    void store(const std::string& name, engine::NodePtr node);

    // The behaviour table bound to this table.
    const Extension& behaviour() const { return *behaviour_; }
    engine::NodePtr find(std::string_view path) const { return behaviour_->find(*this, path); }

    // Nodes in creation order (ids are the indices); what each node's statements wrote.
    const std::vector<MadeNode>& made() const { return made_; }
    // Creation index of a node of this table, or -1.
    int idOf(const engine::Node* node) const;
    const std::string& modulePath() const;

    // --- the statements of a generated `create` ---
    // The name of a key, which is the name of the nodes stored under it; it lasts as long as
    // the module (for ever), so a node named so keeps no copy of it.
    engine::Node::LastingName keyName(int key) const;
    // A group node with room for the children the module attaches to it.
    NodeRef makeGroup(int key, int children);
    // An image node showing the module's image of that index (SceneModule::imagePath).
    NodeRef makeImage(int key, int image);
    // Attaches the node under `child` to the node under `parent`; when both are one key (a
    // group that bears its holder's name), to the node that key held before the child.
    void attach(int parent, int child);
    void makeAnimation();
    void setAnimationDuration(int d);
    void setAnimationTimeSpeed(double s);
    void storeRoot(int key);

  private:
    friend class SceneModule;
    friend class NodeRef;
    explicit ResultTable(const SceneModule& module);

    // A key holds a node of this table by its id (made_ owns it) or, for a node stored from
    // outside, the node itself in outside_; a made node is then not counted once more per key.
    // Two numbers a key: every create writes one slot per node it makes.
    struct Slot {
        int id = -1;        // creation index of the node, -1 for none or one stored from outside
        int previous = -1;  // node the key held before, by id
    };
    const engine::NodePtr& nodeOf(int key) const {
        const int id = slots_[key].id;
        return id >= 0 ? made_[id].node : outsideOf(key);
    }
    const engine::NodePtr& outsideOf(int key) const;
    MadeNode& storeMade(int key);
    LayoutRef bindLayout(MadeNode& m);

    const SceneModule* module_;
    const Extension* behaviour_;
    // Declared before the holders of the other nodes so that it is released after them: the
    // tree then dies as a plain tree, instead of each node that outlives its parent leaving it
    // one by one.
    engine::NodePtr root_;
    std::vector<Slot> slots_;
    std::unordered_map<int, engine::NodePtr> outside_;
    std::vector<MadeNode> made_;
    std::map<std::string, engine::NodePtr, std::less<>> extra_;
    std::shared_ptr<engine::Timeline> animation_;
    // The module's image sizes; the module keeps their storage for its lifetime.
    const engine::Size* sizes_ = nullptr;
    // The layout records of the module's nodes, made in one block; each node shares the
    // block, so a node kept after the table still has its record.
    std::shared_ptr<SceneLayout[]> layouts_;
    std::size_t layoutCount_ = 0;
    std::size_t layoutsUsed_ = 0;
};

// A loaded scene module: its path and its `create`.
class SceneModule {
  public:
    using CreateFn = ResultTable (*)(const SceneModule&, const CallbackProvider&);
    SceneModule(std::string path, const Extension& extension, std::vector<std::string> keys,
                std::initializer_list<const char*> images, std::size_t nodeCount, CreateFn create);
    SceneModule(const SceneModule&) = delete;
    SceneModule& operator=(const SceneModule&) = delete;

    const std::string& path() const { return path_; }
    // Builds a new tree, result table and timeline; shares nothing with earlier calls. Calls
    // run one after another on the engine thread: they share the module-level `layout` and
    // the module's image sizes.
    ResultTable create(CallbackProvider provider = {}) const { return create_(*this, provider); }
    std::size_t nodeCount() const { return nodeCount_; }
    const std::vector<std::string>& keyNames() const { return keys_; }
    // Slot of a key, or -1.
    int keyIndex(std::string_view name) const;
    // The images the module shows, in the order first shown; image nodes refer to these
    // paths rather than copying them.
    const std::string& imagePath(int image) const { return images_[image]; }
    std::size_t imageCount() const { return images_.size(); }
    // Their sizes in the manifests of the current resource root, looked up once per root.
    // Throws std::runtime_error naming the first image the manifests lack.
    const std::vector<engine::Size>& imageSizes() const;

    // The fresh result table with the extension bound, as `create` begins.
    ResultTable newTable() const { return ResultTable(*this); }
    const Extension& extension() const { return *extension_; }

  private:
    std::string path_;
    const Extension* extension_;
    std::vector<std::string> keys_;
    std::unordered_map<std::string_view, int> index_;
    std::vector<std::string> images_;
    mutable std::vector<engine::Size> sizes_;
    mutable std::uint64_t sizesGeneration_ = 0;  // the resources' generation they hold, 0: none
    std::size_t nodeCount_;
    CreateFn create_;
};

// Loads a scene module by its module path ("stu/res/dabro"); throws std::runtime_error
// naming the path for an unknown module.
const SceneModule& loadModule(const std::string& path);
// The module paths this build knows, sorted.
std::vector<std::string> modulePaths();

}  // namespace scenes
