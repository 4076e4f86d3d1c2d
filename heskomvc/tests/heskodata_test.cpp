#include "heskomvc/heskodata.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace heskomvc;
using namespace heskomvc::heskoData;

TEST(HeskoData, RecordKeepsFieldsInDeclaredOrder) {
    Store store;
    Record& r = store.newObject("Thing", 1);  // hint smaller than the fields: it grows
    makeDataTable(r);
    std::string key = "switch";
    std::string text = "a text longer than any small-string buffer";
    initSet(r, "num", 1.0);
    initSet(r, key, std::string_view(text));
    initSet(r, "in", 0.0);
    key = "xxxxxx";  // keys and texts are copied: the caller's buffers may change
    text.assign(text.size(), 'y');
    std::string later = "a text set later, longer than any small-string buffer";
    r.set("num", 2.0);
    r.set("in", 3.0);
    r.set("switch", std::string_view(later));  // a text set is copied too
    later.assign(later.size(), 'w');

    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r.type(), "Thing");
    EXPECT_EQ(r.flavour(), Flavour::data);
    EXPECT_EQ(r.fields()[0].key, "num");
    EXPECT_EQ(r.fields()[1].key, "switch");
    EXPECT_EQ(r.fields()[2].key, "in");
    EXPECT_EQ(std::get<double>(*r.find("num")), 2.0);
    EXPECT_EQ(std::get<std::string_view>(*r.find("switch")),
              "a text set later, longer than any small-string buffer");
    EXPECT_EQ(std::get<double>(*r.find("in")), 3.0);
    EXPECT_EQ(r.find("Switch"), nullptr);  // keys are case-sensitive
    EXPECT_EQ(kindOf(*r.find("num")), TYPE.number);
    EXPECT_EQ(kindOf(*r.find("switch")), TYPE.text);
}

// Records that outgrow an arena block, texts larger than a block, and stores made one after
// another (their blocks are reused) all keep what was declared.
TEST(HeskoData, StoreHoldsLargeRecordsAndTexts) {
    const std::string big(Store::kBlockSize * 2, 'z');
    for (int round = 0; round < 3; ++round) {
        Store store;
        Record& r = store.newObject("Wide");
        makeLiteTable(r);
        for (int i = 0; i < 1500; ++i) initLiteSet(r, "k" + std::to_string(i), double(i));
        initLiteSet(r, "big", std::string_view(big));
        ASSERT_EQ(r.size(), 1501u);
        for (int i = 0; i < 1500; i += 250)
            EXPECT_EQ(std::get<double>(*r.find("k" + std::to_string(i))), i);
        EXPECT_EQ(std::get<std::string_view>(*r.find("big")), big);
        EXPECT_THROW(initLiteSet(r, "k1499", 0.0), DataError);
    }
}

