/*
 * Checks the class objects and the by-name registries built on them, with small engine and
 * descriptor classes defined here. The classes form two engine families and one descriptor family,
 * so that lookups can be tried within a family and across families. The registries are static and
 * outlive a test: a test that registers classes also removes them, because others expect a family
 * to start without a registry. Expected texts go through u8, so gtest compares and prints plain
 * strings.
 */
#include "engine/ll/components/qxllRegisterableEngine.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/text/qxllText.h"

namespace qxllRegisterableEngine_test {

std::string u8(std::u16string_view s) {
    return qxUtf16ToUtf8(s);
}

// Two engine families with a constructor argument, and one descriptor family.
class TqxTestEngineRoot : public TqxBaseRegisterableEngine {
public:
    using ClassRefType = TqxClassOf<TqxTestEngineRoot, int>;
    QX_CLASS_FAMILY_ROOT(TqxTestEngineRoot, TqxBaseRegisterableEngine)
public:
    // Create takes the int named in ClassRefType and hands it to this constructor.
    explicit TqxTestEngineRoot(int value) : value_(value) {}
    // Pure virtual, which keeps the root abstract; the IsAbstract and EAbstractError checks rest
    // on that.
    virtual int Answer() const = 0;
    int value_;
};

class TqxTestEngineA : public TqxTestEngineRoot {
    QX_CLASS(TqxTestEngineA, TqxTestEngineRoot)
public:
    using TqxTestEngineRoot::TqxTestEngineRoot;
    // Adds 1 where TqxTestEngineB adds 2, so the answer tells which class a Create call built.
    int Answer() const override { return value_ + 1; }
};

class TqxTestEngineB : public TqxTestEngineA {
    QX_CLASS(TqxTestEngineB, TqxTestEngineA)
public:
    using TqxTestEngineA::TqxTestEngineA;
    int Answer() const override { return value_ + 2; }
};

// Gets no registrations in these tests, so a name known to the other engine family must stay
// unknown here.
class TqxOtherEngineRoot : public TqxBaseRegisterableEngine {
public:
    using ClassRefType = TqxClassOf<TqxOtherEngineRoot>;
    QX_CLASS_FAMILY_ROOT(TqxOtherEngineRoot, TqxBaseRegisterableEngine)
};

class TqxTestDescriptorRoot : public TqxBaseRegisterableDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxTestDescriptorRoot>;
    QX_CLASS_FAMILY_ROOT(TqxTestDescriptorRoot, TqxBaseRegisterableDescriptor)
};

class TqxTestDescriptorX : public TqxTestDescriptorRoot {
    QX_CLASS(TqxTestDescriptorX, TqxTestDescriptorRoot)
};

// Flattens what DescribeTo writes into lines: a value becomes "name=value", a child opens with
// "name{" and closes with "}".
struct Collect : IqxSettingsWriter {
    std::vector<std::string> lines;
    void WriteValue(std::u16string_view n, std::u16string_view v) override {
        lines.push_back(u8(n) + "=" + u8(v));
    }
    void BeginChild(std::u16string_view n) override { lines.push_back(u8(n) + "{"); }
    void EndChild() override { lines.push_back("}"); }
};

// Shows an entry as "name->class", which makes an alias stand out because the two sides differ.
// Entries need a class, since cls is dereferenced.
std::vector<std::string> names(const TqxClassEntries& list) {
    std::vector<std::string> out;
    for (const auto& e : list)
        out.push_back(u8(e.name) + "->" + u8(e.cls->ClassName()));
    return out;
}

TEST(ClassRegistry, MetaclassesKnowNameParentFamilyAndFactory) {
    const auto& a = TqxTestEngineA::StaticClass();
    EXPECT_EQ(u8(a.ClassName()), "TqxTestEngineA");
    EXPECT_EQ(a.ClassParent(), &TqxTestEngineRoot::StaticClass());
    EXPECT_TRUE(a.InheritsFrom(TqxPersistent::StaticClass()));
    EXPECT_FALSE(TqxTestEngineRoot::StaticClass().InheritsFrom(a));
    // Compares addresses: TqxTestEngineA and TqxTestEngineB, one and two levels below the root,
    // must both hand out the root's own registry object.
    EXPECT_EQ(a.Family(), &TqxTestEngineRoot::FamilyRegistry());
    EXPECT_EQ(TqxTestEngineB::StaticClass().Family(), &TqxTestEngineRoot::FamilyRegistry());
    EXPECT_EQ(TqxBaseRegisterableEngine::StaticClass().Family(), nullptr);
    EXPECT_TRUE(TqxTestEngineRoot::StaticClass().IsAbstract());
    EXPECT_THROW(TqxTestEngineRoot::StaticClass().Create(1), EAbstractError);

    // 40 + 2 = 42 shows that the override of TqxTestEngineB ran, not the 40 + 1 of its parent.
    const auto b = TqxTestEngineB::StaticClass().Create(40);
    EXPECT_EQ(b->Answer(), 42);
    EXPECT_EQ(&b->ClassType(), &TqxTestEngineB::StaticClass());
    Collect w;
    b->DescribeTo(w);
    EXPECT_EQ(w.lines, std::vector<std::string>{"ClassName=TqxTestEngineB"});
}

