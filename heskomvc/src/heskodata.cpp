/*
 * Builds trees of records and arrays inside bump arenas and stamps out copies of a finished tree.
 * Hand-made and generated declarations meet in Runtime, which checks them (generated ones in debug
 * builds alone), takes room from the record's Store and appends. TreeImage lays a finished tree
 * out in one buffer and notes each place where the copied part points into itself; copyInto copies
 * that part and adjusts the noted places. A copied record may still read its fields in the image,
 * so writers first give it fields in its own store. Stores return their blocks to a cache shared
 * under a lock.
 */
#include "heskomvc/heskodata.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace heskomvc {

// Store frees raw memory and runs no destructors. A member that owns something, such as a
// std::string, would leak with each tree, so these stop the build instead.
static_assert(std::is_trivially_destructible_v<Field>);
static_assert(std::is_trivially_destructible_v<Record>);
static_assert(std::is_trivially_destructible_v<Array>);

// The switch has no default, so a compiler can warn when a new flavour lacks a name here.
std::string_view flavourName(Flavour f) {
    switch (f) {
        case Flavour::data:
            return "data";
        case Flavour::lite:
            return "lite";
        case Flavour::none:
            break;
    }
    return "none";
}

// A default-made member belongs to no enum and has an empty name. With an enum set, a position
// outside it throws DataError from memberName.
std::string_view EnumMember::name() const {
    if (enumeration == nullptr) return {};
    return enumeration->memberName(position);
}

// ---------------------------------------------------------------------------------------------
// Store

namespace {

// Blocks that stores gave back, ready for the next tree. Bounded, so that a burst of trees
// does not pin its memory for ever.
class BlockCache {
  public:
    // Never destroyed: stores that static objects hold (a generated module's tree images) end
    // after every function-local static, and must still find the cache to give blocks back.
    static BlockCache& instance() {
        static BlockCache* cache = new BlockCache;
        return *cache;
    }
    // Hands out the block given back last, as it is the likeliest to be still in the processor's
    // caches. The lock covers the list alone: a fresh block is allocated and touched after it is
    // released, so other threads don't wait for the page faults.
    void* take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                void* b = free_.back();
                free_.pop_back();
                return b;
            }
        }
        // A fresh block is made resident at once: it serves tree after tree, and the first
        // tree to reach a page still untouched would pay a page fault (microseconds each on
        // this kind of machine) in the middle of its copy.
        auto* block = static_cast<volatile char*>(::operator new(Store::kBlockSize));
        // One write per page, 16 for a block of 64 KiB. The pointer is volatile so that the
        // compiler can't drop writes nobody reads.
        for (std::size_t at = 0; at < Store::kBlockSize; at += kPage) block[at] = 0;
        return const_cast<char*>(block);
    }
    // Takes over all the blocks and leaves the list empty, so the caller no longer owns them.
    // Blocks that find the cache full are freed at once.
    void give(std::vector<void*>& blocks) {
        std::lock_guard lock(mutex_);
        for (void* b : blocks) {
            if (free_.size() < kMaxFree)
                free_.push_back(b);
            else
                ::operator delete(b);
        }
        blocks.clear();
    }

  private:
    static constexpr std::size_t kMaxFree = 256;  // 16 MiB
    static constexpr std::size_t kPage = 4096;
    std::mutex mutex_;
    std::vector<void*> free_;
};

}  // namespace

// Everything made in the store ends here without a destructor call. Large allocations skip the
// cache, which holds blocks of one size.
Store::~Store() {
    BlockCache::instance().give(blocks_);
    for (const Large& l : large_) ::operator delete(l.at);
}

// Answers by block, not by object: bytes of a block that were not handed out yet count as held
// too. The cost grows with the number of blocks.
bool Store::holds(const void* p) const {
    const auto in = [p](const void* at, std::size_t bytes) {
        const auto* c = static_cast<const char*>(p);
        const auto* from = static_cast<const char*>(at);
        // Built-in < on pointers into different allocations has no specified result; std::less and
        // std::less_equal give a total order. The end of the range is excluded.
        return std::less_equal<>{}(from, c) && std::less<>{}(c, from + bytes);
    };
    for (void* b : blocks_)
        if (in(b, kBlockSize)) return true;
    for (const Large& l : large_)
        if (in(l.at, l.bytes)) return true;
    return false;
}

// Takes the next aligned bytes of the current block. Nothing is given back singly, so a list or
// text that is replaced keeps its memory until the store ends.
void* Store::allocate(std::size_t bytes, std::size_t align) {
    auto p = reinterpret_cast<std::uintptr_t>(next_);
    // Rounds up to a multiple of align, which must be a power of two for the mask to work: 0x1005
    // with align 8 gives 0x100C & ~7 = 0x1008.
    auto aligned = (p + align - 1) & ~(std::uintptr_t{align} - 1);
    if (next_ != nullptr && aligned + bytes <= reinterpret_cast<std::uintptr_t>(end_)) {
        next_ = reinterpret_cast<char*>(aligned + bytes);
        return reinterpret_cast<void*>(aligned);
    }
    return allocateSlow(bytes, align);
}