TEST(HeskoData, MisuseIsAnErrorThatNamesTheField) {
    Store store;
    Record& data = store.newObject("D");
    Record& lite = store.newObject("L");
    Record& fresh = store.newObject("F");
    makeDataTable(data);
    makeLiteTable(lite);
    initSet(data, "id", 0.0);

    EXPECT_THROW(makeDataTable(data), DataError);           // made twice
    EXPECT_THROW(initSet(fresh, "id", 0.0), DataError);     // not made a record yet
    EXPECT_THROW(initLiteSet(data, "x", 0.0), DataError);   // wrong flavour call
    EXPECT_THROW(initSet(data, "lite", &lite), DataError);  // lite record in a data record
    EXPECT_THROW(initSet(data, "me", &data), DataError);    // a record holding itself
    EXPECT_THROW(makeLiteArray(lite), DataError);           // prototype must be data
    EXPECT_THROW(data.set("missing", 1.0), DataError);
    EXPECT_THROW(data.set("id", std::string_view("7")), DataError);  // a number stays a number
    Record& inner = store.newObject("I");
    makeDataTable(inner);
    initSet(data, "inner", &inner);
    Record& sibling = store.newObject("I");
    makeDataTable(sibling);
    EXPECT_THROW(data.set("inner", &sibling), DataError);  // records are not swapped
    EXPECT_THROW(data.set("inner", &data), DataError);
    try {
        initSet(data, "id", 1.0);
        FAIL() << "a repeated key must be refused";
    } catch (const DataError& e) {
        EXPECT_NE(std::string(e.what()).find("D.id"), std::string::npos) << e.what();
    }
    EXPECT_EQ(std::get<double>(*data.find("id")), 0.0);  // the refused call changed nothing

    Store other;
    Record& stranger = other.newObject("S");
    makeDataTable(stranger);
    EXPECT_THROW(initSet(data, "stranger", &stranger), DataError);
    Array* foreign = makeDataArray(stranger);
    EXPECT_THROW(initSet(data, "foreign", foreign), DataError);  // an array of another store
    Record& element = store.newObject("E");
    makeDataTable(element);
    Array* own = makeDataArray(element);
    EXPECT_THROW(own->add(stranger), DataError);  // an element of another store
    initSet(data, "own", own);
    Array* second = makeDataArray(element);
    EXPECT_THROW(data.set("own", second), DataError);  // nor are arrays swapped
    EXPECT_EQ(std::get<Array*>(*data.find("own")), own);

    // An enum member is one of its positions, 1 to its size.
    const auto colours = Enum::new_("Colour", {"red", "green"});
    struct Case {
        int position;
        bool member;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, false}}) {
        Record& r = store.newObject("C");
        makeDataTable(r);
        const Value v = EnumMember{colours.get(), c.position};
        if (c.member)
            EXPECT_NO_THROW(initSet(r, "colour", v)) << c.position;
        else
            EXPECT_THROW(initSet(r, "colour", v), DataError) << c.position;
    }
}

TEST(HeskoData, ArraysKeepPrototypeAndKeyAndFindById) {
    Store store;
    auto element = [&](double id, bool withId) -> Record& {
        Record& r = store.newObject("Elem");
        makeDataTable(r);
        if (withId) initSet(r, "id", id);
        initSet(r, "num", 0.0);
        return r;
    };
    Record& proto = element(0, false);  // the element type need not declare the key
    Array* keyed = makeDataArray(proto, "id");
    Array* plain = makeDataArray(element(0, true));
    Array* lite = makeLiteArray(element(0, true));

    EXPECT_EQ(keyed->keyName(), std::optional<std::string_view>("id"));
    EXPECT_EQ(&keyed->prototype(), &proto);
    EXPECT_EQ(keyed->size(), 0u);  // the prototype is a template, not an element
    EXPECT_FALSE(plain->keyName().has_value());
    EXPECT_EQ(plain->flavour(), Flavour::data);
    EXPECT_EQ(lite->flavour(), Flavour::lite);
    EXPECT_FALSE(lite->keyed());
    EXPECT_EQ(lite->prototype().flavour(), Flavour::data);

    Record& noId = element(0, false);
    Record& seven = element(7, true);
    keyed->add(noId);
    keyed->add(seven);
    for (int i = 0; i < 10; ++i) keyed->add(element(100 + i, true));
    EXPECT_EQ(keyed->findById(7), &seven);
    EXPECT_EQ(keyed->findById(109)->find("id") != nullptr, true);
    EXPECT_EQ(keyed->findById(0), nullptr);  // the element without id is never found by id
    plain->add(element(7, true));
    EXPECT_EQ(plain->findById(7), nullptr);  // unkeyed arrays have no lookup by id

    Record& host = store.newObject("Host");
    makeLiteTable(host);
    EXPECT_THROW(initLiteSet(host, "a", keyed), DataError);  // data array in a lite record
    initLiteSet(host, "a", lite);
    EXPECT_EQ(std::get<Array*>(*host.find("a")), lite);
}

TEST(HeskoData, EnumMembersKnowTheirEnumAndPosition) {
    auto e = Enum::new_("orvel.ServerState", {"no", "normal", "new"});
    EnumMember first = e->at(1);
    EXPECT_EQ(first.enumeration, e.get());
    EXPECT_EQ(first.position, 1);
    EXPECT_EQ(first.name(), "no");
    EXPECT_EQ(e->at(3).name(), "new");
    EXPECT_THROW(e->at(0), DataError);
    EXPECT_THROW(e->at(4), DataError);
    EXPECT_THROW(Enum::new_("empty", {}), DataError);

    Store store;
    Record& r = store.newObject("R");
    makeLiteTable(r);
    initLiteSet(r, "state", first);
    EXPECT_EQ(std::get<EnumMember>(*r.find("state")), first);
    EXPECT_EQ(kindOf(*r.find("state")), TYPE.enumMember);
    EXPECT_THROW(initLiteSet(r, "bad", EnumMember{e.get(), 9}), DataError);
}

