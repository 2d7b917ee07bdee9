/*
 * Ties a statement to its database from construction to destruction: it takes over the session
 * lock, sits in the database's chain, and passes path lookups on to the database. Here the chain
 * is changed only under adStatementsPadlock. The destructor still reaches through asDatabase, so
 * the database must outlive its statements.
 */
#include "engine/sd/abstract/qxsdAbstractStatement.h"

#include <mutex>

#include "engine/sd/abstract/qxsdAbstractDatabase.h"

namespace {

constexpr std::u16string_view kStatement = u"<Statement>";
constexpr std::u16string_view kStatementDatabase = u"<Database>";

} // namespace

TqxAbstractStatement::TqxAbstractStatement(TqxAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TqxAbstractTimeoutObject(aDatabase, aTimeout), asDatabase(aDatabase) {
    atoLock = IqxSimpleLockRef(aDatabase->SessionLock());
    std::lock_guard<TqxLeafLock> guard(aDatabase->adStatementsPadlock);
    qxChainAppend(aDatabase->adStatementsHead, aDatabase->adStatementsTail, this,
                  &TqxAbstractStatement::asDatabasePrev, &TqxAbstractStatement::asDatabaseNext);
}

TqxAbstractStatement::~TqxAbstractStatement() {
    std::lock_guard<TqxLeafLock> guard(asDatabase->adStatementsPadlock);
    qxChainRemove(asDatabase->adStatementsHead, asDatabase->adStatementsTail, this,
                  &TqxAbstractStatement::asDatabasePrev, &TqxAbstractStatement::asDatabaseNext);
}

int32_t TqxAbstractStatement::CreateInstanceFor(std::u16string_view aName, uint32_t aClassID,
                                                void* aOuter, uint32_t aInterfaceID,
                                                void** aInterface) {
    // Consumes one path element per call: "<Statement>" followed by "<Database>" first recurses
    // here with the rest, then continues in the database. An unknown head sends the whole name,
    // not just the rest, to the base class.
    const TqxInstancePath path = qxSplitInstancePath(aName);
    if (path.head == kStatement)
        return CreateInstanceFor(path.rest, aClassID, aOuter, aInterfaceID, aInterface);
    if (path.head == kStatementDatabase)
        return asDatabase->CreateInstanceFor(path.rest, aClassID, aOuter, aInterfaceID, aInterface);
    return TqxAbstractTimeoutObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID,
                                                       aInterface);
}

void TqxAbstractStatement::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxAbstractTimeoutObject::DescribeTo(aWriter);
    aWriter.WriteValue(u"Database", qxServerObjectText(asDatabase));
}
