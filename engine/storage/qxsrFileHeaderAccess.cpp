/*
 * Picks the header access class for a table file and checks that blocks carry their own number.
 * Classes are registered under the text form of their signature; CreateFactory turns a signature
 * into the same text, looks it up and lets the class found build the factory. At least one class
 * must therefore be registered before a file's header can be handled.
 */
#include "engine/storage/qxsrFileHeaderAccess.h"

#include "engine/ll/qxllErrorCodes.h"
#include "engine/storage/qxsrBaseFile.h"
#include "engine/storage/qxsrBlockCommonHeader.h"

std::u16string qxSignatureText(uint32_t aSignature) {
    std::u16string text;
    // The lowest byte becomes the first character, so 0x44434241 gives "ABCD".
    for (int i = 0; i < 4; ++i)
        text += static_cast<char16_t>((aSignature >> (8 * i)) & 0xFF);
    return text;
}

TqxBaseFileHeaderAccessFactory::TqxBaseFileHeaderAccessFactory(uint32_t, const uint8_t*,
                                                               TqxBaseFile& aFile)
    : bfhafFile(&aFile) {}

void TqxBaseFileHeaderAccessFactory::Register(const ClassRefType& aClass, uint32_t aSignature) {
    FamilyRegistry().Register(aClass, qxSignatureText(aSignature));
}

void TqxBaseFileHeaderAccessFactory::UnRegister(const ClassRefType& aClass) {
    FamilyRegistry().Unregister(aClass);
}

std::unique_ptr<TqxBaseFileHeaderAccessFactory>
TqxBaseFileHeaderAccessFactory::CreateFactory(uint32_t aSignature, const uint8_t* aHeader,
                                              TqxBaseFile& aFile) {
    const TqxClassFamily& registry = FamilyRegistry();
    if (!registry.Exists())
        throw EqxFileHeaderAccessException(qxeNoFileHeaderAccess);
    // A signature given by the caller wins, and aHeader is then not decoded here; with 0 the one
    // stored in the header decides.
    const uint32_t signature =
        aSignature != 0 ? aSignature : TqxBlockCommonHeader::Decode(aHeader).bchSignature;
    const TqxClass* cls = registry.Find(qxSignatureText(signature));
    if (cls == nullptr)
        throw EqxFileHeaderAccessException(
            qxeCannotOpenFile,
            "\"%s\" is not a Orbelle formatted file, or its file header is corrupt",
            aFile.FileName());
    // The downcast relies on Register accepting nothing but ClassRefType.
    return static_cast<const ClassRefType*>(cls)->Create(signature, aHeader, aFile);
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
                                              uint32_t aID) {
    const TqxBlockNumber stored = TqxBlockCommonHeader::Decode(aBlock).bchThisBlock;
    // With aID 0, block 7 passes when it stores 7 or 0; with any other aID, a stored 0 goes on to
    // ValidateBlock and is refused.
    if (stored == aBlockNum || (aID == 0 && stored == 0))
        return;
    ValidateBlock(aBlock, aBlockNum);
}
