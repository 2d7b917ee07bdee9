/*
 * Keeps an ASSERT TABLE node consistent while it is copied, compared, printed and streamed. Each
 * table name is held as a token pointer plus a string, and the getters choose between them, so
 * comparing, printing, saving and name lookup go through the getters, while Assign copies both
 * halves as they stand.
 */
#include "engine/sql/ddl/qxsqlAssertion.h"

#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/query/qxsqlQueryText.h"

void TqxSqlAssertion::Assign(const TqxSqlNode& Source) {
    // The class descriptors are compared by address, so even a derived class is refused; the cast
    // below relies on this.
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlAssertion&>(Source);
    // Only the pointer is copied, so both nodes then refer to the same token record.
    FTableName1 = source.FTableName1;
    FTableName1Str = source.FTableName1Str;
    FTableName2 = source.FTableName2;
    FTableName2Str = source.FTableName2Str;
    FIgnoreOrder = source.FIgnoreOrder;
}
TqxSqlNode* TqxSqlAssertion::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlAssertion::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlAssertion*>(ANode);
    return FIgnoreOrder == other->FIgnoreOrder &&
           qxSqlSameName(GetTableName1Str(), other->GetTableName1Str()) &&
           qxSqlSameName(GetTableName2Str(), other->GetTableName2Str());
}
std::u16string TqxSqlAssertion::ToString() const {
    std::u16string result = u"ASSERT TABLE " + qxSqlQuotedName(GetTableName1Str()) + u" = " +
                            qxSqlQuotedName(GetTableName2Str());
    if (FIgnoreOrder)
        result += u" IGNORE ORDER";
    return result;
}
void TqxSqlAssertion::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}
void TqxSqlAssertion::LoadFromStream(TqxSqlPSMReader& Stream) {
    // A token still held would win over the string read next, so it is cleared first.
    FTableName1 = nullptr;
    FTableName1Str = Stream.ReadLString();
    FTableName2 = nullptr;
    FTableName2Str = Stream.ReadLString();
    FIgnoreOrder = Stream.ReadBool();
}
void TqxSqlAssertion::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetTableName1Str());
    Stream.WriteLString(GetTableName2Str());
    Stream.WriteBool(FIgnoreOrder);
}
bool TqxSqlAssertion::RefersTo(std::u16string_view aTableName) {
    return qxSqlSameName(GetTableName1Str(), aTableName) ||
           qxSqlSameName(GetTableName2Str(), aTableName);
}
