/*
 * Runs the statements of generated scene modules and turns the finished result into JSON.
 * loadModule picks a module from the generated entries, and its create fills a ResultTable: made_
 * keeps the nodes in creation order, while slots_ maps a key to the id of the latest node stored
 * under it. A node must be made before it is attached or stored as root, because both steps look
 * it up by key. toJson walks the tree from the root and uses the Written flags to tell a value
 * that was set from one left at its default.
 */
#include "scenes/scene.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "engine/resources.h"
#include "scenes/module_frame.h"

namespace scenes {

// --- the scene extension module --------------------------------------------------------------

const Extension& requireExtension(const std::string& name) {
    // Built on the first call and kept until the program ends, so modules and tables can hold its
    // address.
    static const Extension extension("SceneExtension");
    if (name != extension.name())
        throw std::runtime_error("scene extension module not found: " + name);
    return extension;
}

// Only the first part goes through the keys, so for a repeated name it starts at the latest node;
// later parts search children. For "a/b/c" slash is 1 and the key is "a", then start 2 gives "b",
// and start 4 finds no further slash and gives "c". A path without a slash is a plain read of the
// table.
engine::NodePtr Extension::find(const ResultTable& table, std::string_view path) const {
    std::size_t slash = path.find('/');
    engine::NodePtr node = table.node(std::string(path.substr(0, slash)));
    while (node && slash != std::string_view::npos) {
        std::size_t start = slash + 1;
        slash = path.find('/', start);
        std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Stays null when no child has the name, which ends the loop and makes the result null.
        engine::NodePtr next;
        for (const auto& c : node->children())
            if (c->name() == part) {
                next = c;
                break;
            }
        node = std::move(next);
    }
    return node;
}

std::size_t Extension::count(const ResultTable& table) const {
    if (!table.root()) return 0;
    std::size_t n = 0;
    // An explicit stack replaces recursion, so a deep tree does not use up the call stack.
    std::vector<const engine::Node*> stack{table.root().get()};
    while (!stack.empty()) {
        const engine::Node* node = stack.back();
        stack.pop_back();
        ++n;
        for (const auto& c : node->children()) stack.push_back(c.get());
    }
    return n;
}

// --- modules ---------------------------------------------------------------------------------

SceneModule::SceneModule(std::string path, const Extension& extension,
                         std::vector<std::string> keys, std::initializer_list<const char*> images,
                         std::size_t nodeCount, CreateFn create)
    : path_(std::move(path)),
      extension_(&extension),
      keys_(std::move(keys)),
      images_(images.begin(), images.end()),
      sizes_(images_.size()),
      nodeCount_(nodeCount),
      create_(create) {
    // The index holds views into the strings of keys_, so keys_ must not change after this point.
    // If a name came twice, emplace would keep the slot of the first.
    index_.reserve(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) index_.emplace(keys_[i], static_cast<int>(i));
}

const std::vector<engine::Size>& SceneModule::imageSizes() const {
    const auto& res = engine::Resources::instance();
    if (sizesGeneration_ == res.generation()) return sizes_;
    // In the order first shown, so a missing image is the one the first failing node shows.
    std::vector<engine::Size> sizes;
    // Sizes are gathered aside first: if a lookup throws, sizes_ and its generation stay as they
    // were and the next call looks them up again.
    sizes.reserve(images_.size());
    for (const auto& path : images_) sizes.push_back(res.imageSize(path));
    // Into the storage made with the module, which tables keep pointing at.
    std::copy(sizes.begin(), sizes.end(), sizes_.begin());
    // Set last, once the sizes are in place, since a matching generation makes later calls skip
    // the lookup.
    sizesGeneration_ = res.generation();
    return sizes_;
}

// "root" gets no special treatment here; node() and store() test for it before they ask for a
// slot.
int SceneModule::keyIndex(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? -1 : it->second;
}

const SceneModule& loadModule(const std::string& path) {
    for (const auto& e : detail::moduleEntries())
        if (path == e.path) return e.load();
    throw std::runtime_error("unknown scene module: " + path);
}

std::vector<std::string> modulePaths() {
    std::vector<std::string> paths;
    for (const auto& e : detail::moduleEntries()) paths.emplace_back(e.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// --- node and layout statements --------------------------------------------------------------

LayoutRef NodeRef::bindLayout() {
    return table_->bindLayout(*m_);
}

// --- the result table ------------------------------------------------------------------------

ResultTable::ResultTable(const SceneModule& module)
    : module_(&module),
      behaviour_(&module.extension()),
      slots_(module.keyNames().size()),
      sizes_(module.imageSizes().data()) {
    // Room for the module's whole node count keeps made_ from moving its entries, which NodeRef
    // points into. The image sizes were fetched in the initializer list, so a missing image stops
    // create before a node exists.
    made_.reserve(module.nodeCount());
    // Every node but the root binds one record.
    layoutCount_ = module.nodeCount() > 0 ? module.nodeCount() - 1 : 0;
    // A module of 346 nodes gets a block of 345 records. A count of 0 is caught above, because 0 -
    // 1 would wrap to a huge unsigned number.
    if (layoutCount_ > 0) layouts_ = std::make_shared<SceneLayout[]>(layoutCount_);
}

engine::Node::LastingName ResultTable::keyName(int key) const {
    return {module_->keyNames()[key]};
}

const std::string& ResultTable::modulePath() const {
    return module_->path();
}

engine::NodePtr ResultTable::node(const std::string& name) const {
    if (name == "root") return root_;
    int k = module_->keyIndex(name);
    // A module key never falls through to extra_, even when its slot is empty; store() routes
    // names the same way.
    if (k >= 0) return nodeOf(k);
    auto it = extra_.find(name);
    return it == extra_.end() ? nullptr : it->second;
}

// Module keys come in slot order, then the extra_ names in the map's sorted order, then "root".
// Keys that hold no node are left out.
std::vector<std::string> ResultTable::keys() const {
    std::vector<std::pair<int, std::string>> stored;
    const auto& names = module_->keyNames();
    for (std::size_t k = 0; k < slots_.size(); ++k)
        if (nodeOf(static_cast<int>(k))) stored.emplace_back(static_cast<int>(k), names[k]);
    std::vector<std::string> out;
    out.reserve(stored.size() + extra_.size() + 1);
    for (auto& s : stored) out.push_back(std::move(s.second));
    for (const auto& [name, node] : extra_)
        if (node) out.push_back(name);
    if (root_) out.emplace_back("root");
    return out;
}

void ResultTable::store(const std::string& name, engine::NodePtr node) {
    if (name == "root") {
        root_ = std::move(node);
        return;
    }
    int k = module_->keyIndex(name);
    if (k < 0) {
        extra_[name] = std::move(node);
        return;
    }
    // Keeps one holder per key: a node of this table is found again by its id and outside_ is
    // cleared, another node goes to outside_ with id -1, and a null node empties both. nodeOf()
    // relies on this, as it looks in outside_ only when the id is negative.
    Slot& s = slots_[k];
    s.previous = s.id;
    s.id = -1;
    for (std::size_t i = 0; i < made_.size(); ++i)
        if (node && made_[i].node == node) s.id = static_cast<int>(i);
    if (s.id >= 0 || !node)
        outside_.erase(k);
    else
        outside_[k] = std::move(node);
}

const engine::NodePtr& ResultTable::outsideOf(int key) const {
    // A lasting null pointer, so that a key without a node can still be answered by reference.
    static const engine::NodePtr none;
    auto it = outside_.find(key);
    return it == outside_.end() ? none : it->second;
}

int ResultTable::idOf(const engine::Node* node) const {
    for (std::size_t i = 0; i < made_.size(); ++i)
        if (made_[i].node.get() == node) return static_cast<int>(i);
    return -1;
}

// The next made node, stored under `key`; its node is set by the caller.
MadeNode& ResultTable::storeMade(int key) {
    Slot& s = slots_[key];
    s.previous = s.id;
    // The size before the append is the index of the new entry. With 9 nodes made and the key on
    // node 5, previous becomes 5 and id 9.
    s.id = static_cast<int>(made_.size());
    if (!outside_.empty()) outside_.erase(key);
    return made_.emplace_back();
}

NodeRef ResultTable::makeGroup(int key, int children) {
    MadeNode& m = storeMade(key);
    m.node = engine::Node::create();
    // A negative count is raised to 0 first, since the cast would turn it into a huge size.
    m.node->reserveChildren(static_cast<std::size_t>(std::max(children, 0)));
    return NodeRef(this, &m);
}

// As Sprite::create, with the size looked up when the module was first created under this
// resource root and the path the module's own.
NodeRef ResultTable::makeImage(int key, int image) {
    // The image index is not checked, so it must lie between 0 and imageCount() - 1.
    MadeNode& m = storeMade(key);
    m.node = std::make_shared<engine::Sprite>(
        engine::Sprite::LastingPath{module_->imagePath(image)}, sizes_[image]);
    return NodeRef(this, &m);
}

LayoutRef ResultTable::bindLayout(MadeNode& m) {
    // The pointer shares ownership of the whole block but points at one record, so the block lives
    // as long as the table or a node holding a record from it. Once the block is used up, further
    // records are allocated singly.
    std::shared_ptr<SceneLayout> r =
        layoutsUsed_ < layoutCount_
            ? std::shared_ptr<SceneLayout>(layouts_, &layouts_[layoutsUsed_++])
            : std::make_shared<SceneLayout>();
    SceneLayout* record = r.get();
    // Remembered so that toJson can tell this record from one bound to the node later.
    m.layout = record;
    m.node->setLayout(std::move(r));
    return LayoutRef(record);
}

void ResultTable::setAnimationDuration(int d) {
    // makeAnimation must have run before, as animation_ starts out null.
    animation_->duration = d;
}
void ResultTable::setAnimationTimeSpeed(double s) {
    animation_->timeSpeed = s;
}

// Both keys stand for the node they hold now, so attach must run before either key takes another
// node.
void ResultTable::attach(int parent, int child) {
    const engine::NodePtr& c = nodeOf(child);
    engine::Node* p = nodeOf(parent).get();
    // With one key for both, nodeOf gives the child itself, so the parent comes from the slot's
    // previous id. If previous is 5 and id is 9, node 9 goes under node 5.
    if (parent == child) {
        if (slots_[child].previous < 0)
            throw std::runtime_error("no earlier node of the name " + module_->keyNames()[child] +
                                     " to attach it to");
        p = made_[slots_[child].previous].node.get();
    }
    p->addChild(c);
}

void ResultTable::makeAnimation() {
    animation_ = std::make_shared<engine::Timeline>();
}

void ResultTable::storeRoot(int key) {
    root_ = nodeOf(key);
}

// --- showing a table -------------------------------------------------------------------------

std::string writeNumber(double value) {
    return fmt::format("{:.4f}", value);
}

namespace {

nlohmann::json writtenOrNull(bool written, double v) {
    return written ? nlohmann::json(writeNumber(v)) : nlohmann::json(nullptr);
}

// Null when neither half was written; with only the second written the result is [null, "0.2000"].
nlohmann::json pairOrNull(const Written& w, std::uint16_t fx, double x, std::uint16_t fy,
                          double y) {
    if (!w.has(fx) && !w.has(fy)) return nullptr;
    return nlohmann::json::array({writtenOrNull(w.has(fx), x), writtenOrNull(w.has(fy), y)});
}

struct Writer {
    const ResultTable& table;
    std::unordered_map<const engine::Node*, int> ids;

    nlohmann::json node(const engine::Node& n) const {
        auto it = ids.find(&n);
        int id = it == ids.end() ? -1 : it->second;
        // A node this table did not make has no flags, so its tag, position, skew and blend show
        // as null.
        static const Written nothing;
        const Written& w = id >= 0 ? table.made()[id].written : nothing;
        auto sprite = dynamic_cast<const engine::Sprite*>(&n);
        bool isRoot = &n == table.root().get();

        nlohmann::json j;
        j["id"] = id >= 0 ? nlohmann::json(id) : nlohmann::json(nullptr);
        // The root test comes first, so an image used as root has the kind "root" but still shows
        // its path.
        j["kind"] = isRoot ? "root" : sprite ? "image" : "group";
        j["name"] = n.name();
        j["tag"] = w.has(Written::tag) ? nlohmann::json(n.tag()) : nlohmann::json(nullptr);
        j["image"] = sprite ? nlohmann::json(sprite->imagePath()) : nlohmann::json(nullptr);
        j["cascadeColor"] = n.isCascadeColorEnabled();
        j["cascadeOpacity"] = n.isCascadeOpacityEnabled();
        j["position"] =
            w.has(Written::position)
                ? nlohmann::json::array({writeNumber(n.position().x), writeNumber(n.position().y)})
                : nlohmann::json(nullptr);
        j["skew"] =
            pairOrNull(w, Written::skewX, n.rotationSkewX(), Written::skewY, n.rotationSkewY());
        j["layout"] = layout(n, id >= 0 ? table.made()[id].layout : nullptr);
        j["blend"] = w.has(Written::blend)
                         ? nlohmann::json::array({n.blendFunc().src, n.blendFunc().dst})
                         : nlohmann::json(nullptr);
        nlohmann::json children = nlohmann::json::array();
        for (const auto& c : n.children()) children.push_back(node(*c));
        j["children"] = std::move(children);
        return j;
    }

    static nlohmann::json layout(const engine::Node& n, const SceneLayout* bound) {
        const auto& rec = n.layout();
        // No record gives null, whereas a record with nothing written gives an object whose values
        // are null.
        if (!rec) return nullptr;
        // A record bound from outside the module shows as nothing written.
        static const SceneLayout nothing;
        const SceneLayout& r = bound == rec.get() ? *bound : nothing;
        const Written& w = r.written;
        nlohmann::json j;
        j["percentPosition"] = pairOrNull(w, Written::percentX, r.percentPositionX,
                                          Written::percentY, r.percentPositionY);
        j["percentSize"] = pairOrNull(w, Written::percentWidth, r.percentWidth,
                                      Written::percentHeight, r.percentHeight);
        j["size"] = w.has(Written::size)
                        ? nlohmann::json::array({writeNumber(r.width), writeNumber(r.height)})
                        : nlohmann::json(nullptr);
        j["margins"] = {{"left", writtenOrNull(w.has(Written::left), r.leftMargin)},
                        {"right", writtenOrNull(w.has(Written::right), r.rightMargin)},
                        {"top", writtenOrNull(w.has(Written::top), r.topMargin)},
                        {"bottom", writtenOrNull(w.has(Written::bottom), r.bottomMargin)}};
        return j;
    }
};

}  // namespace

nlohmann::json toJson(const std::string& module, const ResultTable& table) {
    Writer writer{table, {}};
    // Filled before the walk, so that Writer finds an id by address instead of scanning made_ for
    // each node.
    for (std::size_t i = 0; i < table.made().size(); ++i)
        writer.ids.emplace(table.made()[i].node.get(), static_cast<int>(i));

    nlohmann::json out;
    out["module"] = module;
    out["root"] = table.root() ? writer.node(*table.root()) : nlohmann::json(nullptr);
    nlohmann::json keys = nlohmann::json::object();
    for (const auto& key : table.keys()) {
        auto it = writer.ids.find(table.node(key).get());
        // A key whose node came from outside the table has no id and shows null.
        keys[key] = it == writer.ids.end() ? nlohmann::json(nullptr) : nlohmann::json(it->second);
    }
    out["keys"] = std::move(keys);
    if (table.hasAnimation()) {
        const auto& a = table.animation();
        out["animation"] = {{"duration", a.duration},
                            {"timeSpeed", writeNumber(a.timeSpeed)},
                            {"animations", a.animations.size()}};
    } else {
        out["animation"] = nullptr;
    }
    return out;
}

}  // namespace scenes
