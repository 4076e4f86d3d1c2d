#pragma once
// The data runtime: records of the two flavours (data table and lite table), arrays made from
// a prototype record, and enums.
//
// Every record, array, key and text of one tree lives in that tree's Store, a bump arena that
// frees everything at once. All stored objects are trivially destructible, so building a tree
// costs a handful of arena blocks instead of one heap allocation per field.
//
// A generated module builds each of its trees once, with literals of its own code for keys,
// type names and default texts, and lays it out as a TreeImage; every later tree is a copy of
// that image.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace heskomvc {

class Record;
class Array;
class Enum;
class TreeImage;
struct Runtime;

// What a record or an array was made as. A record starts as `none` until makeDataTable or
// makeLiteTable turns it into a record of its flavour.
enum class Flavour : std::uint8_t { none, data, lite };

std::string_view flavourName(Flavour f);

// A member of an enum, addressed by its position counted from 1.
struct EnumMember {
    const Enum* enumeration = nullptr;
    int position = 0;

    std::string_view name() const;
    friend bool operator==(const EnumMember&, const EnumMember&) = default;
};

// A field value. Texts handed to initSet, initLiteSet and set are copied into the record's
// store; the stored view points there (generated defaults stay views of their literals).
// Records and arrays are owned by the store of the tree they belong to.
using Value = std::variant<double, std::string_view, Record*, Array*, EnumMember>;

// Raised for every misuse of the runtime's operations (a field declared twice, a value of the
// wrong flavour, ...). The message names the record type and the key.
struct DataError : std::logic_error {
    using std::logic_error::logic_error;
};

// The arena of one tree. Records and arrays made in it stay valid as long as it lives.
// Its blocks come from, and go back to, a process-wide cache of blocks, so that building tree
// after tree reuses warm memory instead of faulting fresh pages in.
class Store {
  public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // A fresh empty object of the given type name, with room for `fieldHint` fields (it grows
    // past that when needed). It becomes a record by makeDataTable or makeLiteTable.
    Record& newObject(std::string_view typeName, std::size_t fieldHint = 0);

    // Copies a text into the store; the view stays valid as long as the store.
    std::string_view keep(std::string_view text);

    void* allocate(std::size_t bytes, std::size_t align);

    // Whether `p` points into memory of this store.
    bool holds(const void* p) const;

  private:
    void* allocateSlow(std::size_t bytes, std::size_t align);

    char* next_ = nullptr;
    char* end_ = nullptr;
    std::vector<void*> blocks_;  // from the block cache
    struct Large {
        void* at;
        std::size_t bytes;
    };
    std::vector<Large> large_;  // allocations too big for a block
};

struct Field {
    std::string_view key;
    Value value;
};

class Record {
  public:
    std::string_view type() const { return type_; }
    Flavour flavour() const { return flavour_; }
    Store& store() const { return *store_; }

    // The span stays valid until the record changes: a new field, or the first change of a
    // record that still shares its fields with its tree's image, moves them.
    std::span<const Field> fields() const { return {fields_, size_}; }
    std::size_t size() const { return size_; }

    // The field under `key`, or nullptr. Keys are case-sensitive. The writable form gives the
    // record fields of its own first, so a write through it changes this record alone.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    // Gives an existing number, text or enum field a new value of the same kind (texts are
    // copied into the store; the old copy stays until the store goes). Nested records and arrays
    // are changed in place, never replaced, so no record ends up in two places. Throws
    // DataError for a missing field, another kind, or a record or array value.
    void set(std::string_view key, Value value);

  private:
    friend class Store;
    friend class TreeImage;
    friend struct Runtime;
    Record(Store& store, std::string_view type, Field* fields, std::uint32_t capacity)
        : store_(&store), type_(type), fields_(fields), capacity_(capacity) {}

    Value stored(Value value) const;
    std::uint32_t indexOf(std::string_view key) const;  // size_ when absent
    // Whether the fields are still those of a tree image (no room of its own: capacity_ 0).
    bool sharesFields() const { return capacity_ == 0 && size_ != 0; }
    // Copies shared fields into the record's store, before their first change.
    void ownFields();

