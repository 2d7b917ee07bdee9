/*
 * Checks the message text, code and attached information of database errors, whether created
 * directly or raised through a data access component. One test takes the layer through initialise,
 * finalise and initialise again, watching the login defaults and the field mapper registry. The
 * text kept per thread for a converted exception is state shared between tests, so tests that
 * compare full messages first set it to a known value.
 */
#include "engine/db/qxdbBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/db/dataset/qxdsDataSetTestSupport.h"
#include "engine/db/qxdbConversion.h"
#include "engine/ll/components/qxllComponentTestSupport.h"
#include "engine/ll/errors/qxllExceptionData.h"
#include "engine/ll/text/qxllText.h"

namespace qxdbBase_test {

std::string messageOf(const EqxDatabaseError& aError) {
    return qxUtf16ToUtf8(aError.Message());
}


TEST(DatabaseErrorTest, MessagesDescribeTheComponent) {
    // An earlier test may have left a text for 8706 on this thread, and a code-only error would
    // show it instead of the code's own message. Storing code 0 with an empty text rules that out.
    EqxBaseException::SetLastConvertedException(0, u"");
    auto t1 = qxll_test::make<qxll_test::TTestState>(u"t1");
    // Never gets a name, so its message has to fall back on the class name.
    TqxOwnedComponent<qxll_test::TTestState> unnamed(new qxll_test::TTestState(nullptr));
    TqxOwnedComponent<qxds_test::TTestDataSet> people(
        new qxds_test::TTestDataSet(nullptr, {{u"nazwisko", ftString, 20}}));
    people->SetName(u"osoby");
    people->Open();
    TqxField* surname = people->FieldByName(u"nazwisko");

    // Each row holds a function that builds the error, so construction happens inside the loop
    // below. Expected messages show a code in hex and in decimal: 8706 is 34 * 256 + 2, hence
    // $2202. Rows without a code expect GetErrorCode to return 0.
    const struct {
        std::function<EqxDatabaseError()> make;
        const char* message;
        uint32_t code;
    } cases[] = {
        {[&] { return EqxDatabaseError::qxcCreate(t1.get(), 8706); },
         "Orbelle: t1: At end of table. [$2202/8706]", 8706},
        {[&] { return EqxDatabaseError::qxcCreate(t1.get(), 8706, u"Koniec"); },
         "Orbelle: t1: Koniec [$2202/8706]", 8706},
        {[&] { return EqxDatabaseError::qxcCreate(t1.get(), 8706, "Koniec %d", 7); },
         "Orbelle: t1: Koniec 7 [$2202/8706]", 8706},
        {[&] { return EqxDatabaseError::qxcCreate(surname, u"Za długie"); },
         "Orbelle: osoby (FieldName: nazwisko): Za długie [no error code]", 0},
        {[&] { return EqxDatabaseError::qxcCreate(unnamed.get(), "Brak %s", "sesji"); },
         "Orbelle: <unnamed TTestState instance>: Brak sesji [no error code]", 0},
        {[&] { return EqxDatabaseError::qxcCreate(nullptr, u"Tekst"); },
         "Orbelle: <nil pointer>: Tekst [no error code]", 0},
        {[&] { return EqxDatabaseError::qxcCreate(t1.get(), TqxResString{u"Z zasobu %d"}, 3); },
         "Orbelle: t1: Z zasobu 3 [no error code]", 0},
        {[&] { return EqxDatabaseError::qxCreate(8706); },
         "Orbelle: At end of table. [$2202/8706]", 8706},
        {[&] { return EqxDatabaseError::qxCreate(8706, u"Przed <[!\u00FEOrg\u00FE!> po"); },
         "Orbelle: Przed At end of table. po [$2202/8706]", 8706},
        {[&] { return EqxDatabaseError::qxCreate(u"Bez kodu"); },
         "Orbelle: Bez kodu [no error code]", 0},
        {[&] { return EqxDatabaseError::qxCreate("Bez kodu %d", 2); },
         "Orbelle: Bez kodu 2 [no error code]", 0},
    };
    for (const auto& c : cases) {
        const EqxDatabaseError error = c.make();
        EXPECT_EQ(messageOf(error), c.message);
        EXPECT_EQ(error.GetErrorCode(), c.code) << c.message;
    }
    // The layer's own error class catches it.
    EXPECT_THROW(throw EqxDatabaseError::qxCreate(8706), EqxDataSetError);
    people->Close();
}

TEST(DatabaseErrorTest, ACodeOnlyErrorTakesTheThreadsTextForTheSameCodeAndEveryOneClearsIt) {
    EqxBaseException::SetLastConvertedException(8706, u"Tabela skończona");
    auto t1 = qxll_test::make<qxll_test::TTestState>(u"t1");
    EXPECT_EQ(messageOf(EqxDatabaseError::qxcCreate(t1.get(), 8706)),
              "Orbelle: t1: Tabela skończona [$2202/8706]");
    // Cleared: the next one shows the code's message.
    EXPECT_EQ(messageOf(EqxDatabaseError::qxcCreate(t1.get(), 8706)),
              "Orbelle: t1: At end of table. [$2202/8706]");

    // A text left for another code is not taken, and is cleared all the same.
    const std::function<EqxDatabaseError()> constructors[] = {
        [] { return EqxDatabaseError::qxCreate(8706); },
        [] { return EqxDatabaseError::qxCreate(8706, u"x"); },
        [] { return EqxDatabaseError::qxCreate(u"x"); },
        [&] { return EqxDatabaseError::qxcCreate(t1.get(), 8706); },
        [&] { return EqxDatabaseError::qxcCreate(t1.get(), u"x"); },
    };
    for (const auto& make : constructors) {
        // Stored anew in each pass, since the constructor called in the pass before has cleared
        // it. Code 8707 differs from the 8706 used by the errors, so the text must not show up in
        // them.
        EqxBaseException::SetLastConvertedException(8707, u"Inny");
        const EqxDatabaseError error = make();
        EXPECT_EQ(messageOf(error).find("Inny"), std::string::npos);
        // These start with values unlike a cleared state, so an empty text afterwards must have
        // come from the call.
        uint32_t code = 1;
        std::u16string text = u"?";
        EqxBaseException::GetLastConvertedException(code, text);
        EXPECT_TRUE(text.empty());
    }
}

TEST(DatabaseErrorTest, CustomInformationAndTheOperatingSystemErrorAreCutOut) {
    // The two tags stand between the words without a space of their own. Once they are cut out,
    // the blank in front of the last word is the only one left.
    const std::u16string tagged = u"Błąd" + qxCustomInfoTag(u"OSError", u"13") +
                                  qxCustomInfoTag(u"Tabela", u"osoby") + u" zapisu";
    EqxDatabaseError error = EqxDatabaseError::qxCreate(9729, tagged);
    EXPECT_EQ(error.GetErrorString(), u"Błąd zapisu");
    EXPECT_TRUE(error.GetExtendedMsg());
    EXPECT_EQ(error.GetOSError(), 13u);
    EXPECT_EQ(error.GetCustomInfos().Value(u"Tabela"), u"osoby");
    EXPECT_EQ(qxUtf16ToUtf8(error.Message()).find("<[--!"), std::string::npos);

    // Exception data that cannot be read leaves the error without data and
    // raises nothing else in its place.
    const std::u16string broken = u"Zły" + qxCustomInfoTag(u"$ExceptionData$", u"%%nie-dane");
    EqxDatabaseError withBroken = EqxDatabaseError::qxCreate(9729, broken);
    EXPECT_EQ(withBroken.GetErrorString(), u"Zły");
    EXPECT_EQ(withBroken.ExceptionDataOrNull(), nullptr);
    EXPECT_EQ(withBroken.GetCustomInfos().IndexOfName(u"$ExceptionData$"), -1);
}

TEST(DatabaseErrorTest, TheLoginDefaultsStartEmptyAndShutdownClearsThem) {
    qxdbInitialize();
    EXPECT_EQ(qxDefaultUserName(), u"");
    EXPECT_EQ(qxDefaultPassword(), u"");
    qxSetDefaultUserName(u"admin");
    qxSetDefaultPassword(u"tajne");
    EXPECT_EQ(qxDefaultUserName(), u"admin");
    // Looked up while the mappers are registered, so that the null result after qxdbFinalize shows
    // a removed entry and not one that was absent from the start.
    EXPECT_NE(TqxBaseVclFieldMapper::ClassForOrbelleType(qxtGuid), nullptr);
    qxdbFinalize();
    EXPECT_EQ(qxDefaultUserName(), u"");
    EXPECT_EQ(qxDefaultPassword(), u"");
    EXPECT_EQ(TqxBaseVclFieldMapper::ClassForOrbelleType(qxtGuid), nullptr);
    EXPECT_EQ(TqxBaseVclFieldMapper::ClassForVclType(ftString), nullptr);
    // Shows that start and shutdown can be repeated, and leaves the layer initialised when the
    // test ends.
    qxdbInitialize();
    ASSERT_NE(TqxBaseVclFieldMapper::ClassForVclType(ftString), nullptr);
    EXPECT_EQ(std::u16string(TqxBaseVclFieldMapper::ClassForVclType(ftString)->MapperClassName()),
              u"TqxNullStringVclFieldMapper");
    // Every engine type has its class, registered under its own type.
    for (int t = 0; t < qxFieldTypeCount; ++t) {
        // Comparing the class's own type with the key finds a mapper registered under the wrong
        // type, which a null check alone would miss.
        const TqxBaseVclFieldMapper* c = TqxBaseVclFieldMapper::ClassForOrbelleType(TqxFieldType(t));
        ASSERT_NE(c, nullptr) << t;
        EXPECT_EQ(c->OrbelleFieldType(), TqxFieldType(t));
    }
    // Not every VCL type has a mapper: ftVariant gives null even while the registry is filled.
    EXPECT_EQ(TqxBaseVclFieldMapper::ClassForVclType(ftVariant), nullptr);
}

// Adds only its class declaration and the inherited constructors, so the behaviour tested is that
// of the base class.
class TAccessComponent : public TqxDataAccessStateComponent {
    QX_CLASS(TAccessComponent, TqxDataAccessStateComponent)
public:
    using TqxDataAccessStateComponent::TqxDataAccessStateComponent;
};

TEST(DataAccessStateComponentTest, EveryErrorOperationRaisesTheDatabaseErrorWithTheComponent) {
    // The two rows that give nothing but a code expect the code's own text, which a text left on
    // the thread would replace.
    EqxBaseException::SetLastConvertedException(0, u"");
    TqxOwnedComponent<TAccessComponent> c(new TAccessComponent(nullptr));
    c->SetName(u"sesja");
    const TqxResString res{u"Brak %s"};
    const TqxResString plain{u"Brak"};
    const struct {
        const char* name;
        std::function<void()> raise;
        const char* message;
        uint32_t code;
    } cases[] = {
        {"qxcCheck", [&] { c->qxcCheck(8706); }, "Orbelle: sesja: At end of table. [$2202/8706]",
         8706},
        {"qxcRaiseCode", [&] { c->qxcRaiseCode(8706); },
         "Orbelle: sesja: At end of table. [$2202/8706]", 8706},
        {"qxcRaiseMsg", [&] { c->qxcRaiseMsg(u"Brak"); }, "Orbelle: sesja: Brak [no error code]",
         0},
        {"qxcRaiseMsgFmt", [&] { c->qxcRaiseMsgFmt("Brak %d", 7); },
         "Orbelle: sesja: Brak 7 [no error code]", 0},
        {"qxcRaiseRes", [&] { c->qxcRaiseRes(plain); }, "Orbelle: sesja: Brak [no error code]",
         0},
        {"qxcRaiseResFmt", [&] { c->qxcRaiseResFmt(res, u"x"); },
         "Orbelle: sesja: Brak x [no error code]", 0},
        {"qxcRaiseCodeRes", [&] { c->qxcRaiseCodeRes(8706, plain); },
         "Orbelle: sesja: Brak [$2202/8706]", 8706},
        {"qxcRaiseCodeResFmt", [&] { c->qxcRaiseCodeResFmt(8706, res, u"y"); },
         "Orbelle: sesja: Brak y [$2202/8706]", 8706},
        {"qxcRaiseCodeMsg", [&] { c->qxcRaiseCodeMsg(8706, u"Koniec"); },
         "Orbelle: sesja: Koniec [$2202/8706]", 8706},
        {"inactive check", [&] {
             // Opening happens inside the row, so the rows before it run on a component that has
             // not been opened. A row added after this one would find it active.
             c->Open();
             c->CheckInactive();
         },
         "Orbelle: sesja: This component must be inactive when performing this operation. "
         "[no error code]",
         0},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Caught by hand, because both the message and the code are compared. ADD_FAILURE is not
        // fatal: an operation that returns normally is reported under its SCOPED_TRACE name and
        // the next row still runs.
        try {
            item.raise();
            ADD_FAILURE() << "nothing raised";
        } catch (const EqxDatabaseError& e) {
            EXPECT_EQ(messageOf(e), item.message);
            EXPECT_EQ(e.GetErrorCode(), item.code);
        }
    }
    // Code 0 means success, so the check has to return instead of raising.
    EXPECT_NO_THROW(c->qxcCheck(0));
    // The exception class made for a code is the database error.
    EXPECT_THROW(std::rethrow_exception(c->qxcExceptionClass()(8706)), EqxDatabaseError);
}

} // namespace qxdbBase_test