// A hand-made tree with everything an image must carry: nested records, a keyed array with
// elements, an enum, a text, one record held in two places and two records holding each other.
struct ImageFixture {
    std::unique_ptr<const Enum> colours = Enum::new_("t.Colour", {"red", "green"});
    std::unique_ptr<Store> store = std::make_unique<Store>();
    Record* root = nullptr;

    Record& record(std::string_view type) {
        Record& r = store->newObject(type);
        makeDataTable(r);
        return r;
    }

    ImageFixture() {
        root = &record("Root");
        Record& shared = record("Shared");
        initSet(shared, "n", 1.0);
        Record& a = record("A");
        Record& b = record("B");
        initSet(a, "b", &b);
        initSet(b, "a", &a);  // a loop: the layout must not follow it for ever
        Record& proto = record("Elem");
        initSet(proto, "id", 0.0);
        Array* list = makeDataArray(proto, "id");
        for (double id : {3.0, 4.0}) {
            Record& e = record("Elem");
            initSet(e, "id", id);
            list->add(e);
        }
        initSet(*root, "num", 2.5);
        initSet(*root, "text", std::string_view("words"));
        initSet(*root, "first", &shared);
        initSet(*root, "again", &shared);
        initSet(*root, "loop", &a);
        initSet(*root, "list", list);
        initSet(*root, "colour", colours->at(2));
    }
};

Record& sub(const Record& r, std::string_view key) {
    return *std::get<Record*>(*r.find(key));
}
Array& arrayOf(const Record& r, std::string_view key) {
    return *std::get<Array*>(*r.find(key));
}

TEST(TreeImage, CopiesHoldTheTreeInTheirOwnStore) {
    ImageFixture f;
    const Record* original = f.root;
    TreeImage image(std::move(f.store), *original);
    EXPECT_EQ(image.records(), 7u);  // root, shared, a, b, prototype and two elements

    Store one, two;
    Record& a = image.copyInto(one);
    Record& b = image.copyInto(two);
    for (Record* copy : {&a, &b}) {
        EXPECT_NE(copy, original);
        EXPECT_EQ(&copy->store(), copy == &a ? &one : &two);
        EXPECT_EQ(copy->type(), "Root");
        ASSERT_EQ(copy->size(), original->size());
        for (std::size_t i = 0; i < copy->size(); ++i)
            EXPECT_EQ(copy->fields()[i].key, original->fields()[i].key);
        EXPECT_EQ(std::get<double>(*copy->find("num")), 2.5);
        EXPECT_EQ(std::get<std::string_view>(*copy->find("text")), "words");
        EXPECT_EQ(std::get<EnumMember>(*copy->find("colour")), f.colours->at(2));
        // Sharing and the loop are kept, inside the copy.
        EXPECT_EQ(&sub(*copy, "first"), &sub(*copy, "again"));
        EXPECT_NE(&sub(*copy, "first"), &sub(*original, "first"));
        EXPECT_EQ(&sub(sub(sub(*copy, "loop"), "b"), "a"), &sub(*copy, "loop"));
        EXPECT_EQ(&sub(*copy, "loop").store(), &copy->store());
        Array& list = arrayOf(*copy, "list");
        EXPECT_EQ(list.keyName(), std::optional<std::string_view>("id"));
        EXPECT_EQ(&list.prototype().store(), &copy->store());
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(std::get<double>(*list.findById(4)->find("id")), 4.0);
        EXPECT_EQ(&list.findById(3)->store(), &copy->store());
        EXPECT_NE(list.findById(3), arrayOf(*original, "list").findById(3));
    }

    // A copy is a tree like any other: it changes, grows and refuses on its own.
    sub(a, "first").set("n", 9.0);
    a.set("text", std::string_view("changed"));
    initSet(a, "more", 1.0);  // past the exact room the image gave it
    Record& extra = one.newObject("Elem");
    makeDataTable(extra);
    arrayOf(a, "list").add(extra);
    EXPECT_THROW(initSet(a, "num", 0.0), DataError);                    // the copy knows its keys
    EXPECT_THROW(initSet(a, "stranger", &sub(b, "first")), DataError);  // b is of another store
    EXPECT_EQ(std::get<double>(*sub(a, "again").find("n")), 9.0);
    EXPECT_EQ(std::get<double>(*sub(b, "again").find("n")), 1.0);
    EXPECT_EQ(std::get<std::string_view>(*b.find("text")), "words");
    EXPECT_EQ(b.find("more"), nullptr);
    EXPECT_EQ(arrayOf(b, "list").size(), 2u);
    EXPECT_EQ(std::get<std::string_view>(*image.copyInto(two).find("text")), "words");

    // Records that hold no record or array read their fields in the image until they change;
    // each way of changing one changes that copy alone.
    Array& listA = arrayOf(a, "list");
    *listA.findById(3)->find("id") = 30.0;          // through the writable find
    initSet(listA.prototype(), "extra", 1.0);       // a new field on the shared ones
    EXPECT_THROW(sub(b, "first").set("n", std::string_view("x")), DataError);  // refused
    EXPECT_EQ(listA.findById(3), nullptr);
    EXPECT_EQ(std::get<double>(*listA.findById(30)->find("id")), 30.0);
    ASSERT_EQ(listA.prototype().size(), 2u);
    EXPECT_EQ(std::get<double>(*listA.prototype().find("id")), 0.0);
    for (Record* copy : {&b, &image.copyInto(two)}) {
        EXPECT_EQ(std::get<double>(*arrayOf(*copy, "list").findById(3)->find("id")), 3.0);
        EXPECT_EQ(arrayOf(*copy, "list").prototype().size(), 1u);
        EXPECT_EQ(std::get<double>(*sub(*copy, "first").find("n")), 1.0);
    }
}