    Store* store_;
    std::string_view type_;
    Field* fields_;
    std::uint64_t keyBits_ = 0;  // a bit for each declared key (see Runtime::holds)
    std::uint32_t size_ = 0;
    std::uint32_t capacity_;
    Flavour flavour_ = Flavour::none;
};

// An array of records made from a prototype: a complete data-table record at its defaults
// that serves as the template of later elements (it is not an element itself). A keyed array
// finds its elements by the value of their key field ("id"); an element without that field is
// kept but cannot be found by id.
class Array {
  public:
    Flavour flavour() const { return flavour_; }
    const Record& prototype() const { return *prototype_; }
    Record& prototype() { return *prototype_; }
    // "id" for a keyed array, nothing for an unkeyed one.
    std::optional<std::string_view> keyName() const;
    bool keyed() const { return keyed_; }

    std::span<Record* const> elements() const { return {elements_, size_}; }
    std::size_t size() const { return size_; }

    // Appends an element: a data-table record of the same store.
    void add(Record& element);
    // The first element whose key field holds `id`; nullptr when none does or when the array is
    // not keyed.
    Record* findById(double id) const;

  private:
    friend class TreeImage;
    friend struct Runtime;
    Array(Flavour flavour, Record& prototype, std::string_view key, bool keyed)
        : flavour_(flavour), keyed_(keyed), key_(key), prototype_(&prototype) {}

    Flavour flavour_;
    bool keyed_;
    std::string_view key_;
    Record* prototype_;
    Record** elements_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

// An enum: a qualified name and its member names in declared order.
class Enum {
  public:
    // Makes an enum (the runtime's `new` of `Enum`).
    static std::unique_ptr<const Enum> new_(std::string name, std::vector<std::string> members);

    const std::string& name() const { return name_; }
    std::size_t size() const { return members_.size(); }
    // The member at `position`, counted from 1. Throws DataError outside 1..size().
    EnumMember at(int position) const;
    const std::string& memberName(int position) const;

  private:
    Enum(std::string name, std::vector<std::string> members)
        : name_(std::move(name)), members_(std::move(members)) {}
    std::string name_;
    std::vector<std::string> members_;
};

// A finished tree laid out once in one buffer: its records, arrays, fields and element lists
// side by side, every reference pointing into the buffer. A copy is a copy of the buffer and
// one pass that points the copy's references at the copy, instead of a call and its checks per
// field. Records held in two places, or holding each other, stay so in every copy.
//
// The fields of a record that holds no record and no array (numbers, texts and enum members
// only; 1,921 of the state tree's 3,603 fields) are not copied: a copy's record reads them in
// the image until its first change, which gives it fields of its own (Record::set, the
// writable find, a new field). So a copy writes its records, its arrays and the fields that
// point inside it, and an image must outlive its copies.
//
// The buffer is copied in pieces of at most a store block each, so that a copy takes warm
// blocks from the block cache instead of one large allocation, which past malloc's mmap
// threshold would fault fresh pages in for the first tree of a process.
class TreeImage {
  public:
    // Lays out the tree under `root`, a record of `store`. Copies hold the same views of keys,
    // type names and texts as the tree: for a generated tree those are literals of the
    // generated code, and the image lets `store` go (its blocks serve the first copies); for a
    // hand-made one they are copies in `store`, which the image keeps. Throws DataError when
    // root is not a record of store.
    TreeImage(std::unique_ptr<Store> store, const Record& root);
    TreeImage(const TreeImage&) = delete;
    TreeImage& operator=(const TreeImage&) = delete;

    // A fresh copy of the tree in `store`; returns its root. The copy's records and arrays
    // belong to `store` like any other and take further fields and elements.
    Record& copyInto(Store& store) const;

    std::size_t records() const { return records_; }

    // Whether the image keeps the store of the tree it was made from.
    bool keepsSource() const { return source_ != nullptr; }

