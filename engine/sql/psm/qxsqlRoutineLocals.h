// The locals of a script or a routine body: the definitions its DECLARE
// statements make, at any depth of procedural statements (nested blocks,
// IF branches, loops, TRY and CATCH), but not those inside the routines a
// script defines. A run defines them all at its start.
#pragma once

class TqxSqlNode;
class TStringList;

// Adds each declared name with its TqxSqlParmDef (the tree's) to aList.
void qxSqlPsmCollectLocals(TqxSqlNode* aTree, TStringList& aList);