// A class inherits from itself and each class up its chain, and from no
// class deeper than it, beside it at its depth or on another chain.
TEST(ClassRegistry, AClassInheritsFromItsChainOnly) {
    struct Case {
        const TqxClass& cls;
        const TqxClass& ancestor;
        bool inherits;
    };
    const TqxClass& root = TqxTestEngineRoot::StaticClass();
    const TqxClass& a = TqxTestEngineA::StaticClass();
    const TqxClass& b = TqxTestEngineB::StaticClass();
    const TqxClass& other = TqxOtherEngineRoot::StaticClass();
    const TqxClass& x = TqxTestDescriptorX::StaticClass();
    // TqxTestEngineB is deeper than TqxOtherEngineRoot and TqxTestDescriptorX, yet inherits from
    // neither: comparing depths alone would not pass these rows.
    const Case cases[] = {
        {b, b, true},
        {b, a, true},
        {b, root, true},
        {b, TqxPersistent::StaticClass(), true},
        {x, TqxTestDescriptorRoot::StaticClass(), true},
        {a, b, false},
        {root, a, false},
        {root, other, false},
        {other, root, false},
        {x, a, false},
        {b, x, false},
        {b, other, false},
    };
    for (const Case& c : cases) {
        // Names the pair in a failure, which the shared expectation line would otherwise hide.
        SCOPED_TRACE(u8(c.cls.ClassName()) + " of " + u8(c.ancestor.ClassName()));
        EXPECT_EQ(c.cls.InheritsFrom(c.ancestor), c.inherits);
    }
}

TEST(ClassRegistry, AliasesLookupAndRemovalOfTheEmptyRegistry) {
    auto& family = TqxTestEngineRoot::FamilyRegistry();
    // Holds only while no class of the family is registered, so tests that ran earlier must have
    // removed theirs.
    EXPECT_FALSE(family.Exists());
    EXPECT_EQ(TqxBaseRegisterableEngine::FindEngineClass<TqxTestEngineRoot>(u"TqxTestEngineA"),
              nullptr)
        << "a family without a registry answers nil";

    TqxBaseRegisterableEngine::Register(TqxTestEngineA::StaticClass(), u"OldName");
    TqxBaseRegisterableEngine::Register(TqxTestEngineA::StaticClass());
    TqxBaseRegisterableEngine::Register(TqxTestEngineB::StaticClass());
    EXPECT_TRUE(family.Exists());

    // TqxTestEngineB only points to the family here; the name decides, so the answer is
    // TqxTestEngineA. The spellings check that lookup ignores case.
    for (const char16_t* name : {u"tqxtestenginea", u"TQXTESTENGINEA", u"oldname"})
        EXPECT_EQ(TqxBaseRegisterableEngine::FindEngineClass(TqxTestEngineB::StaticClass(), name),
                  &TqxTestEngineA::StaticClass());
    // The typed lookup gives the root's class reference, so Create takes the int directly: 1 + 1 =
    // 2.
    const auto* found = TqxBaseRegisterableEngine::FindEngineClass<TqxTestEngineRoot>(u"OLDNAME");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Create(1)->Answer(), 2);

    // The stale entry must vanish: GetRegisteredEngines replaces the contents of the list, and
    // names would otherwise dereference the null class.
    TqxClassEntries list{{u"stale", nullptr}};
    TqxBaseRegisterableEngine::GetRegisteredEngines(TqxTestEngineRoot::StaticClass(), list, true);
    EXPECT_EQ(names(list),
              (std::vector<std::string>{"OldName->TqxTestEngineA", "TqxTestEngineA->TqxTestEngineA",
                                        "TqxTestEngineB->TqxTestEngineB"}));
    // "OldName" drops out because it differs from the name of its class.
    TqxBaseRegisterableEngine::GetRegisteredEngines(TqxTestEngineRoot::StaticClass(), list, false);
    EXPECT_EQ(names(list), (std::vector<std::string>{"TqxTestEngineA->TqxTestEngineA",
                                                     "TqxTestEngineB->TqxTestEngineB"}));

    TqxBaseRegisterableEngine::Unregister(TqxTestEngineA::StaticClass());
    EXPECT_EQ(TqxBaseRegisterableEngine::FindEngineClass<TqxTestEngineRoot>(u"OldName"), nullptr)
        << "every entry of the class goes, aliases included";
    EXPECT_TRUE(family.Exists());
    TqxBaseRegisterableEngine::Unregister(TqxTestEngineB::StaticClass());
    EXPECT_FALSE(family.Exists()) << "the last unregistration removes the registry";
    EXPECT_EQ(TqxBaseRegisterableEngine::FindEngineClass<TqxTestEngineRoot>(u"TqxTestEngineB"),
              nullptr);
}