// A new block from the cache, or a heap allocation of its own for a request larger than a
// block. Blocks and heap allocations are aligned for any fundamental type. A large request
// that fits a block leaves the current block in use when that one has more room left.
void* Store::allocateSlow(std::size_t bytes, std::size_t align) {
    // Neither a block nor plain operator new promises more than this alignment, so a stricter
    // request is refused rather than misaligned.
    if (align > alignof(std::max_align_t)) throw std::bad_alloc();
    if (bytes > kBlockSize) {
        // Room in the list comes first: were push_back to throw after the allocation, nothing
        // would own the memory. The block path below keeps the same order.
        large_.reserve(large_.size() + 1);
        void* p = ::operator new(bytes);
        large_.push_back({p, bytes});
        return p;
    }
    blocks_.reserve(blocks_.size() + 1);
    auto* block = static_cast<char*>(BlockCache::instance().take());
    blocks_.push_back(block);
    // Bumping goes on in whichever block has more room. With 10 KiB left, a 60 KiB request would
    // leave 4 KiB in the new block, so the old one stays current; a 20 KiB request leaves 44 KiB,
    // so the new one takes over.
    if (next_ == nullptr || kBlockSize - bytes > static_cast<std::size_t>(end_ - next_)) {
        next_ = block + bytes;
        end_ = block + kBlockSize;
    }
    return block;
}

// The copy has no terminating zero, so its length must travel with the view. An empty text takes
// no memory and comes back as a view with a null pointer.
std::string_view Store::keep(std::string_view text) {
    if (text.empty()) return {};
    auto* chars = static_cast<char*>(allocate(text.size(), 1));
    if (text.size() <= 16) {  // keys and most texts: cheaper than a call to memcpy
        for (std::size_t i = 0; i < text.size(); ++i) chars[i] = text[i];
    } else {
        std::memcpy(chars, text.data(), text.size());
    }
    return {chars, text.size()};
}

// Field room is reserved raw; a Field is constructed there when it is declared. The type name is
// copied, so the caller's text may go away afterwards.
Record& Store::newObject(std::string_view typeName, std::size_t fieldHint) {
    auto* fields = fieldHint == 0
                       ? nullptr
                       : static_cast<Field*>(allocate(sizeof(Field) * fieldHint, alignof(Field)));
    void* place = allocate(sizeof(Record), alignof(Record));
    return *new (place)
        Record(*this, keep(typeName), fields, static_cast<std::uint32_t>(fieldHint));
}

// ---------------------------------------------------------------------------------------------
// The operations behind the public functions; a friend of Record and Array.

struct Runtime {
    // The message reads "Type.key: what". Checks on a whole object pass an empty key, which leaves
    // "Type.: what".
    [[noreturn]] static void fail(const Record& r, std::string_view key, std::string_view what) {
        throw DataError(std::string(r.type()) + "." + std::string(key) + ": " + std::string(what));
    }

    // Differs from Store::newObject in two ways: the type name is kept as a view, so it must
    // outlive the record, and the flavour is set at once, with no makeDataTable or makeLiteTable
    // to follow.
    static Record& newRecord(Store& store, std::string_view type, Flavour flavour,
                             std::uint32_t fields) {
        auto* slots =
            fields == 0
                ? nullptr
                : static_cast<Field*>(store.allocate(sizeof(Field) * fields, alignof(Field)));
        void* place = store.allocate(sizeof(Record), alignof(Record));
        Record& r = *new (place) Record(store, type, slots, fields);
        r.flavour_ = flavour;
        return r;
    }

    // A flavour is given once: a second call throws even when it names the same flavour.
    static void makeFlavour(Record& object, Flavour flavour) {
        if (object.flavour_ != Flavour::none)
            fail(object, "", "already a " + std::string(flavourName(object.flavour_)) + " record");
        if (object.size_ != 0) fail(object, "", "object already holds fields");
        object.flavour_ = flavour;
    }

    // The value rules of initSet/initLiteSet: nested records share the holder's flavour and
    // store, arrays share the store and are data arrays in data records, lite arrays in lite ones.
    static void check(const Record&, std::string_view, double) {}
    static void check(const Record&, std::string_view, std::string_view) {}
    // The null test must come first, as the others read through r. Just the direct case of a
    // record in itself is refused; a record may be held twice or reach its holder further down,
    // and TreeImage copes with both.
    static void check(const Record& record, std::string_view key, Record* r) {
        if (r == nullptr) fail(record, key, "no record given");
        if (r->store_ != record.store_) fail(record, key, "record of another store");
        if (r->flavour_ != record.flavour_)
            fail(record, key,
                 "a " + std::string(flavourName(r->flavour_)) + " record in a " +
                     std::string(flavourName(record.flavour_)) + " record");
        if (r == &record) fail(record, key, "a record cannot hold itself");
    }
    static void check(const Record& record, std::string_view key, Array* a) {
        if (a == nullptr) fail(record, key, "no array given");
        // An array stores no pointer to its store. It is placed in its prototype's store, so the
        // prototype answers for it.
        if (a->prototype_->store_ != record.store_) fail(record, key, "array of another store");
        if (a->flavour_ != record.flavour_)
            fail(record, key,
                 "a " + std::string(flavourName(a->flavour_)) + " array in a " +
                     std::string(flavourName(record.flavour_)) + " record");
    }
    static void check(const Record& record, std::string_view key, EnumMember e) {
        if (e.enumeration == nullptr || e.position < 1 ||
            static_cast<std::size_t>(e.position) > e.enumeration->size())
            fail(record, key, "not a member of an enum");
    }
    // Unpacks the Value and runs the overload for the kind it holds, so both ways of declaring
    // follow the same rules.
    static void check(const Record& record, std::string_view key, const Value& value) {
        std::visit([&](const auto& v) { check(record, key, v); }, value);
    }