// A tree of many blocks is copied in pieces; references across pieces (records in one, their
// fields in another, elements listed far from their array) land inside the copy.
TEST(TreeImage, ATreeLargerThanAStoreBlockCopiesWhole) {
    auto store = std::make_unique<Store>();
    Record& root = generated::newRecord(*store, "Root", Flavour::data, 2);
    Record& proto = generated::newRecord(*store, "Item", Flavour::data, 2);
    generated::add(proto, "id", 0.0);
    generated::add(proto, "next", 0.0);
    Array* items = generated::newArray(Flavour::data, proto, "id");
    constexpr int kItems = 3000;  // some 300 KB of records and fields
    Record* previous = nullptr;
    for (int i = 1; i <= kItems; ++i) {
        Record& item = generated::newRecord(*store, "Item", Flavour::data, 2);
        generated::add(item, "id", static_cast<double>(i));
        generated::add(item, "next", previous ? Value(previous) : Value(0.0));
        items->add(item);
        previous = &item;
    }
    generated::add(root, "items", items);
    generated::add(root, "last", previous);
    TreeImage image(std::move(store), root);
    EXPECT_FALSE(image.keepsSource());  // literals only: its store served the image
    EXPECT_EQ(image.records(), static_cast<std::size_t>(kItems + 2));

    Store copy;
    Record& r = image.copyInto(copy);
    Array& list = arrayOf(r, "items");
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kItems));
    EXPECT_EQ(&list.prototype().store(), &copy);
    for (int i = 1; i <= kItems; ++i) {
        Record* item = list.findById(i);
        ASSERT_NE(item, nullptr) << i;
        ASSERT_TRUE(copy.holds(item)) << i;
        EXPECT_EQ(&item->store(), &copy);
        if (i > 1) {
            EXPECT_EQ(std::get<Record*>(*item->find("next")), list.findById(i - 1)) << i;
        }
    }
    EXPECT_EQ(&sub(r, "last"), list.findById(kItems));
    sub(r, "last").set("id", -1.0);
    Store again;
    EXPECT_EQ(std::get<double>(*sub(image.copyInto(again), "last").find("id")), kItems);
}

