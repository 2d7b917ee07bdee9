#!/usr/bin/env python3
"""Fails when a unit includes a header from a layer above its own.

Layers only look down (README, "Layout"). Each folder below may include
headers of the folders listed for it and of its own; a quoted include of
another folder of the tree is a breach. Tests may also include the test
stand-ins under tools/.

    check_layers.py <source root> [--headers <list>]

With --headers it also fails when a header of the tree has no object in the
list: the build compiles every header alone, in a unit of its own named after
the header's path ("engine/ll/qxllList.h" -> "engine__ll__qxllList.h.cpp"),
and writes the list of those units' objects; a header the build left out, or
whose unit did not compile, is named.
"""

import os
import re
import sys

# Folder prefix -> the folders whose headers it may include (besides its own).
# The longest matching prefix decides.
LAYERS = {
    "platform": ["platform"],
    "engine/ll": ["platform"],
    "engine/sd": ["engine/ll", "platform"],
    "engine/storage": ["engine/sd", "engine/ll", "platform"],
    "engine/mappers": ["engine/sd", "engine/ll", "platform"],
    "engine/server": ["engine/storage", "engine/mappers", "engine/sd", "engine/ll", "platform"],
    "engine/sql": ["engine/mappers", "engine/sd", "engine/ll", "platform"],
    # The SQL engine's parts, each using those before it.
    "engine/sql/front": ["engine/mappers", "engine/sd", "engine/ll", "platform"],
    "engine/sql/expr": ["engine/sql/front", "engine/mappers", "engine/sd", "engine/ll",
                        "platform"],
    "engine/sql/proxy": ["engine/sql/expr", "engine/sql/front", "engine/mappers", "engine/sd",
                         "engine/ll", "platform"],
    "engine/sql/plan": ["engine/sql/proxy", "engine/sql/expr", "engine/sql/front",
                        "engine/mappers", "engine/sd", "engine/ll", "platform"],
    "engine/sql/query": ["engine/sql/plan", "engine/sql/proxy", "engine/sql/expr",
                         "engine/sql/front", "engine/mappers", "engine/sd", "engine/ll",
                         "platform"],
    "engine/sql/engine": ["engine/sql/query", "engine/sql/plan", "engine/sql/proxy",
                          "engine/sql/expr", "engine/sql/front", "engine/mappers", "engine/sd",
                          "engine/ll", "platform"],
    "engine/sql/ddl": ["engine/sql/engine", "engine/sql/query", "engine/sql/plan",
                       "engine/sql/proxy", "engine/sql/expr", "engine/sql/front",
                       "engine/mappers", "engine/sd", "engine/ll", "platform"],
    "engine/sql/psm": ["engine/sql/ddl", "engine/sql/engine", "engine/sql/query",
                       "engine/sql/plan", "engine/sql/proxy", "engine/sql/expr",
                       "engine/sql/front", "engine/mappers", "engine/sd", "engine/ll",
                       "platform"],
    # The data-set layer sees neither the dictionary nor the engine contract.
    "engine/db/dataset": ["engine/ll", "platform"],
    "engine/db": ["engine/sd", "engine/ll", "platform"],
    # The one place that sees every engine: the chain's engine components and
    # the registration of every engine class, for the program.
    "engine/all": ["engine/db", "engine/sql/psm", "engine/sql/ddl", "engine/sql/engine", "engine/sql/query",
                   "engine/sql/plan", "engine/sql/proxy", "engine/sql/expr", "engine/sql/front",
                   "engine/server", "engine/storage", "engine/mappers", "engine/sd", "engine/ll",
                   "platform"],
    "card/cardfile": ["engine/db", "engine/ll", "platform"],
    "card/components": ["engine/db", "engine/ll", "platform"],
    "card/dialogs": ["card/components", "engine/db", "engine/ll", "platform"],
    "card/services": ["engine/db", "engine/ll", "platform"],
    "card": ["card", "engine/all", "engine/db", "engine/ll", "platform"],
}
TEST_ONLY = ["tools"]
# Folders whose tests and fuzz targets (only they) may also include these
# folders' headers: the data-set components, the SQL proxies, the planner, the
# query binding and the SQL engine are tested on the real server engine; the
# program's tables run the program's SQL through the SQL engine.
TEST_EXTRA = {"card": ["engine/server", "engine/sql/engine", "engine/sql/ddl", "engine/sql/psm"],
              "engine/db": ["engine/server"], "engine/sql/proxy": ["engine/server"],
              "engine/sql/plan": ["engine/server", "engine/sql/engine"],
              "engine/sql/query": ["engine/server", "engine/storage", "engine/sql/engine"],
              "engine/sql/engine": ["engine/server"]}
