#include "heskomvc/heskodata.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

namespace heskomvc {

static_assert(std::is_trivially_destructible_v<Field>);
static_assert(std::is_trivially_destructible_v<Record>);
static_assert(std::is_trivially_destructible_v<Array>);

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
    static BlockCache& instance() {
        static BlockCache cache;
        return cache;
    }
    void* take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                void* b = free_.back();
                free_.pop_back();
                return b;
            }
        }
        return ::operator new(Store::kBlockSize);
    }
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
    ~BlockCache() {
        for (void* b : free_) ::operator delete(b);
    }

  private:
    static constexpr std::size_t kMaxFree = 256;  // 16 MiB
    std::mutex mutex_;
    std::vector<void*> free_;
};

}  // namespace

Store::~Store() {
    BlockCache::instance().give(blocks_);
    for (void* p : large_) ::operator delete(p);
}

void* Store::allocate(std::size_t bytes, std::size_t align) {
    auto p = reinterpret_cast<std::uintptr_t>(next_);
    auto aligned = (p + align - 1) & ~(std::uintptr_t{align} - 1);
    if (next_ != nullptr && aligned + bytes <= reinterpret_cast<std::uintptr_t>(end_)) {
        next_ = reinterpret_cast<char*>(aligned + bytes);
        return reinterpret_cast<void*>(aligned);
    }
    return allocateSlow(bytes, align);
}

// A new block from the cache, or a heap allocation of its own for a large request. Blocks and
// heap allocations are aligned for any fundamental type.
void* Store::allocateSlow(std::size_t bytes, std::size_t align) {
    if (align > alignof(std::max_align_t)) throw std::bad_alloc();
    if (bytes > kBlockSize / 4) {
        large_.reserve(large_.size() + 1);
        void* p = ::operator new(bytes);
        large_.push_back(p);
        return p;
    }
    blocks_.reserve(blocks_.size() + 1);
    auto* block = static_cast<char*>(BlockCache::instance().take());
    blocks_.push_back(block);
    next_ = block + bytes;
    end_ = block + kBlockSize;
    return block;
}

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
    [[noreturn]] static void fail(const Record& r, std::string_view key, std::string_view what) {
        throw DataError(std::string(r.type()) + "." + std::string(key) + ": " + std::string(what));
    }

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
    static void check(const Record& record, std::string_view key, const Value& value) {
        std::visit([&](const auto& v) { check(record, key, v); }, value);
    }

    // One bit per key of a record, from a cheap hash: a clear bit proves the key is new, so
    // most declarations skip the scan of the fields declared before.
    static std::uint64_t keyBit(std::string_view key) {
        auto h = static_cast<std::uint64_t>(key.size()) * 0x9E3779B97F4A7C15ull ^
                 static_cast<unsigned char>(key.front()) * 0x100000001B3ull ^
                 static_cast<unsigned char>(key.back()) * 0xC2B2AE3D27D4EB4Full;
        return std::uint64_t{1} << ((h >> 40) & 63);
    }

    static bool holds(const Record& record, std::string_view key) {
        if ((record.keyBits_ & keyBit(key)) == 0) return false;
        // First characters differ for most keys: test them before the full comparison.
        for (std::uint32_t i = 0; i < record.size_; ++i) {
            const std::string_view k = record.fields_[i].key;
            if (k.size() == key.size() && k[0] == key[0] && k == key) return true;
        }
        return false;
    }

    template <class T>
    static void declare(Record& record, Flavour flavour, std::string_view key, const T& value) {
        if (record.flavour_ != flavour)
            fail(record, key,
                 "not a " + std::string(flavourName(flavour)) + " record (it is " +
                     std::string(flavourName(record.flavour_)) + ")");
        if (key.empty()) fail(record, key, "empty key");
        if (holds(record, key)) fail(record, key, "field declared twice");
        check(record, key, value);
        if (record.size_ == record.capacity_) grow(record);
        Field* slot = record.fields_ + record.size_;
        if constexpr (std::is_same_v<T, Value>) {
            new (slot) Field{record.store_->keep(key), record.stored(value)};
        } else if constexpr (std::is_same_v<T, std::string_view>) {
            new (slot) Field{record.store_->keep(key),
                             Value(std::in_place_type<T>, record.store_->keep(value))};
        } else {
            new (slot) Field{record.store_->keep(key), Value(std::in_place_type<T>, value)};
        }
        ++record.size_;
        record.keyBits_ |= keyBit(key);
    }

    static void grow(Record& record) {
        std::uint32_t capacity = std::max<std::uint32_t>(4, record.capacity_ * 2);
        auto* fields =
            static_cast<Field*>(record.store_->allocate(sizeof(Field) * capacity, alignof(Field)));
        std::copy_n(record.fields_, record.size_, fields);
        record.fields_ = fields;
        record.capacity_ = capacity;
    }

    static Array* makeArray(Flavour flavour, Record& prototype,
                            std::optional<std::string_view> key) {
        if (prototype.flavour_ != Flavour::data)
            fail(prototype, "", "an array prototype must be a data record");
        if (key && key->empty()) fail(prototype, "", "empty array key name");
        Store& store = *prototype.store_;
        void* place = store.allocate(sizeof(Array), alignof(Array));
        return new (place)
            Array(flavour, prototype, key ? store.keep(*key) : std::string_view{}, key.has_value());
    }

    static void add(Array& array, Record& element) {
        if (element.flavour_ != Flavour::data)
            fail(element, "", "an array element must be a data record");
        if (element.store_ != array.prototype_->store_)
            fail(element, "", "array element of another store");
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
// Record

const Value* Record::find(std::string_view key) const {
    for (std::uint32_t i = 0; i < size_; ++i)
        if (fields_[i].key == key) return &fields_[i].value;
    return nullptr;
}

Value* Record::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Record*>(this)->find(key));
}

