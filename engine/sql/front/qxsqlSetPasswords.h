// SET PASSWORDS: the table passwords of the session. The statement driver
// runs the SET PASSWORDS statements at the head of a script before anything
// else (ExecuteDirect, on the engine database's session); binding applies
// those of the head again, in order, through the statement's database
// proxy; one that stands after another kind of statement has no effect;
// executing does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/front/qxsqlBase.h"

class TqxAbstractDatabase;

enum TqxSqlSetPasswordsMode : uint8_t { spRemoveAll, spAddList, spRemoveList, spReplaceWithList };

class TqxSqlSetPasswords : public TqxSqlRootNode {
    QX_CLASS(TqxSqlSetPasswords, TqxSqlRootNode)
public:
    using TqxSqlRootNode::TqxSqlRootNode;

    // The token's unquoted text, or the text.
    void AddPassword(const TTokenRecord* aToken);
    void AddPassword(std::u16string_view aPassword);

    // Applies the mode to the session of the engine database: remove all;
    // add each; remove each; or remove all and add each (the sessions'
    // codes are not looked at). 0.
    int32_t ExecuteDirect(TqxAbstractDatabase* aDatabase);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // Applies the mode through the statement's database proxy when the
    // statement is one of the SET PASSWORDS at the head of its block.
    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    int32_t Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&, int32_t&) override {
        return 0;
    }
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool Simplify() override { return false; }
    void Unbind() override {}
    // "SET PASSWORDS", " ADD" or " REMOVE" for those modes, then the
    // passwords quoted and separated by ", " (no blank before the first).
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback&, TqxObject*, bool) override {}
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlSetPasswordsMode FMode = spRemoveAll;
    // Made by the first password.
    std::unique_ptr<std::vector<std::u16string>> FPasswordList;

private:
    const std::vector<std::u16string>& Passwords() const;
    // Only SET PASSWORDS statements stand before it in its block.
    bool LeadsItsBlock();
};