CHECKED_ROOTS = ["platform", "engine", "card"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:platform|engine|card|tools|bench)/[^"]+)"')


def layer_of(path):
    """The folder prefix of LAYERS that holds path (the longest), or None."""
    best = None
    for prefix in LAYERS:
        if path == prefix or path.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best):
                best = prefix
    return best


def allowed(source, header):
    """Whether the file at source may include header (both relative paths)."""
    layer = layer_of(source)
    if layer is None:
        return True
    folders = [layer] + LAYERS[layer]
    if os.path.basename(source).split(".")[0].endswith(("_test", "_fuzz", "_child", "TestSupport")):
        folders += TEST_ONLY + TEST_EXTRA.get(layer, [])
    return any(header.startswith(folder + "/") for folder in folders)


def breaches(root):
    found = []
    for top in CHECKED_ROOTS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                source = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if match and not allowed(source, match.group(1)):
                            found.append(f"{source}:{number}: includes {match.group(1)}, "
                                         f"above its layer {layer_of(source)}")
    return found


def self_test():
    """The rule itself, on cases where the answer is known."""
    cases = [
        ("engine/ll/containers/qxllList.cpp", "platform/threads/qxpThreads.h", True),
        ("engine/ll/containers/qxllList.cpp", "engine/sd/descriptors/qxsdTypes.h", False),
        ("engine/sd/qxsdTypes.cpp", "engine/storage/files/qxsrBaseFile.h", False),
        ("engine/storage/qxsrBaseFile.cpp", "engine/sd/descriptors/qxsdTypes.h", True),
        ("engine/sql/front/qxsqlLexer.cpp", "engine/sql/front/qxsqlToken.h", True),
        ("engine/sql/front/qxsqlLexer.cpp", "engine/storage/files/qxsrBaseFile.h", False),
        ("engine/sql/front/qxsqlLexer.cpp", "engine/sd/descriptors/qxsdTypes.h", True),
        ("engine/sql/expr/qxsqlExpr.cpp", "engine/sql/front/qxsqlToken.h", True),
        ("engine/sql/front/qxsqlLexer.cpp", "engine/sql/expr/qxsqlExpr.h", False),
        ("engine/server/qxseEngine.cpp", "engine/sql/front/qxsqlParser.h", False),
        ("engine/sql/proxy/qxsqlProxies.cpp", "engine/sql/expr/qxsqlValue.h", True),
        ("engine/sql/proxy/qxsqlProxies.cpp", "engine/mappers/qxsdFieldMapper.h", True),
        ("engine/sql/proxy/qxsqlProxies.cpp", "engine/sql/query/qxsqlSelect.h", False),
        ("engine/sql/proxy/qxsqlProxies.cpp", "engine/server/engine/qxsrServerEngine.h", False),
        ("engine/sql/proxy/qxsqlProxies_test.cpp", "engine/server/engine/qxsrServerEngine.h",
         True),
        ("engine/sql/query/qxsqlSelectBind_fuzz.cpp", "engine/server/engine/qxsrServerEngine.h",
         True),
        ("engine/sql/query/qxsqlSelectBind.cpp", "engine/server/engine/qxsrServerEngine.h",
         False),
        ("engine/sql/query/qxsqlSelectExec_test.cpp", "engine/sql/engine/qxsqlEngine.h", True),
        ("engine/sql/query/qxsqlSelectExec.cpp", "engine/sql/engine/qxsqlEngine.h", False),
        ("engine/sql/engine/qxsqlInsertCrash_child.cpp",
         "engine/server/tables/qxsrServerDatabase.h", True),
        ("engine/sql/expr/qxsqlCast.cpp", "engine/sql/proxy/qxsqlProxies.h", False),
        ("engine/sql/expr/qxsqlCast.cpp", "engine/mappers/qxsdFieldMapper.h", True),
        ("engine/sql/front/qxsqlBase.cpp", "engine/mappers/qxsdFieldMapper.h", True),
        ("engine/sql/query/qxsqlSelect.cpp", "engine/sql/proxy/qxsqlProxies.h", True),
        ("engine/sql/engine/qxsqlEngine.cpp", "engine/sql/proxy/qxsqlProxies.h", True),
        ("engine/sql/ddl/qxsqlDataDef.cpp", "engine/sql/proxy/qxsqlProxies.h", True),
        ("engine/sql/psm/qxsqlPsmBuild.cpp", "engine/sql/ddl/qxsqlDdlBuild.h", True),
        ("engine/sql/ddl/qxsqlDdlBuild.cpp", "engine/sql/psm/qxsqlPsmBuild.h", False),
        ("engine/sql/engine/qxsqlEngine.cpp", "engine/sql/psm/qxsqlRoutineDef.h", False),
        ("engine/sql/ddl/qxsqlDataDef_test.cpp", "engine/server/engine/qxsrServerEngine.h",
         False),
        ("engine/db/qxdbTable.cpp", "engine/server/qxseEngine.h", False),
        ("engine/db/qxdbTable_test.cpp", "engine/server/engine/qxsrServerEngine.h", True),
        ("engine/db/dataset/qxdsField_test.cpp", "engine/server/engine/qxsrServerEngine.h", False),
        ("engine/db/dataset/qxdsDataSet.cpp", "engine/ll/components/qxllComponentBCB.h", True),
        ("engine/db/dataset/qxdsDataSet.cpp", "engine/sd/keys/qxsdFieldBuffer.h", False),
        ("engine/db/dataset/qxdsDataSet.cpp", "engine/db/qxdb.h", False),
        ("engine/db/qxdb.cpp", "engine/db/dataset/qxdsDataSet.h", True),
        ("platform/files/qxpFiles.cpp", "engine/ll/values/qxllTypes.h", False),
        ("card/cardfile/ZLIBArchive.cpp", "card/Tf_karta.h", False),
        ("card/Tf_karta.cpp", "card/cardfile/ZLIBArchive.h", True),
        ("card/Tf_karta.cpp", "engine/sd/descriptors/qxsdTypes.h", False),
        ("engine/server/cursors/qxsrServerCursor.cpp", "engine/storage/blocks/qxsrBlockAccess.h", True),
        ("engine/storage/blocks/qxsrBlockAccess.cpp", "engine/server/tables/qxsrServerTable.h", False),
        ("engine/storage/indices/qxseBstarTreeIndexEngine.cpp", "engine/storage/keys/qxsrKeyEngine.h", True),
        ("card/services/Client_test.cpp", "tools/standin/Standin.h", True),
        ("card/tabele/zapytania_programu_test.cpp", "engine/sql/engine/qxsqlEngine.h", True),
        ("card/tabele/tabele_programu.cpp", "engine/sql/engine/qxsqlEngine.h", False),
        ("card/components/Grid_test.cpp", "engine/sql/engine/qxsqlEngine.h", False),
        ("card/services/Client.cpp", "tools/standin/Standin.h", False),
        ("engine/all/qxseAutoComponent.cpp", "engine/server/engine/qxsrServerEngine.h", True),
        ("engine/all/qxseAutoComponent.cpp", "engine/sql/ddl/qxsqlDdlRegistration.h", True),
        ("engine/all/qxseAutoComponent.cpp", "card/dane/dane.h", False),
        ("engine/server/engine/qxsrServerEngine.cpp", "engine/all/qxseAutoComponent.h", False),
        ("engine/db/qxdbTable.cpp", "engine/all/qxseAutoComponent.h", False),
        ("card/dane/dane.cpp", "engine/all/qxseAutoComponent.h", True),
        ("card/dane/dane.cpp", "engine/server/engine/qxsrServerEngine.h", False),
        ("card/dane/dane.cpp", "engine/sql/engine/qxsqlEngine.h", False),
        ("card/components/Grid.cpp", "engine/all/qxseAutoComponent.h", False),
        ("card/karta/szukaj/karta_szukaj_osoby.cpp", "card/dane/dane.h", True),
        ("card/karta/karta_osoby.cpp", "engine/server/engine/qxsrServerEngine.h", False),
        ("engine/ll/text/qxllStrings.cpp", "engine/ll/memory/qxllMemoryManager.h", True),
        ("engine/ll/threads/qxllThread.cpp", "engine/sd/descriptors/qxsdTypes.h", False),
    ]
    wrong = [c for c in cases if allowed(c[0], c[1]) != c[2]]
    for source, header, expected in wrong:
        print(f"layer rule self-test: {source} including {header} should be "
              f"{'allowed' if expected else 'refused'}")
    return not wrong


# The folders whose every header must have compiled alone (bench/ only where
# the build made the benchmarks: its headers then appear in the list).
HEADER_ROOTS = ["platform", "engine", "card", "tools"]


def headers_left_out(root, listing):
    """The headers of the tree whose unit's object is not in the list or not made."""
    with open(listing, encoding="utf-8") as text:
        objects = [line.strip() for line in text if line.strip()]
    made = {os.path.basename(path): path for path in objects}
    found = []
    for top in HEADER_ROOTS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(".h"):
                    continue
                header = os.path.relpath(os.path.join(folder, name), root)
                unit = header.replace(os.sep, "__") + ".cpp.o"
                if unit not in made:
                    found.append(f"{header}: not compiled alone (no unit of its own in the build)")
                elif not os.path.exists(made[unit]):
                    found.append(f"{header}: its unit {made[unit]} was not compiled")
    return found


def main():
    args = sys.argv[1:]
    listing = None
    if len(args) == 3 and args[1] == "--headers":
        listing = args[2]
        args = args[:1]
    if len(args) != 1:
        print(__doc__)
        return 2
    if not self_test():
        return 1
    found = breaches(args[0])
    if listing:
        found += headers_left_out(args[0], listing)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