Value Record::stored(Value value) const {
    if (auto* text = std::get_if<std::string_view>(&value)) return store_->keep(*text);
    return value;
}

void Record::set(std::string_view key, Value value) {
    Value* slot = find(key);
    if (slot == nullptr) Runtime::fail(*this, key, "no such field");
    if (slot->index() != value.index())
        Runtime::fail(*this, key,
                      "a " + std::string(heskoData::kindOf(*slot)) + " field cannot take a " +
                          std::string(heskoData::kindOf(value)));
    // Swapping in another record or array could share it between two places or close a loop.
    if (std::holds_alternative<Record*>(value) || std::holds_alternative<Array*>(value))
        Runtime::fail(*this, key, "nested records and arrays are changed in place, not replaced");
    Runtime::check(*this, key, value);
    *slot = stored(value);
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
        const Value* v = elements_[i]->find(key_);
        if (v != nullptr) {
            if (const auto* n = std::get_if<double>(v); n != nullptr && *n == id)
                return elements_[i];
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Enum

std::unique_ptr<const Enum> Enum::new_(std::string name, std::vector<std::string> members) {
    if (members.empty()) throw DataError("enum " + name + ": no members");
    return std::unique_ptr<const Enum>(new Enum(std::move(name), std::move(members)));
}

EnumMember Enum::at(int position) const {
    if (position < 1 || static_cast<std::size_t>(position) > members_.size())
        throw DataError("enum " + name_ + ": no member at position " + std::to_string(position));
    return EnumMember{this, position};
}

const std::string& Enum::memberName(int position) const {
    if (position < 1 || static_cast<std::size_t>(position) > members_.size())
        throw DataError("enum " + name_ + ": no member at position " + std::to_string(position));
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
Array* makeLiteArray(Record& prototype) {
    return Runtime::makeArray(Flavour::lite, prototype, std::nullopt);
}

std::string_view kindOf(const Value& value) {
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