    // One bit per key of a record, from a cheap hash: a clear bit proves the key is new, so
    // most declarations skip the scan of the fields declared before.
    static std::uint64_t keyBit(std::string_view key) {
        // Mixes length, first and last character, so the key must not be empty. The products wrap
        // modulo 2^64, and six bits of the result choose one of 64 bits. "abc" and "axc" get the
        // same bit, which is why a set bit still needs the scan in holds.
        auto h = static_cast<std::uint64_t>(key.size()) * 0x9E3779B97F4A7C15ull ^
                 static_cast<unsigned char>(key.front()) * 0x100000001B3ull ^
                 static_cast<unsigned char>(key.back()) * 0xC2B2AE3D27D4EB4Full;
        return std::uint64_t{1} << ((h >> 40) & 63);
    }

    static bool holds(const Record& record, std::string_view key) {
        // A clear bit settles the question without touching the fields. A set bit may come from
        // another key.
        if ((record.keyBits_ & keyBit(key)) == 0) return false;
        // First characters differ for most keys: test them before the full comparison.
        for (std::uint32_t i = 0; i < record.size_; ++i) {
            // Sizes are compared before k[0] is read, so an empty stored key can't be indexed when
            // key has characters.
            const std::string_view k = record.fields_[i].key;
            if (k.size() == key.size() && k[0] == key[0] && k == key) return true;
        }
        return false;
    }

    // What initSet and initLiteSet refuse, before anything changes.
    template <class T>
    static void checkDeclaration(const Record& record, Flavour flavour, std::string_view key,
                                 const T& value) {
        if (record.flavour_ != flavour)
            fail(record, key,
                 "not a " + std::string(flavourName(flavour)) + " record (it is " +
                     std::string(flavourName(record.flavour_)) + ")");
        // Must precede holds, whose keyBit reads the first and last character.
        if (key.empty()) fail(record, key, "empty key");
        if (holds(record, key)) fail(record, key, "field declared twice");
        check(record, key, value);
    }

    // Appends a field whose key and value are already where they stay.
    static void append(Record& record, std::string_view key, const Value& value) {
        // A record that still shares its image's fields has capacity 0, so this test also sends it
        // through grow and the new field lands in its own store, not in the image.
        if (record.size_ >= record.capacity_) grow(record);
        new (record.fields_ + record.size_) Field{key, value};
        ++record.size_;
        record.keyBits_ |= keyBit(key);
    }

    template <class T>
    static void declare(Record& record, Flavour flavour, std::string_view key, const T& value) {
        // Every refusal comes before the first change, so a record whose declaration was refused
        // is as it was.
        checkDeclaration(record, flavour, key, value);
        if (record.size_ >= record.capacity_) grow(record);
        Field* slot = record.fields_ + record.size_;
        // Texts need copying into the store and the other kinds don't. A Value reveals its kind at
        // run time, so stored decides; for the other types the branch is chosen at compile time.
        if constexpr (std::is_same_v<T, Value>) {
            new (slot) Field{record.store_->keep(key), record.stored(value)};
        } else if constexpr (std::is_same_v<T, std::string_view>) {
            new (slot) Field{record.store_->keep(key),
                             Value(std::in_place_type<T>, record.store_->keep(value))};
        } else {
            new (slot) Field{record.store_->keep(key), Value(std::in_place_type<T>, value)};
        }
        // Counted after the slot is filled: if copying the key or text runs out of memory, the
        // record doesn't show a half-made field.
        ++record.size_;
        record.keyBits_ |= keyBit(key);
    }

    // Also gives a record that shares its image's fields room of its own.
    static void grow(Record& record) {
        // Doubles from the size, not the capacity, which is 0 for a record sharing its fields. An
        // empty record gets room for 4, a sharing record of 5 fields room for 10.
        std::uint32_t capacity = std::max<std::uint32_t>(4, record.size_ * 2);
        auto* fields =
            static_cast<Field*>(record.store_->allocate(sizeof(Field) * capacity, alignof(Field)));
        std::copy_n(record.fields_, record.size_, fields);
        record.fields_ = fields;
        record.capacity_ = capacity;
    }

