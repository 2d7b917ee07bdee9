/*
 * Turns the signature of block 0 into the factory that handles that kind of file header, and
 * checks blocks against their own numbers. Register files a class under its signature's text;
 * CreateFactory looks the class up and has it build the instance, while CheckValid and
 * GetAdditionalReservedSpace ask the class directly because no file is needed. Registration must
 * therefore come before any of these lookups. The resulting factory keeps a pointer to its file,
 * used to match block views and to name the file in errors.
 */
#include "engine/storage/blocks/qxsrFileHeaderAccess.h"

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"

// Takes the low byte first, so 0x32215851 gives "QX!2". Any value yields exactly four characters,
// zero bytes included, so a damaged signature simply finds no class.
std::u16string qxSignatureText(uint32_t aSignature) {
    std::u16string text;
    for (int i = 0; i < 4; ++i)
        text += static_cast<char16_t>((aSignature >> (8 * i)) & 0xFF);
    return text;
}

std::unique_ptr<TqxBaseFileHeaderAccessFactory>
TqxFileHeaderAccessFactoryClass::Create(uint32_t aSignature, uint8_t* aHeader,
                                        TqxBaseFile& aFile) const {
    if (factory_.create == nullptr)
        qxRaiseAbstractError(ClassName());
    // The creation function returns a bare new object; ownership passes to the caller here.
    return std::unique_ptr<TqxBaseFileHeaderAccessFactory>(
        factory_.create(aSignature, aHeader, aFile));
}

// The file is not owned and must outlive the factory, since later errors read its name.
TqxBaseFileHeaderAccessFactory::TqxBaseFileHeaderAccessFactory(uint32_t, uint8_t*,
                                                               TqxBaseFile& aFile)
    : bfhafFile(&aFile) {}

void TqxBaseFileHeaderAccessFactory::Register(const ClassRefType& aClass, uint32_t aSignature) {
    FamilyRegistry().Register(aClass, qxSignatureText(aSignature));
}

void TqxBaseFileHeaderAccessFactory::UnRegister(const ClassRefType& aClass) {
    FamilyRegistry().Unregister(aClass);
}

// The dictionary's types clash with the storage's: read apart
// (qxsrDictionarySignature.cpp).
uint32_t qxDictionaryHeaderSignature(const TqxDataDictionary& aDictionary);

namespace {

// The registered class of aSignature, with the refusals of the registry.
const TqxFileHeaderAccessFactoryClass& registeredClass(uint32_t aSignature) {
    const TqxClassFamily& registry = TqxBaseFileHeaderAccessFactory::FamilyRegistry();
    if (!registry.Exists())
        throw EqxFileHeaderAccessException(qxeNoFileHeaderAccess);
    const TqxClass* cls = registry.Find(qxSignatureText(aSignature));
    if (cls == nullptr)
        throw EqxFileHeaderAccessException(qxeFileHeaderAccessNotSupported);
    // The downcast relies on Register accepting only ClassRefType.
    return static_cast<const TqxFileHeaderAccessFactoryClass&>(*cls);
}

} // namespace

std::unique_ptr<TqxBaseFileHeaderAccessFactory>
TqxBaseFileHeaderAccessFactory::CreateFactory(uint32_t aSignature, uint8_t* aHeader,
                                              TqxBaseFile& aFile) {
    const TqxClassFamily& registry = FamilyRegistry();
    if (!registry.Exists())
        throw EqxFileHeaderAccessException(qxeNoFileHeaderAccess);
    // The header is read only when no signature is given, so a header still being created need not
    // hold one yet.
    const uint32_t signature =
        aSignature != 0 ? aSignature : TqxBlockCommonHeader::Decode(aHeader).bchSignature;
    const TqxClass* cls = registry.Find(qxSignatureText(signature));
    if (cls == nullptr)
        throw EqxFileHeaderAccessException(
            qxeCannotOpenFile,
            "\"%s\" is not a Orbelle formatted file, or its file header is corrupt",
            aFile.FileName());
    // Passes on the caller's aSignature, not the resolved one: 0 tells the constructor that it
    // reads an existing header.
    return static_cast<const ClassRefType*>(cls)->Create(aSignature, aHeader, aFile);
}

void TqxBaseFileHeaderAccessFactory::CheckValid(const TqxDataDictionary& aDictionary,
                                                bool aForBuild) {
    registeredClass(qxDictionaryHeaderSignature(aDictionary))
        .ValidateDictionary(aDictionary, aForBuild);
}

uint32_t TqxBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(uint32_t aSignature) {
    return registeredClass(aSignature).GetAdditionalReservedSpace();
}

std::unique_ptr<TqxBaseFileHeaderAccess>
TqxBaseFileHeaderAccessFactory::CreateFileHeaderAccess(TqxBaseTransaction* aTrans, bool aMarkDirty,
                                                       TqxBlockAccess& aBlockAccess) {
    // Compares addresses: the view must belong to this very file object.
    qxAssert(aBlockAccess.baFile == bfhafFile);
    return HeaderAccessClass()(aTrans, aMarkDirty, aBlockAccess);
}

void TqxBaseFileHeaderAccessFactory::ValidateBlock(const uint8_t* aBlock,
                                                   TqxBlockNumber aBlockNum) {
    const TqxBlockNumber stored = TqxBlockCommonHeader::Decode(aBlock).bchThisBlock;
    if (stored != aBlockNum)
        throw EqxFileHeaderAccessException(
            qxeCorruptFile, "Block %u is identified as block %u in the block header in file \"%s\"",
            aBlockNum, stored, bfhafFile->FileName());
}

void TqxBaseFileHeaderAccessFactory::VerifyID(const uint8_t* aBlock, TqxBlockNumber aBlockNum,
                                              int32_t aID) {
    const TqxBlockNumber stored = TqxBlockCommonHeader::Decode(aBlock).bchThisBlock;
    // With aID 0, block 7 passes when it stores 7 or 0; with aID 5, a stored 0 is refused. A
    // stored 9 fails either way.
    if (stored == aBlockNum || (aID == 0 && stored == 0))
        return;
    // The call is virtual, so a derived class that overrides ValidateBlock also decides how this
    // mismatch is reported.
    ValidateBlock(aBlock, aBlockNum);
}