  private:
    struct Layout;
    struct Piece {
        std::size_t begin, bytes;  // in the buffer
    };
    // A place in the buffer that holds a pointer into the buffer: `at` bytes into piece
    // `piece`, pointing into piece `target`.
    struct Reference {
        std::uint32_t at;
        std::uint16_t piece, target;
    };
    // A copy goes a stretch of at most kStretch bytes of a piece at a time: copied, then
    // patched while still in the first-level cache. Each stretch ends where its records (by
    // index) and its references (by index in references_) end.
    static constexpr std::size_t kStretch = 8 * 1024;
    struct Stretch {
        std::uint32_t records, references;
    };
    void cut(const Layout& layout);
    std::uint16_t pieceOf(std::size_t offset) const;

    std::unique_ptr<Store> source_;
    std::unique_ptr<std::max_align_t[]> buffer_;
    std::size_t bytes_ = 0;   // what a copy copies: records, arrays, their fields, elements
    std::size_t records_ = 0, arrays_ = 0, fields_ = 0, elements_ = 0, sharedFields_ = 0;
    // Byte offsets in the buffer; the shared fields lie past bytes_.
    std::size_t arraysAt_ = 0, fieldsAt_ = 0, elementsAt_ = 0;
    std::vector<Piece> pieces_;
    std::vector<Reference> references_;
    std::vector<Stretch> stretches_;
};

// The runtime's descriptors that modules pass on unchanged: `metaType` describes what a record
// is, `TYPE` names the kinds a field value can have.
struct MetaType {
    std::string_view name;
};
struct TypeNames {
    std::string_view number, text, record, array, enumMember;
};

namespace heskoData {

// Turns a fresh empty object into a data-table record, once, before its first field.
void makeDataTable(Record& object);
// Declares a field of a data-table record with its initial value: a number, a text, a
// data-table record, a data-table array or an enum member. Once per key.
void initSet(Record& record, std::string_view key, Value value);
// The same for each kind of value, without going through Value.
void initSet(Record& record, std::string_view key, double value);
void initSet(Record& record, std::string_view key, std::string_view value);
void initSet(Record& record, std::string_view key, Record* value);
void initSet(Record& record, std::string_view key, Array* value);
void initSet(Record& record, std::string_view key, EnumMember value);
// An array from a complete data-table prototype, keyed by `key` when given.
Array* makeDataArray(Record& prototype, std::optional<std::string_view> key = std::nullopt);

void makeLiteTable(Record& object);
// As initSet, for a lite-table record; records must be lite-table records, arrays lite arrays.
void initLiteSet(Record& record, std::string_view key, Value value);
void initLiteSet(Record& record, std::string_view key, double value);
void initLiteSet(Record& record, std::string_view key, std::string_view value);
void initLiteSet(Record& record, std::string_view key, Record* value);
void initLiteSet(Record& record, std::string_view key, Array* value);
void initLiteSet(Record& record, std::string_view key, EnumMember value);
// An unkeyed lite array from a complete data-table prototype.
Array* makeLiteArray(Record& prototype);

using Enum = heskomvc::Enum;

extern const MetaType metaType;
extern const TypeNames TYPE;

// The name in TYPE of a value's kind.
std::string_view kindOf(const Value& value);

}  // namespace heskoData

// The way in for generated modules. Type names, keys, array keys and default texts must be
// literals of the generated code (static storage): they are kept as views, never copied. The
// generator has already refused what initSet and initLiteSet check (an empty key, a key twice,
// a nested record or array of the other flavour), so release builds check nothing here; debug
// builds run the same checks and throw the same DataError. Hand-made records go through
// makeDataTable, initSet and the rest.
namespace generated {

// A record of the given flavour with room for exactly `fields` fields.
Record& newRecord(Store& store, std::string_view type, Flavour flavour, std::uint32_t fields);
// Declares the next field of a record made by newRecord.
void add(Record& record, std::string_view key, Value value);
// A data array (keyed when `key` is given) or a lite array of a data-table prototype.
Array* newArray(Flavour flavour, Record& prototype, std::optional<std::string_view> key);

}  // namespace generated

}  // namespace heskomvc