    // The prototype must be a data record for lite arrays as well; the array's own flavour decides
    // merely whether a key is allowed and which records may hold it.
    static void checkArray(Flavour flavour, const Record& prototype,
                           std::optional<std::string_view> key) {
        if (prototype.flavour_ != Flavour::data)
            fail(prototype, "", "an array prototype must be a data record");
        if (key && key->empty()) fail(prototype, "", "empty array key name");
        if (key && flavour != Flavour::data) fail(prototype, "", "lite arrays have no key");
    }

    // Keeps the key as the view it is given. No key is stored as an empty view with keyed_ false,
    // and keyed_ is what lookups test.
    static Array* placeArray(Flavour flavour, Record& prototype,
                             std::optional<std::string_view> key) {
        void* place = prototype.store_->allocate(sizeof(Array), alignof(Array));
        return new (place)
            Array(flavour, prototype, key.value_or(std::string_view{}), key.has_value());
    }

    static Array* makeArray(Flavour flavour, Record& prototype,
                            std::optional<std::string_view> key) {
        checkArray(flavour, prototype, key);
        // Copied after the checks and before placing, so the array doesn't depend on the caller's
        // text.
        if (key) key = prototype.store_->keep(*key);
        return placeArray(flavour, prototype, key);
    }

    static void add(Array& array, Record& element) {
        if (element.flavour_ != Flavour::data)
            fail(element, "", "an array element must be a data record");
        // The list holds bare pointers, so an element from another store could end before the
        // array does.
        if (element.store_ != array.prototype_->store_)
            fail(element, "", "array element of another store");
        // A copy from an image arrives with capacity equal to size, so its first add moves the
        // list: 3 elements get room for 6. The old list stays in the store unused.
        if (array.size_ == array.capacity_) {
            std::uint32_t capacity = std::max<std::uint32_t>(4, array.capacity_ * 2);
            auto* elements = static_cast<Record**>(
                element.store_->allocate(sizeof(Record*) * capacity, alignof(Record*)));
            std::copy_n(array.elements_, array.size_, elements);
            array.elements_ = elements;
            array.capacity_ = capacity;
        }
        array.elements_[array.size_++] = &element;
    }
};

// ---------------------------------------------------------------------------------------------
// The generated modules' way in

namespace generated {

// The debug check matters because add compares a record's flavour with itself and so would not
// notice a record without one.
Record& newRecord(Store& store, std::string_view type, Flavour flavour, std::uint32_t fields) {
#ifndef NDEBUG
    if (flavour == Flavour::none) throw DataError(std::string(type) + ": a record of no flavour");
#endif
    return Runtime::newRecord(store, type, flavour, fields);
}

void add(Record& record, std::string_view key, Value value) {
#ifndef NDEBUG
    Runtime::checkDeclaration(record, record.flavour(), key, value);
#endif
    // Stores the views as given. In release builds this is the whole call, so a repeated key would
    // be appended as a second field.
    Runtime::append(record, key, value);
}

// The key isn't copied here, unlike in makeArray.
Array* newArray(Flavour flavour, Record& prototype, std::optional<std::string_view> key) {
#ifndef NDEBUG
    Runtime::checkArray(flavour, prototype, key);
#endif
    return Runtime::placeArray(flavour, prototype, key);
}

}  // namespace generated

// ---------------------------------------------------------------------------------------------
// TreeImage

// The objects of a tree in the order they take in the image: the root first, then each record
// and array as a field or an array first reaches it. A worklist, not recursion, so that depth
// costs no stack and a record that holds its holder is laid out once.
struct TreeImage::Layout {
    // Both the result and the worklist: a record's position here is its position in the image.
    std::vector<const Record*> records;
    std::vector<const Array*> arrays;
    // From an object of the source tree to its position, used to tell whether it was met before
    // and later to redirect pointers to it.
    std::unordered_map<const Record*, std::uint32_t> recordIndex;
    std::unordered_map<const Array*, std::uint32_t> arrayIndex;
    // Totals that size the buffer. A record's fields count in one of the first two, depending on
    // whether copies share them.
    std::size_t fields = 0, sharedFields = 0, elements = 0;

    // Whether a copy may read the record's fields in the image: none points inside the tree.
    static bool shares(const Record& r) {
        // Enum members count as shareable although they hold a pointer, since that points to an
        // Enum and not into the tree. A record without fields also passes.
        for (const Field& f : r.fields())
            if (std::holds_alternative<Record*>(f.value) || std::holds_alternative<Array*>(f.value))
                return false;
        return true;
    }

    void of(const Record* r) {
        // The index is the size before the push, hence the position the record is about to take. A
        // record seen before ends here, which stops loops and keeps a record held twice a single
        // record.
        if (!recordIndex.try_emplace(r, static_cast<std::uint32_t>(records.size())).second) return;
        records.push_back(r);
        (shares(*r) ? sharedFields : fields) += r->size();
    }
    void of(const Array* a) {
        if (!arrayIndex.try_emplace(a, static_cast<std::uint32_t>(arrays.size())).second) return;
        arrays.push_back(a);
        elements += a->size();
        // The prototype is a record of the tree as well and is laid out before the elements.
        // Records are just queued here and their fields are read by the constructor's loop, so
        // calls don't nest with depth.
        of(&a->prototype());
        for (Record* e : a->elements()) of(e);
    }

