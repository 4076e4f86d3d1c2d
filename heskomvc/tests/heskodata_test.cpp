#include "heskomvc/heskodata.h"

#include <gtest/gtest.h>

#include <string>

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

    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r.type(), "Thing");
    EXPECT_EQ(r.flavour(), Flavour::data);
    EXPECT_EQ(r.fields()[0].key, "num");
    EXPECT_EQ(r.fields()[1].key, "switch");
    EXPECT_EQ(r.fields()[2].key, "in");
    EXPECT_EQ(std::get<std::string_view>(*r.find("switch")),
              "a text longer than any small-string buffer");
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

}  // namespace
