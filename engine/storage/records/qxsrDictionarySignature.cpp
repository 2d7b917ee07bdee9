// The header signature a dictionary names, as the value stored in block 0.
// Apart from the storage units: the dictionary's types clash with theirs.
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"

uint32_t qxDictionaryHeaderSignature(const TqxDataDictionary& aDictionary) {
    const TqxBlockSignature& s = aDictionary.HeaderSignature();
    return qxGetLE32(reinterpret_cast<const uint8_t*>(s.data()));
}