    explicit Layout(const Record& root) {
        of(&root);
        // By index, because of() appends to records during the loop and would invalidate
        // iterators. The inner loop is unaffected: it runs over the record's fields, not over the
        // vector.
        for (std::size_t i = 0; i < records.size(); ++i) {
            for (const Field& f : records[i]->fields()) {
                if (auto* r = std::get_if<Record*>(&f.value)) of(*r);
                if (auto* a = std::get_if<Array*>(&f.value)) of(*a);
            }
        }
    }
};

namespace {
// With an alignment of 16, 40 becomes 48 and 48 stays 48.
constexpr std::size_t alignUp(std::size_t n) {
    constexpr std::size_t a = alignof(std::max_align_t);
    return (n + a - 1) & ~(a - 1);
}
}  // namespace

// Works in a fixed order: collect the objects, size the buffer, write them with pointers
// redirected into it, then cut it into pieces and derive references and stretches from those. The
// tree is read until the end, after which its store may go, so root must not be used once the
// image exists.
TreeImage::TreeImage(std::unique_ptr<Store> store, const Record& root) : source_(std::move(store)) {
    if (source_ == nullptr || &root.store() != source_.get())
        throw DataError(std::string(root.type()) + ": an image is made from the store of its tree");
    Layout layout(root);
    // Copies need the source store only for what they view in it (hand-made texts and keys).
    bool viewsSource = false;
    const auto views = [&](std::string_view text) {
        // One text inside the store is enough to keep all of it. Empty texts are skipped, having
        // no characters to depend on.
        viewsSource = viewsSource || (!text.empty() && source_->holds(text.data()));
    };
    for (const Record* r : layout.records) {
        views(r->type_);
        for (const Field& f : r->fields()) {
            views(f.key);
            if (auto* text = std::get_if<std::string_view>(&f.value)) views(*text);
        }
    }
    for (const Array* a : layout.arrays) views(a->key_);

    records_ = layout.records.size();
    arrays_ = layout.arrays.size();
    fields_ = layout.fields;
    sharedFields_ = layout.sharedFields;
    elements_ = layout.elements;
    // The buffer holds records, arrays, copied fields and element lists, in that order, then the
    // shared fields from bytes_ on. Each section starts aligned, and what lies before bytes_ is
    // what copyInto copies.
    arraysAt_ = alignUp(records_ * sizeof(Record));
    fieldsAt_ = alignUp(arraysAt_ + arrays_ * sizeof(Array));
    elementsAt_ = alignUp(fieldsAt_ + fields_ * sizeof(Field));
    bytes_ = alignUp(elementsAt_ + elements_ * sizeof(Record*));
    const std::size_t buffered = alignUp(bytes_ + sharedFields_ * sizeof(Field));
    // Rounded up: max_align_t is 32 bytes here, twice its alignment.
    buffer_ = std::make_unique<std::max_align_t[]>((buffered + sizeof(std::max_align_t) - 1) /
                                                   sizeof(std::max_align_t));

    auto* base = reinterpret_cast<char*>(buffer_.get());
    auto* records = reinterpret_cast<Record*>(base);
    auto* arrays = reinterpret_cast<Array*>(base + arraysAt_);
    auto* fields = reinterpret_cast<Field*>(base + fieldsAt_);
    auto* elements = reinterpret_cast<Record**>(base + elementsAt_);
    auto* shared = reinterpret_cast<Field*>(base + bytes_);

    // Every place that holds a pointer into the buffer, as (place, target) offsets.
    std::vector<std::pair<std::size_t, std::size_t>> pointers;
    const auto offset = [base](const void* p) {
        return static_cast<std::size_t>(static_cast<const char*>(p) - base);
    };
    // Stands in the image's own records only; each copy overwrites it with its own store.
    Store* owner = viewsSource ? source_.get() : nullptr;
    std::size_t nextField = 0, nextShared = 0;
    for (std::size_t i = 0; i < records_; ++i) {
        const Record& from = *layout.records[i];
        // Takes over type, flavour, size and key bits as they are, so a copy still recognises a
        // key declared twice. The pointers are replaced below.
        Record& to = *new (records + i) Record(from);
        to.store_ = owner;
        // Without fields there is nothing to point at, and no reference is noted: moving a null
        // pointer would turn it into a wild one.
        if (from.size_ == 0) {
            to.fields_ = nullptr;
            to.capacity_ = 0;
        } else if (Layout::shares(from)) {
            // Copies keep pointing here, past what they copy; no room of their own yet.
            to.fields_ = std::uninitialized_copy_n(from.fields_, from.size_, shared + nextShared) -
                         from.size_;
            // Capacity 0 with a size above 0 is the mark sharesFields looks for. This fields_ is
            // not put in pointers, so copies keep the image's address.
            to.capacity_ = 0;
            nextShared += from.size_;
            continue;
        } else {
            to.fields_ = fields + nextField;
            // Room for exactly the present fields: not shared, yet full, so a further field in a
            // copy goes through grow.
            to.capacity_ = from.size_;
            pointers.emplace_back(offset(&to.fields_), offset(to.fields_));
        }
        for (const Field& f : from.fields()) {
            Field& slot = *new (fields + nextField) Field(f);
            // get_if on the copied slot yields the address of the pointer inside the variant,
            // which is the very place a copy has to adjust.
            if (auto* r = std::get_if<Record*>(&slot.value)) {
                *r = records + layout.recordIndex.at(*r);
                pointers.emplace_back(offset(r), offset(*r));
            } else if (auto* a = std::get_if<Array*>(&slot.value)) {
                *a = arrays + layout.arrayIndex.at(*a);
                pointers.emplace_back(offset(a), offset(*a));
            }
            ++nextField;
        }
    }
    std::size_t nextElement = 0;
    for (std::size_t i = 0; i < arrays_; ++i) {
        const Array& from = *layout.arrays[i];
        Array& to = *new (arrays + i) Array(from);
        // Prototype, element list and elements are looked up by position, so a record that serves
        // in several places maps to one record in the image.
        to.prototype_ = records + layout.recordIndex.at(from.prototype_);
        to.elements_ = from.size_ == 0 ? nullptr : elements + nextElement;
        to.capacity_ = from.size_;
        pointers.emplace_back(offset(&to.prototype_), offset(to.prototype_));
        if (to.elements_ != nullptr)
            pointers.emplace_back(offset(&to.elements_), offset(to.elements_));
        for (Record* e : from.elements()) {
            elements[nextElement] = records + layout.recordIndex.at(e);
            pointers.emplace_back(offset(&elements[nextElement]), offset(elements[nextElement]));
            ++nextElement;
        }
    }

    // Has to come before the references, since pieceOf searches the pieces made here.
    cut(layout);
    // In the order of the copy, which patches each stretch right after copying it.
    std::sort(pointers.begin(), pointers.end());
    references_.reserve(pointers.size());
    for (const auto& [at, target] : pointers) {
        const std::uint16_t piece = pieceOf(at);
        // Where in the target piece the pointer leads needn't be stored: the buffer's pointer
        // already says so, and everything in one piece moves by the same distance.
        references_.push_back({static_cast<std::uint32_t>(at - pieces_[piece].begin), piece,
                               pieceOf(target)});
    }
    // Stretches end on 8-byte boundaries of their piece, so each record's store and each
    // pointer lies in one stretch.
    std::size_t record = 0, reference = 0;
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
        const Piece& p = pieces_[k];
        for (std::size_t at = 0; at < p.bytes; at += kStretch) {
            // A piece of 20,000 bytes gives stretches ending at 8,192, 16,384 and 20,000. The
            // counts stored for each run on from the stretch before, and copyInto relies on that
            // to move forward without searching.
            const std::size_t end = std::min(p.bytes, at + kStretch);
            while (record < records_ && record * sizeof(Record) < p.begin + end) ++record;
            while (reference < references_.size() && references_[reference].piece == k &&
                   references_[reference].at < end)
                ++reference;
            stretches_.push_back(
                {static_cast<std::uint32_t>(record), static_cast<std::uint32_t>(reference)});
        }
    }
    // The last step, as layout and root point into this store.
    if (!viewsSource) source_.reset();
}

