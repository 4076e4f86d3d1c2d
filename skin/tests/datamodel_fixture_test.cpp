// The generator's two flavours on a small schema whose lite root holds arrays, which the real
// request tree never does.
#include <gtest/gtest.h>

#include "orvel_data.h"

namespace {

using heskomvc::Array;
using heskomvc::EnumMember;
using heskomvc::Flavour;
using heskomvc::Record;

const Record& rec(const Record& r, std::string_view key) {
    return *std::get<Record*>(*r.find(key));
}
const Array& arr(const Record& r, std::string_view key) {
    return *std::get<Array*>(*r.find(key));
}

TEST(DatamodelFixture, DataFlavourKeysWhereDeclared) {
    auto tree = orvel::fixture::orvel().sc.new_();
    const Record& h = tree.root();
    EXPECT_EQ(h.flavour(), Flavour::data);
    EXPECT_EQ(arr(h, "list").keyName(), std::optional<std::string_view>("id"));
    EXPECT_FALSE(arr(h, "plain").keyName().has_value());
    EXPECT_EQ(rec(h, "child").flavour(), Flavour::data);
    EXPECT_EQ(std::get<double>(*h.find("count")), 7.0);
}

TEST(DatamodelFixture, LiteFlavourArraysAreUnkeyedWithDataPrototypes) {
    auto tree = orvel::fixture::orvel().cs.new_();
    const Record& h = tree.root();
    EXPECT_EQ(h.flavour(), Flavour::lite);
    for (auto key : {"list", "plain"}) {
        const Array& a = arr(h, key);
        EXPECT_EQ(a.flavour(), Flavour::lite) << key;
        EXPECT_FALSE(a.keyed()) << key;
        const Record& proto = a.prototype();
        EXPECT_EQ(proto.flavour(), Flavour::data) << key;
        EXPECT_EQ(rec(proto, "leaf").flavour(), Flavour::data);
        // A keyed array inside a data prototype stays keyed.
        EXPECT_EQ(arr(proto, "inner").keyName(), std::optional<std::string_view>("id"));
        EXPECT_EQ(arr(proto, "inner").flavour(), Flavour::data);
        EXPECT_EQ(std::get<std::string_view>(*proto.find("name")), "x");
    }
    // Nested records of a lite record are lite, their arrays too.
    const Record& child = rec(h, "child");
    EXPECT_EQ(child.flavour(), Flavour::lite);
    EXPECT_EQ(rec(child, "leaf").flavour(), Flavour::lite);
    EXPECT_EQ(arr(child, "inner").flavour(), Flavour::lite);
    EXPECT_FALSE(arr(child, "inner").keyed());
}

TEST(DatamodelFixture, EnumFieldTakesTheFirstMemberOfOneEnumInBothFlavours) {
    auto sc = orvel::fixture::orvel().sc.new_();
    auto cs = orvel::fixture::orvel().cs.new_();
    auto a = std::get<EnumMember>(*sc.root().find("colour"));
    auto b = std::get<EnumMember>(*cs.root().find("colour"));
    EXPECT_EQ(a.position, 1);
    EXPECT_EQ(a.name(), "red");
    EXPECT_EQ(a.enumeration->name(), "fixture.Colour");
    EXPECT_EQ(a.enumeration, b.enumeration);  // one enum object behind both constructor keys
}

}  // namespace
