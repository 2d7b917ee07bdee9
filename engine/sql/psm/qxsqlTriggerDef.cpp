/*
 * Holds the parts of a CREATE TRIGGER statement, prints and streams them, and answers which tables
 * and columns the trigger refers to. Each name has a token field and a string field, and the
 * Get...Str methods hide which one is in use, so printing and saving work alike on a node with
 * tokens and on one read back, which has only strings. LoadFromStream must read exactly what
 * SaveToStream writes, in the same order. Database changes, simplification and unbinding are
 * passed on to the body block, which may be absent everywhere but in saving.
 */
#include "engine/sql/psm/qxsqlTriggerDef.h"

#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/ddl/qxsqlTableDef.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/psm/qxsqlPsmNodeSupport.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"

TqxSqlCREATETRIGGER::TqxSqlCREATETRIGGER(TqxSqlNode* AParent) : TqxSqlCREATE(AParent) {}

TqxSqlCREATETRIGGER::~TqxSqlCREATETRIGGER() {
    FreeKeptNodes();
}

std::u16string TqxSqlCREATETRIGGER::GetTriggerNameStr() const {
    return qxSqlGetName(FTriggerName, FTriggerNameStr);
}
std::u16string TqxSqlCREATETRIGGER::GetDatabaseNameStr() const {
    return qxSqlStatementDatabaseName(*this, FDatabaseName, FDatabaseNameStr);
}
std::u16string TqxSqlCREATETRIGGER::GetTargetTableStr() const {
    return qxSqlGetName(FTargetTable, FTargetTableStr);
}
std::u16string TqxSqlCREATETRIGGER::GetDescriptionStr() const {
    return qxSqlGetDescription(FDescription, FDescriptionStr);
}
std::u16string TqxSqlCREATETRIGGER::GetOldAliasStr() const {
    return qxSqlGetName(FOldAlias, FOldAliasStr);
}
std::u16string TqxSqlCREATETRIGGER::GetNewAliasStr() const {
    return qxSqlGetName(FNewAlias, FNewAliasStr);
}
void TqxSqlCREATETRIGGER::SetBlock(TqxSqlStatementBlock* aValue) {
    qxSqlSetChild(this, FBlock, aValue);
}
void TqxSqlCREATETRIGGER::SetUpdateColumnList(TqxSqlNodeList* aValue) {
    qxSqlSetChild(this, FUpdateColumnList, aValue);
}
void TqxSqlCREATETRIGGER::SetTriggerCond(TqxSqlCondExp* aValue) {
    qxSqlSetChild(this, FTriggerCond, aValue);
}
// Hides nothing of the base's work: the node takes the database first, then hands the same one to
// its body if there is one.
void TqxSqlCREATETRIGGER::SetDatabase(TqxSqlDatabaseProxy* aValue) {
    TqxSqlRootNode::SetDatabase(aValue);
    if (FBlock)
        FBlock->SetDatabase(aValue);
}