TEST(ClassRegistry, DuplicateNamesAreRefusedWithTheStringListText) {
    TqxBaseRegisterableEngine::Register(TqxTestEngineA::StaticClass(), u"Same");
    try {
        // Differs from "Same" by case only, so duplicates are judged without regard to case, as in
        // lookup. A different class cannot take the name either.
        TqxBaseRegisterableEngine::Register(TqxTestEngineB::StaticClass(), u"SAME");
        ADD_FAILURE() << "a duplicate name must be refused";
    } catch (const EStringListError& e) {
        EXPECT_STREQ(e.what(), "String list does not allow duplicates");
    }
    EXPECT_EQ(TqxBaseRegisterableEngine::FindEngineClass<TqxTestEngineRoot>(u"same"),
              &TqxTestEngineA::StaticClass());
    // Removing TqxTestEngineA alone empties the family, which shows that the refused call left no
    // entry for TqxTestEngineB.
    TqxBaseRegisterableEngine::Unregister(TqxTestEngineA::StaticClass());
    EXPECT_FALSE(TqxTestEngineRoot::FamilyRegistry().Exists());
}

TEST(ClassRegistry, FamiliesAreSeparate) {
    TqxBaseRegisterableEngine::Register(TqxTestEngineA::StaticClass(), u"Shared");
    TqxBaseRegisterableDescriptor::Register(TqxTestDescriptorX::StaticClass(), u"Shared");
    EXPECT_EQ(TqxBaseRegisterableEngine::FindEngineClass<TqxOtherEngineRoot>(u"Shared"), nullptr);
    EXPECT_EQ(TqxBaseRegisterableDescriptor::FindDescriptorClass<TqxTestDescriptorRoot>(u"shared"),
              &TqxTestDescriptorX::StaticClass());
    EXPECT_EQ(TqxBaseRegisterableEngine::FindEngineClass<TqxTestEngineRoot>(u"shared"),
              &TqxTestEngineA::StaticClass());
    TqxClassEntries list;
    // A leaf class serves as well as the root to name the family.
    TqxBaseRegisterableDescriptor::GetRegisteredDescriptors(TqxTestDescriptorX::StaticClass(), list,
                                                            true);
    EXPECT_EQ(names(list), std::vector<std::string>{"Shared->TqxTestDescriptorX"});
    TqxBaseRegisterableEngine::Unregister(TqxTestEngineA::StaticClass());
    TqxBaseRegisterableDescriptor::Unregister(TqxTestDescriptorX::StaticClass());
}

// Registration and lookup alike must first find the family of the given class, and the bases have
// none, so both end in an assertion.
TEST(ClassRegistry, TheBasesHaveNoFamily) {
    EXPECT_THROW(
        TqxBaseRegisterableEngine::Register(TqxBaseRegisterableEngine::StaticClass(), u"X"),
        EAssertionFailed);
    EXPECT_THROW(TqxBaseRegisterableDescriptor::FindDescriptorClass(
                     TqxBaseRegisterableDescriptor::StaticClass(), u"X"),
                 EAssertionFailed);
}

TEST(ClassRegistry, ClassLibraryRegistryAndIntegerConstants) {
    EXPECT_EQ(qxGetClass(u"TqxTestEngineB"), nullptr);
    qxRegisterClass(TqxTestEngineB::StaticClass());
    EXPECT_EQ(qxGetClass(u"tqxtestengineb"), &TqxTestEngineB::StaticClass());
    qxUnregisterClass(TqxTestEngineB::StaticClass());
    EXPECT_EQ(qxGetClass(u"TqxTestEngineB"), nullptr);

    // The negative value checks that -1 works as an ordinary constant and is not taken as a sign
    // for a missing one.
    const TqxIdentMapEntry map[] = {{-1, u"MINUS_ONE"}, {7, u"SEVEN"}};
    qxRegisterIntegerConsts(u"TTestConsts", map);
    int32_t v = 0;
    EXPECT_TRUE(qxIdentToInt(u"TTestConsts", u"seven", v));
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(qxIdentToInt(u"TTestConsts", u"EIGHT", v));
    std::u16string ident;
    EXPECT_TRUE(qxIntToIdent(u"TTestConsts", -1, ident));
    EXPECT_EQ(u8(ident), "MINUS_ONE");
    EXPECT_FALSE(qxIntToIdent(u"TTestConsts", 3, ident));
    // Drops the whole map of the type, so a name that was found before is now unknown.
    qxUnregisterIntegerConsts(u"TTestConsts");
    EXPECT_FALSE(qxIdentToInt(u"TTestConsts", u"SEVEN", v));
}

} // namespace qxllRegisterableEngine_test
