#include "engine/server/cursors/qxsrFulltextCursorEngineBase.h"

#include <string>

#include "engine/ll/qxllErrorCodes.h"
#include "engine/server/fulltext/qxsrFulltextTableEngine.h"

std::unique_ptr<TqxBaseFulltextCursorEngine>
TqxBaseFulltextCursorEngine::CreateFor(TqxBaseFulltextTableEngine* aTableEngine,
                                       TqxAbstractCursor* aCursor) {
    if (aTableEngine == nullptr)
        return nullptr;
    const std::u16string name =
        qxFulltextEngineClassName(aTableEngine->ClassName(), u"TableEngine", u"CursorEngine");
    const auto* cls = FindEngineClass<TqxBaseFulltextCursorEngine>(name);
    if (cls == nullptr || cls->IsAbstract())
        throw EqxBaseFulltextCursorEngineException(qxeSubEngineNotSupported,
                                                   "Unknown %s engine: \"%s\"", kFamilyWord, name);
    return cls->Create(aTableEngine, aCursor);
}
