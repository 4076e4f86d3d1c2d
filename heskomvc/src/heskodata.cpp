#include "heskomvc/heskodata.h"

#include <algorithm>
#include <cstring>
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

Store::Store(std::size_t firstBlock) : arena_(firstBlock) {}

void* Store::allocate(std::size_t bytes, std::size_t align) {
    return arena_.allocate(bytes, align);
}

std::string_view Store::keep(std::string_view text) {
    if (text.empty()) return {};
    auto* chars = static_cast<char*>(allocate(text.size(), 1));
    std::memcpy(chars, text.data(), text.size());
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
    static void check(const Record& record, std::string_view key, const Value& value) {
        if (const auto* r = std::get_if<Record*>(&value)) {
            if (*r == nullptr) fail(record, key, "no record given");
            if ((*r)->store_ != record.store_) fail(record, key, "record of another store");
            if ((*r)->flavour_ != record.flavour_)
                fail(record, key,
                     "a " + std::string(flavourName((*r)->flavour_)) + " record in a " +
                         std::string(flavourName(record.flavour_)) + " record");
            if (*r == &record) fail(record, key, "a record cannot hold itself");
        } else if (const auto* a = std::get_if<Array*>(&value)) {
            if (*a == nullptr) fail(record, key, "no array given");
            if ((*a)->prototype_->store_ != record.store_)
                fail(record, key, "array of another store");
            if ((*a)->flavour_ != record.flavour_)
                fail(record, key,
                     "a " + std::string(flavourName((*a)->flavour_)) + " array in a " +
                         std::string(flavourName(record.flavour_)) + " record");
        } else if (const auto* e = std::get_if<EnumMember>(&value)) {
            if (e->enumeration == nullptr || e->position < 1 ||
                static_cast<std::size_t>(e->position) > e->enumeration->size())
                fail(record, key, "not a member of an enum");
        }
    }

    static void declare(Record& record, Flavour flavour, std::string_view key, Value value) {
        if (record.flavour_ != flavour)
            fail(record, key,
                 "not a " + std::string(flavourName(flavour)) + " record (it is " +
                     std::string(flavourName(record.flavour_)) + ")");
        if (key.empty()) fail(record, key, "empty key");
        if (record.find(key) != nullptr) fail(record, key, "field declared twice");
        check(record, key, value);
        if (record.size_ == record.capacity_) grow(record);
        record.fields_[record.size_++] = Field{record.store_->keep(key), record.stored(value)};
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

void initSet(Record& record, std::string_view key, Value value) {
    Runtime::declare(record, Flavour::data, key, value);
}
void initLiteSet(Record& record, std::string_view key, Value value) {
    Runtime::declare(record, Flavour::lite, key, value);
}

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