// Cuts the buffer into pieces of at most a block, between objects (a record's fields and an
// array's element list each count as one object, as each is one run in the copy).
void TreeImage::cut(const Layout& layout) {
    std::size_t begin = 0, field = 0, element = 0;
    const auto object = [&](std::size_t at, std::size_t bytes) {
        // Closes the current piece when the object would push it past a block: with begin 0, an
        // object of 48 bytes at 65,520 would end at 65,568, beyond 65,536, so it opens a new
        // piece. An object larger than a block starts a piece that exceeds one, and Store gives
        // that piece an allocation of its own.
        if (at + bytes - begin > Store::kBlockSize && at > begin) {
            pieces_.push_back({begin, at - begin});
            begin = at;
        }
    };
    // Objects must be offered by rising offset, in the order the constructor wrote them, or the
    // offsets computed from the running counts would not match the buffer.
    for (std::size_t i = 0; i < records_; ++i) object(i * sizeof(Record), sizeof(Record));
    for (std::size_t i = 0; i < arrays_; ++i)
        object(arraysAt_ + i * sizeof(Array), sizeof(Array));
    for (const Record* r : layout.records) {
        // Shared fields lie past bytes_ and belong to no piece.
        if (Layout::shares(*r)) continue;
        object(fieldsAt_ + field * sizeof(Field), r->size() * sizeof(Field));
        field += r->size();
    }
    for (const Array* a : layout.arrays) {
        object(elementsAt_ + element * sizeof(Record*), a->size() * sizeof(Record*));
        element += a->size();
    }
    pieces_.push_back({begin, bytes_ - begin});
    // Reference keeps piece numbers in 16 bits.
    if (pieces_.size() > UINT16_MAX) throw DataError("a tree too large for an image");
}