TEST(TreeImage, AHandMadeTreeKeepsTheStoreItsTextsLieIn) {
    ImageFixture f;
    const Record* original = f.root;
    TreeImage image(std::move(f.store), *original);
    EXPECT_TRUE(image.keepsSource());

    // Trees of literals but for one text the store keeps: a record's type, or an array's key.
    struct Case {
        const char* what;
        bool storedType;
        bool storedKey;
    };
    for (const Case c : {Case{"type", true, false}, Case{"array key", false, true}}) {
        SCOPED_TRACE(c.what);
        auto store = std::make_unique<Store>();
        Record* root = nullptr;
        if (c.storedType) {
            root = &store->newObject(std::string("Root"));
            makeDataTable(*root);
        } else {
            root = &generated::newRecord(*store, "Root", Flavour::data, 1);
        }
        Record& proto = generated::newRecord(*store, "Elem", Flavour::data, 1);
        generated::add(proto, "id", 0.0);
        Array* list = c.storedKey ? makeDataArray(proto, std::string("id"))
                                  : generated::newArray(Flavour::data, proto, "id");
        generated::add(*root, "list", list);
        TreeImage kept(std::move(store), *root);
        EXPECT_TRUE(kept.keepsSource());
        Store copy;
        Record& r = kept.copyInto(copy);
        EXPECT_EQ(r.type(), "Root");
        EXPECT_EQ(arrayOf(r, "list").keyName(), std::optional<std::string_view>("id"));
    }
}

TEST(TreeImage, ARootOfAnotherStoreIsRefused) {
    ImageFixture f;
    Store other;
    Record& stranger = other.newObject("S");
    makeDataTable(stranger);
    EXPECT_THROW(TreeImage(std::move(f.store), stranger), DataError);
    EXPECT_THROW(TreeImage(nullptr, stranger), DataError);
}

TEST(Generated, KeysTypesAndTextsStayViewsOfTheirLiterals) {
    static constexpr std::string_view type = "Gen", key = "key", text = "default";
    Store store;
    Record& r = generated::newRecord(store, type, Flavour::lite, 1);
    generated::add(r, key, text);
    generated::add(r, "second", 2.0);  // beyond the room asked for: it grows
    Record& proto = generated::newRecord(store, "P", Flavour::data, 0);
    generated::add(r, "list", generated::newArray(Flavour::lite, proto, std::nullopt));
    EXPECT_EQ(r.type().data(), type.data());
    EXPECT_EQ(r.fields()[0].key.data(), key.data());
    EXPECT_EQ(std::get<std::string_view>(r.fields()[0].value).data(), text.data());
    EXPECT_EQ(r.flavour(), Flavour::lite);
    EXPECT_EQ(std::get<double>(*r.find("second")), 2.0);
    EXPECT_EQ(arrayOf(r, "list").flavour(), Flavour::lite);
    // Generated records are ordinary records afterwards: the checked calls still refuse.
    EXPECT_THROW(initLiteSet(r, "key", 0.0), DataError);
    EXPECT_THROW(initSet(r, "other", 0.0), DataError);
    EXPECT_THROW(makeLiteTable(r), DataError);
}

#ifndef NDEBUG
// Debug builds check what the generator promises, so a generator fault shows in the tests.
TEST(Generated, DebugBuildsRefuseWhatInitSetRefuses) {
    Store store;
    Record& data = generated::newRecord(store, "D", Flavour::data, 2);
    Record& lite = generated::newRecord(store, "L", Flavour::lite, 0);
    Record& proto = generated::newRecord(store, "P", Flavour::data, 0);
    generated::add(data, "id", 0.0);
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"key twice", [&] { generated::add(data, "id", 1.0); }},
        {"empty key", [&] { generated::add(data, "", 1.0); }},
        {"lite record in data", [&] { generated::add(data, "r", &lite); }},
        {"itself", [&] { generated::add(data, "r", &data); }},
        {"lite array in data",
         [&] { generated::add(data, "a", generated::newArray(Flavour::lite, proto, {})); }},
        {"lite prototype", [&] { generated::newArray(Flavour::data, lite, {}); }},
        {"keyed lite array", [&] { generated::newArray(Flavour::lite, proto, "id"); }},
        {"empty array key", [&] { generated::newArray(Flavour::data, proto, ""); }},
        {"no flavour", [&] { generated::newRecord(store, "N", Flavour::none, 0); }},
    };
    for (const auto& [what, call] : cases) EXPECT_THROW(call(), DataError) << what;
    EXPECT_EQ(data.size(), 1u);
}
#endif

}  // namespace
