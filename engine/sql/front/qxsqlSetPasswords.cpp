/*
 * Carries out SET PASSWORDS, which adds, removes or replaces passwords. A mode and an optional
 * list, filled by AddPassword, drive two ways of applying it: ExecuteDirect works on a database's
 * session, while Bind goes through the database proxy and acts only when the statement stands at
 * the head of its block. Copying, comparing and streaming carry the same two fields.
 */
#include "engine/sql/front/qxsqlSetPasswords.h"

#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlPSMStream.h"

const std::vector<std::u16string>& TqxSqlSetPasswords::Passwords() const {
    // Static because a reference is returned; callers can loop over the result without testing for
    // a missing list.
    static const std::vector<std::u16string> none;
    return FPasswordList ? *FPasswordList : none;
}

void TqxSqlSetPasswords::AddPassword(const TTokenRecord* aToken) {
    AddPassword(TokenUnquotedText(aToken));
}

void TqxSqlSetPasswords::AddPassword(std::u16string_view aPassword) {
    if (!FPasswordList)
        FPasswordList = std::make_unique<std::vector<std::u16string>>();
    FPasswordList->emplace_back(aPassword);
}

int32_t TqxSqlSetPasswords::ExecuteDirect(TqxAbstractDatabase* aDatabase) {
    TqxAbstractSession* session = aDatabase ? aDatabase->Session() : nullptr;
    if (!session)
        return 0;
    // Removal comes before the loop, so replacing leaves just the listed passwords: a session
    // holding A, given the list B, ends with B alone.
    if (FMode == spRemoveAll || FMode == spReplaceWithList)
        session->PasswordRemoveAll();
    for (const std::u16string& password : Passwords()) {
        if (FMode == spRemoveList)
            session->PasswordRemove(password);
        else if (FMode != spRemoveAll)
            session->PasswordAdd(password);
    }
    return 0;
}

bool TqxSqlSetPasswords::LeadsItsBlock() {
    auto* block = dynamic_cast<TqxSqlStatementBlock*>(GetParent());
    if (!block)
        return true;
    // Only other SET PASSWORDS statements may stand before this one. In a block of SET PASSWORDS,
    // SET PASSWORDS, SELECT, SET PASSWORDS the first two lead and the last does not.
    for (int32_t i = 0; i < block->GetCount(); ++i) {
        TqxSqlRootNode* statement = block->GetStatement(i);
        if (statement == this)
            return true;
        if (!dynamic_cast<TqxSqlSetPasswords*>(statement))
            return false;
    }
    return false;
}

void TqxSqlSetPasswords::Bind(bool, TqxSqlContext*) {
    if (!FDatabase || !LeadsItsBlock())
        return;
    switch (FMode) {
    case spRemoveAll:
        FDatabase->RemoveAllPasswords();
        break;
    case spRemoveList:
        FDatabase->RemovePasswords(Passwords());
        break;
    case spReplaceWithList:
        FDatabase->RemoveAllPasswords();
        FDatabase->AddPasswords(Passwords());
        break;
    case spAddList:
        FDatabase->AddPasswords(Passwords());
        break;
    }
}

void TqxSqlSetPasswords::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlSetPasswords*>(&Source);
    if (!source)
        RaiseNotCompatible(Source);
    FMode = source->FMode;
    // Copies the list itself, so a password added to one node later does not appear in the other.
    FPasswordList = source->FPasswordList
                        ? std::make_unique<std::vector<std::u16string>>(*source->FPasswordList)
                        : nullptr;
}

TqxSqlNode* TqxSqlSetPasswords::Clone(TqxSqlNode* AParent) const {
    return CloneAs(StaticClass(), AParent);
}

bool TqxSqlSetPasswords::Equals(const TqxSqlNode* ANode) const {
    auto* other = dynamic_cast<const TqxSqlSetPasswords*>(ANode);
    if (!other || other->FMode != FMode)
        return false;
    // A missing list equals only another missing list, not an empty one.
    if (!FPasswordList || !other->FPasswordList)
        return !FPasswordList && !other->FPasswordList;
    return *FPasswordList == *other->FPasswordList;
}

std::u16string TqxSqlSetPasswords::ToString() const {
    std::u16string text = u"SET PASSWORDS";
    if (Passwords().empty())
        return text;
    if (FMode == spAddList)
        text += u" ADD";
    else if (FMode == spRemoveList)
        text += u" REMOVE";
    bool first = true;
    for (const std::u16string& password : Passwords()) {
        text += first ? u"'" : u", '";
        first = false;
        // A quote inside a password is doubled, so a'b is written as 'a''b'.
        for (char16_t c : password) {
            text += c;
            if (c == u'\'')
                text += c;
        }
        text += u"'";
    }
    return text;
}

void TqxSqlSetPasswords::LoadFromStream(TqxSqlPSMReader& Stream) {
    const int32_t mode = Stream.ReadInt();
    // Checked before the cast, since Bind has no case for other values. The test relies on these
    // two being the lowest and highest modes.
    if (mode < spRemoveAll || mode > spReplaceWithList)
        qxSqlRaiseDamagedStream(u"Invalid SET PASSWORDS mode");
    FMode = TqxSqlSetPasswordsMode(mode);
    // Drops the old list so that loading replaces it and does not append. With a count of 0 the
    // list stays missing, which is also how SaveToStream writes a missing one.
    FPasswordList.reset();
    // Each text takes at least its 4-byte length.
    const int32_t count = Stream.ReadCount(4);
    for (int32_t i = 0; i < count; ++i)
        AddPassword(Stream.ReadLString());
}

void TqxSqlSetPasswords::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(FMode);
    Stream.WriteInt(int32_t(Passwords().size()));
    for (const std::u16string& password : Passwords())
        Stream.WriteLString(password);
}