std::uint16_t TreeImage::pieceOf(std::size_t offset) const {
    // Finds the first piece that begins after the offset and steps back one. With pieces at 0 and
    // 65,520, offset 100 gives 0 and 65,520 gives 1. The first piece begins at 0, so there is one
    // to step back to.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                               [](std::size_t o, const Piece& p) { return o < p.begin; });
    return static_cast<std::uint16_t>(it - pieces_.begin() - 1);
}

// Allocates all pieces, then copies and adjusts them in one forward pass. Pointers to shared
// fields are not in references_ and so still lead into the image.
Record& TreeImage::copyInto(Store& store) const {
    const auto* image = reinterpret_cast<const char*>(buffer_.get());
    // Each piece's copy, and how far each pointer into that piece moves.
    constexpr std::size_t kOnStack = 16;
    char* basesOnStack[kOnStack];
    std::uintptr_t movesOnStack[kOnStack];
    std::vector<char*> basesOnHeap;
    std::vector<std::uintptr_t> movesOnHeap;
    char** bases = basesOnStack;
    std::uintptr_t* moves = movesOnStack;
    // Up to 16 pieces, the two tables live on the stack and a copy needs no heap allocation for
    // them.
    if (pieces_.size() > kOnStack) {
        basesOnHeap.resize(pieces_.size());
        movesOnHeap.resize(pieces_.size());
        bases = basesOnHeap.data();
        moves = movesOnHeap.data();
    }
    // All pieces are placed before one is adjusted, because a reference may lead into a later
    // piece.
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
        const Piece& p = pieces_[k];
        bases[k] = static_cast<char*>(store.allocate(p.bytes, alignof(std::max_align_t)));
        // Unsigned, so a move to a lower address wraps and still adds up: from 0x5000 to 0x3000, a
        // pointer to 0x5040 becomes 0x3040.
        moves[k] = reinterpret_cast<std::uintptr_t>(bases[k]) -
                   reinterpret_cast<std::uintptr_t>(image + p.begin);
    }
    // A stretch at a time: copied, then its records given their store and its references
    // moved while it is still in the first-level cache.
    const Reference* ref = references_.data();
    // This and the two cursors beside it run on across pieces and are not reset.
    const Stretch* stretch = stretches_.data();
    std::size_t record = 0;
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
        const Piece& p = pieces_[k];
        char* const to = bases[k];
        // Shifted back by the piece's offset, so that record numbers counted over the whole image
        // index straight into this piece.
        auto* const records = reinterpret_cast<Record*>(to - p.begin);  // record 0, if here
        for (std::size_t at = 0; at < p.bytes; at += kStretch, ++stretch) {
            std::memcpy(to + at, image + p.begin + at, std::min(kStretch, p.bytes - at));
            // store_ is the first member of Record. A record that crosses the end of a stretch has
            // it in the earlier one, where the next memcpy doesn't overwrite it.
            for (; record < stretch->records; ++record) records[record].store_ = &store;
            for (const Reference* end = references_.data() + stretch->references; ref != end;
                 ++ref) {
                // The pointer is read and written as an integer through memcpy, which avoids
                // accessing it as another type and asks for no alignment.
                char* place = to + ref->at;
                std::uintptr_t moved;
                std::memcpy(&moved, place, sizeof moved);
                moved += moves[ref->target];
                std::memcpy(place, &moved, sizeof moved);
            }
        }
    }
    // The root was laid out first, so it is at the very start of the first piece.
    return *reinterpret_cast<Record*>(bases[0]);
}

// ---------------------------------------------------------------------------------------------
// Record

std::uint32_t Record::indexOf(std::string_view key) const {
    // A scan in the order of declaration. Should a key occur twice, the earlier field is found.
    std::uint32_t i = 0;
    while (i < size_ && fields_[i].key != key) ++i;
    return i;
}

const Value* Record::find(std::string_view key) const {
    const std::uint32_t i = indexOf(key);
    return i == size_ ? nullptr : &fields_[i].value;
}

// A key that is missing returns before ownFields, so a failed lookup doesn't cost a copy. The
// index stays right after the fields move; a pointer taken before would not.
Value* Record::find(std::string_view key) {
    const std::uint32_t i = indexOf(key);
    if (i == size_) return nullptr;
    ownFields();
    return &fields_[i].value;
}

void Record::ownFields() {
    if (!sharesFields()) return;
    auto* mine = static_cast<Field*>(store_->allocate(sizeof(Field) * size_, alignof(Field)));
    fields_ = std::uninitialized_copy_n(fields_, size_, mine) - size_;
    // A capacity above 0 ends the sharing. The image's fields stay as they were for its other
    // copies.
    capacity_ = size_;
}

// Only texts change: their characters are copied into the store. The other kinds are returned as
// given.
Value Record::stored(Value value) const {
    if (auto* text = std::get_if<std::string_view>(&value)) return store_->keep(*text);
    return value;
}