void TqxSqlCREATETRIGGER::Assign(const TqxSqlNode&) {
    RaiseNotImplemented(u"");
}
TqxSqlNode* TqxSqlCREATETRIGGER::Clone(TqxSqlNode*) const {
    RaiseNotImplemented(u"");
}
bool TqxSqlCREATETRIGGER::Equals(const TqxSqlNode*) const {
    RaiseNotImplemented(u"");
}
std::u16string TqxSqlCREATETRIGGER::ToString() const {
    std::u16string text = u"CREATE TRIGGER ";
    if (std::u16string database = GetDatabaseNameStr(); !database.empty())
        text += database + u".";
    text += GetTriggerNameStr() + (FTriggerType == ttAfter ? u" AFTER " : u" BEFORE");
    // The events are independent bits, so several can print: a set of 5 (1 for INSERT plus 4 for
    // DELETE) gives " INSERT " and " DELETE " and skips UPDATE.
    if (FTriggerIntercept & qxSqlInterceptBit(tiInsert))
        text += u" INSERT ";
    if (FTriggerIntercept & qxSqlInterceptBit(tiUpdate))
        text += u" UPDATE ";
    if (FTriggerIntercept & qxSqlInterceptBit(tiDelete))
        text += u" DELETE ";
    text += u" ON " + GetTargetTableStr() + u" ";
    if (FTriggerCond)
        text += u" WHEN (" + FTriggerCond->ToString() + u") ";
    return text + qxSqlNodeText(FBlock);
}
// Visits this node before its body. The WHEN condition and the UPDATE OF list are not visited, so
// a callback that must see them has to reach them through their fields.
void TqxSqlCREATETRIGGER::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                   bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FBlock, Callback, UserData, IncludeNested);
}
int32_t TqxSqlCREATETRIGGER::GetStreamVersion() const {
    return qxSqlPSMVersion2;
}
void TqxSqlCREATETRIGGER::LoadFromStream(TqxSqlPSMReader& Stream) {
    StreamVersion = Stream.ReadInt();
    // The pointer may refer to ownedLocale_, so it is cleared before that object is destroyed and
    // is never left dangling.
    FDefaultStringLocale = nullptr;
    ownedLocale_.reset();
    // Streams of version 1 have no locale entry; reading one there would take the bytes of the
    // trigger name and shift every later field.
    if (Stream.FVersion > qxSqlPSMVersion1) {
        if (const int32_t locale = Stream.ReadInt()) {
            ownedLocale_ = std::make_unique<TqxLocaleDescriptor>(nullptr);
            ownedLocale_->SetLocale(uint32_t(locale));
            FDefaultStringLocale = ownedLocale_.get();
        }
    }
    // With the tokens gone, the strings read below are what the name getters have to work from.
    FTriggerName = FDatabaseName = FTargetTable = FDescription = nullptr;
    FTriggerNameStr = Stream.ReadLString();
    FDatabaseNameStr = Stream.ReadLString();
    FTargetTableStr = Stream.ReadLString();
    FDescriptionStr = Stream.ReadWString();
    const int32_t intercept = Stream.ReadInt();
    const int32_t type = Stream.ReadInt();
    // Checked while still 32 bits wide, because the casts below narrow to a byte: 256 would
    // otherwise turn into 0, an empty event set. The upper limit 7 is all three event bits, 1 + 2
    // + 4.
    if (intercept < 0 || intercept > 7 || type < ttBefore || type > ttAfter)
        qxSqlRaiseDamagedStream(u"a trigger's events or timing out of range");
    FTriggerIntercept = TqxSqlTriggerInterceptSet(intercept);
    FTriggerType = TqxSqlTriggerType(type);
    SetBlock(Stream.ReadNodeOf<TqxSqlStatementBlock>(this));
    FSource = Stream.ReadWString();
    SetUpdateColumnList(Stream.ReadNodeOptOf<TqxSqlNodeList>(this));
    FOldAlias = FNewAlias = nullptr;
    FOldAliasStr = Stream.ReadLString();
    FNewAliasStr = Stream.ReadLString();
    SetTriggerCond(Stream.ReadNodeOptOf<TqxSqlCondExp>(this));
}
void TqxSqlCREATETRIGGER::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // Tested before the first write, so a trigger without a body leaves nothing half-written; the
    // loader reads the body as a required node.
    if (!FBlock)
        RaiseStatementError(u"A trigger without a body");
    Stream.WriteInt(qxSqlRoutineStreamVersion);
    // 0 stands for no locale, and the loader then leaves the pointer null. Only the id is stored,
    // so reading back builds a new descriptor that the node owns.
    Stream.WriteInt(FDefaultStringLocale ? int32_t(FDefaultStringLocale->Locale()) : 0);
    Stream.WriteLString(GetTriggerNameStr());
    Stream.WriteLString(GetDatabaseNameStr());
    Stream.WriteLString(GetTargetTableStr());
    Stream.WriteWString(GetDescriptionStr());
    Stream.WriteInt(FTriggerIntercept);
    Stream.WriteInt(FTriggerType);
    Stream.WriteNode(FBlock);
    Stream.WriteWString(FSource);
    Stream.WriteNodeOpt(FUpdateColumnList);
    Stream.WriteLString(GetOldAliasStr());
    Stream.WriteLString(GetNewAliasStr());
    Stream.WriteNodeOpt(FTriggerCond);
}
// Walks the body, nested nodes included, with a callback that looks at table references only. The
// walk does not stop at a match; once found is set, the remaining names are just not compared.
bool TqxSqlCREATETRIGGER::RefersTo(std::u16string_view aTableName) {
    bool found = false;
    if (FBlock)
        FBlock->Traverse(
            [&](TqxSqlNode* aNode, TqxObject*) {
                if (auto* ref = dynamic_cast<TqxSqlTableRef*>(aNode))
                    found = found || qxSqlSameName(ref->GetTableNameStr(), aTableName);
            },
            nullptr, true);
    return found;
}
bool TqxSqlCREATETRIGGER::RefersTo2(std::u16string_view aTableName,
                                    std::u16string_view aColumnName) {
    if (FBlock && FBlock->RefersTo2(aTableName, aColumnName))
        return true;
    // The listed columns belong to the target table, so they count only when that table is asked
    // about. For UPDATE OF a ON t, the pair t, a is found here, while u, a can be found only in
    // the body.
    if (!FUpdateColumnList || !qxSqlSameName(GetTargetTableStr(), aTableName))
        return false;
    for (int32_t i = 0; i < FUpdateColumnList->GetCount(); ++i)
        if (qxSqlSameName(
                static_cast<TqxSqlInsertItem*>(FUpdateColumnList->GetItem(i))->GetColumnNameStr(),
                aColumnName))
            return true;
    return false;
}
bool TqxSqlCREATETRIGGER::Simplify() {
    return FBlock && FBlock->Simplify();
}
void TqxSqlCREATETRIGGER::Unbind() {
    if (FBlock)
        FBlock->Unbind();
}