void Record::set(std::string_view key, Value value) {
    const std::uint32_t i = indexOf(key);
    if (i == size_) Runtime::fail(*this, key, "no such field");
    const Value* slot = &fields_[i].value;
    // Compares the kinds of the two variants, so a number field refuses the text "5" instead of
    // converting it.
    if (slot->index() != value.index())
        Runtime::fail(*this, key,
                      "a " + std::string(heskoData::kindOf(*slot)) + " field cannot take a " +
                          std::string(heskoData::kindOf(value)));
    // Swapping in another record or array could share it between two places or close a loop.
    if (std::holds_alternative<Record*>(value) || std::holds_alternative<Array*>(value))
        Runtime::fail(*this, key, "nested records and arrays are changed in place, not replaced");
    // Numbers and texts pass and records and arrays are already out, so this tests enum members:
    // the position must exist in the member's own enum.
    Runtime::check(*this, key, value);
    // The text is copied before the fields are touched, so running out of memory here leaves the
    // field at its old value.
    value = stored(value);
    ownFields();
    // Goes through fields_ again, because ownFields may have moved the fields away from where slot
    // points.
    fields_[i].value = value;
}

// ---------------------------------------------------------------------------------------------
// Array

std::optional<std::string_view> Array::keyName() const {
    if (!keyed_) return std::nullopt;
    return key_;
}

void Array::add(Record& element) {
    Runtime::add(*this, element);
}

Record* Array::findById(double id) const {
    if (!keyed_) return nullptr;
    for (std::uint32_t i = 0; i < size_; ++i) {
        // as_const picks the reading find. The writable one would copy the fields of each shared
        // element it looks at.
        const Value* v = std::as_const(*elements_[i]).find(key_);
        if (v != nullptr) {
            // An element whose key field is missing or not a number is passed over. The comparison
            // is exact, so NaN finds nothing.
            if (const auto* n = std::get_if<double>(v); n != nullptr && *n == id)
                return elements_[i];
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Enum

std::unique_ptr<const Enum> Enum::new_(std::string name, std::vector<std::string> members) {
    // Without members no position would be valid.
    if (members.empty()) throw DataError("enum " + name + ": no members");
    return std::unique_ptr<const Enum>(new Enum(std::move(name), std::move(members)));
}

EnumMember Enum::at(int position) const {
    if (position < 1 || static_cast<std::size_t>(position) > members_.size())
        throw DataError("enum " + name_ + ": no member at position " + std::to_string(position));
    // Holds a pointer to this enum, which must therefore outlive its members. Moving the
    // unique_ptr from new_ doesn't move the enum itself.
    return EnumMember{this, position};
}

const std::string& Enum::memberName(int position) const {
    if (position < 1 || static_cast<std::size_t>(position) > members_.size())
        throw DataError("enum " + name_ + ": no member at position " + std::to_string(position));
    // Position 1 is index 0; the test above keeps the subtraction from going below it.
    return members_[static_cast<std::size_t>(position - 1)];
}

// ---------------------------------------------------------------------------------------------
// The operations

namespace heskoData {

const MetaType metaType{"heskoData.record"};
const TypeNames TYPE{"number", "text", "record", "array", "enum"};

void makeDataTable(Record& object) {
    Runtime::makeFlavour(object, Flavour::data);
}
void makeLiteTable(Record& object) {
    Runtime::makeFlavour(object, Flavour::lite);
}

// One initSet and one initLiteSet for each kind of value (and for Value itself).
#define HESKODATA_SETTERS(T)                                          \
    void initSet(Record& record, std::string_view key, T value) {     \
        Runtime::declare(record, Flavour::data, key, value);          \
    }                                                                 \
    void initLiteSet(Record& record, std::string_view key, T value) { \
        Runtime::declare(record, Flavour::lite, key, value);          \
    }
// Each line makes a pair that differs in the flavour it demands: initSet on a lite record throws,
// as does initLiteSet on a data record.
HESKODATA_SETTERS(Value)
HESKODATA_SETTERS(double)
HESKODATA_SETTERS(std::string_view)
HESKODATA_SETTERS(Record*)
HESKODATA_SETTERS(Array*)
HESKODATA_SETTERS(EnumMember)
#undef HESKODATA_SETTERS

Array* makeDataArray(Record& prototype, std::optional<std::string_view> key) {
    return Runtime::makeArray(Flavour::data, prototype, key);
}
// The flavour belongs to the array alone: its prototype and elements are still data records.
Array* makeLiteArray(Record& prototype) {
    return Runtime::makeArray(Flavour::lite, prototype, std::nullopt);
}

std::string_view kindOf(const Value& value) {
    // The numbers follow the order of the alternatives in Value. Reordering those without changing
    // this switch would give wrong names in the messages of set.
    switch (value.index()) {
        case 0:
            return TYPE.number;
        case 1:
            return TYPE.text;
        case 2:
            return TYPE.record;
        case 3:
            return TYPE.array;
        default:
            return TYPE.enumMember;
    }
}

}  // namespace heskoData
}  // namespace heskomvc
