/*
 * Carries an SQL condition as text and leaves its evaluation to a statement object. A descriptor
 * holds the text and its stream form; the engine copies the text and has the class in
 * SqlFilterStatementClass make one statement from it. For a record, an active engine passes the
 * buffer to the statement, which keeps it while Evaluate runs so that FieldValue can read from it.
 * That shared buffer means that one statement can test just one record at a time.
 */
#include "engine/sd/keys/qxsdFilterEngineSQL.h"

#include <vector>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/errors/qxllConvertException.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/keys/qxsdFieldsSource.h"

// Null until a statement class is assigned; engines made before that raise.
std::atomic<const TqxBaseSqlFilterStatement::ClassRefType*> SqlFilterStatementClass{nullptr};

std::unique_ptr<TqxBaseSqlFilterDescriptor>
TqxSqlFilterDescriptorClass::CreateFromText(std::u16string_view aText) const {
    // Abstract descriptor classes have no text factory, so asking one of them for an instance is
    // an error.
    if (text_ == nullptr)
        qxRaiseAbstractError(ClassName());
    return std::unique_ptr<TqxBaseSqlFilterDescriptor>(text_(aText));
}

// ---- TqxBaseSqlFilterDescriptor --------------------------------------------------------

TqxBaseSqlFilterDescriptor::TqxBaseSqlFilterDescriptor(TStream& aStream) {
    uint8_t version = 0;
    qxFilterReadBody(aStream, &version, 1);
    if (version != 1 && version != 2)
        throw EqxBaseFilterDescriptorException(qxeIncompatibleStream);
    uint8_t b[4];
    qxFilterReadBody(aStream, b, 4);
    // The bytes are joined as unsigned, low byte first, and then taken as signed: 07 00 00 80
    // gives a negative length, which is refused below.
    const int32_t length = int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                                   (uint32_t(b[3]) << 24));
    // Counted in 64 bits, because a length of 2147483647 in version 2 would need 4294967294 bytes,
    // more than an int32_t holds.
    const int64_t bytes = int64_t(length) * (version == 2 ? 2 : 1);
    // A stated length beyond the stream's end is refused before anything is
    // allocated for it.
    if (length < 0 || bytes > aStream.Size() - aStream.Position() || bytes > INT32_MAX)
        throw EqxBaseFilterDescriptorException(qxeIncompatibleStream);
    std::vector<uint8_t> body(static_cast<size_t>(bytes));
    qxFilterReadBody(aStream, body.data(), int32_t(bytes));
    // Version 1 holds 8-bit text, which is converted as a whole; version 2 units are joined below
    // from two bytes, low byte first, so 42 01 becomes U+0142.
    if (version == 1) {
        bsfdExpression = qxStringToWideString(
            std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        return;
    }
    bsfdExpression.resize(size_t(length));
    for (size_t i = 0; i < size_t(length); ++i)
        bsfdExpression[i] = char16_t(body[2 * i] | (body[2 * i + 1] << 8));
}

uint32_t TqxBaseSqlFilterDescriptor::WriteToStream(TStream& aStream, int32_t) const {
    // Half of INT32_MAX, so that the byte count still fits an int32_t: 1073741823 units take
    // 2147483646 bytes. The check comes before the first write, so a refused text leaves the
    // stream untouched.
    if (bsfdExpression.size() > size_t(INT32_MAX) / 2)
        return EqxBaseException::qxSetMessage(qxeInvalidFilter, u"SQL filter text is too long");
    // Exceptions become a result code here. What was written before the failure is not taken back.
    try {
        WriteClassName(aStream);
        const uint8_t version = 2;
        aStream.WriteBuffer(&version, 1);
        const uint32_t n = uint32_t(bsfdExpression.size());
        const uint8_t b[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        aStream.WriteBuffer(b, 4);
        std::vector<uint8_t> bytes(bsfdExpression.size() * 2);
        for (size_t i = 0; i < bsfdExpression.size(); ++i) {
            bytes[2 * i] = uint8_t(bsfdExpression[i]);
            bytes[2 * i + 1] = uint8_t(bsfdExpression[i] >> 8);
        }
        if (!bytes.empty())
            aStream.WriteBuffer(bytes.data(), int32_t(bytes.size()));
    } catch (...) {
        return qxConvertException(std::current_exception());
    }
    return 0;
}

// ---- TqxBaseSqlFilterStatement -----------------------------------------------------------

const TqxBaseSqlFilterStatement::ClassRefType& TqxBaseSqlFilterStatement::StaticClass() {
    // Has no factory because the class is abstract; a concrete statement class supplies its own
    // metaclass with one.
    static const ClassRefType meta(u"TqxBaseSqlFilterStatement", nullptr, nullptr);
    return meta;
}

// The text is not kept here: a derived class that needs it later must store it.
TqxBaseSqlFilterStatement::TqxBaseSqlFilterStatement(IqxFieldsSource* aFieldsSource,
                                                     std::u16string_view)
    : bsfsFieldsSource(aFieldsSource) {}

bool TqxBaseSqlFilterStatement::MatchesBuffer(const uint8_t* aBuffer) {
    // FieldValue reads from this buffer while Evaluate runs. It is cleared on both paths, after an
    // answer and after an exception, so no pointer to an old record is left behind.
    bsfsBuffer = aBuffer;
    bool result;
    try {
        result = Evaluate();
    } catch (...) {
        result = false;
    }
    bsfsBuffer = nullptr;
    return result;
}

int32_t TqxBaseSqlFilterStatement::FindField(std::u16string_view aName, TqxFieldType& aType,
                                             int32_t& aSize, int32_t& aDecimals,
                                             TqxLocaleDescriptor*& aLocale) {
    // The output parameters are set only when a field is returned; on a negative answer they keep
    // what the caller had in them.
    const int32_t index = bsfsFieldsSource->GetFieldFromName(aName);
    if (index < 0)
        return index;
    IqxFieldDescriptor* field = bsfsFieldsSource->GetFieldDescriptor(index);
    const TqxFieldType type = field->GetFieldType();
    if ((type == qxtBlob || type == qxtBlobMemo || type == qxtBlobGraphic ||
         type == qxtBlobWideMemo) &&
        !bsfsFieldsSource->CanReadBlobs())
        return -1;
    aType = type;
    aSize = field->GetFieldUnits();
    aDecimals = field->GetFieldDecimals();
    aLocale = field->GetUsedLocaleDescriptor();
    return index;
}

TqxVariant TqxBaseSqlFilterStatement::FieldValue(int32_t aField) {
    // Guards calls made outside MatchesBuffer, when there is no record to read.
    if (bsfsBuffer == nullptr)
        return TqxVariant::Null();
    return bsfsFieldsSource->GetFieldByIndexAsVariant(bsfsBuffer, aField);
}

// ---- TqxSqlFilterEngine -----------------------------------------------------------------

namespace {

// Accepts the descriptors derived from TqxBaseSqlFilterDescriptor and raises EInvalidCast for
// others.
const TqxBaseSqlFilterDescriptor& asSqlDescriptor(const TqxBaseFilterDescriptor& aDescriptor) {
    const auto* d = dynamic_cast<const TqxBaseSqlFilterDescriptor*>(&aDescriptor);
    if (d == nullptr)
        throw EInvalidCast(qxSInvalidCast);
    return *d;
}

} // namespace

TqxSqlFilterEngine::TqxSqlFilterEngine(const TqxBaseFilterDescriptor& aDescriptor,
                                       IqxFieldsSource* aFieldsSource)
    : TqxBaseSqlFilterEngine(aDescriptor, aFieldsSource),
      sfeExpression(asSqlDescriptor(aDescriptor).Expression()) {
    // Loaded once, so the null check and the Create call see the same class even if the variable
    // changes in between.
    const auto* statementClass = SqlFilterStatementClass.load(std::memory_order_acquire);
    if (statementClass == nullptr)
        throw EqxSqlFilterEngineException(
            qxeCapabilityNotSupported,
            u"SQL Filters require SqlFilterStatementClass to be assigned");
    // The statement gets the engine's own copy of the text, which is declared before sfeStatement
    // and is therefore destroyed after it.
    sfeStatement = statementClass->Create(aFieldsSource, sfeExpression);
}

TqxSqlFilterEngine::~TqxSqlFilterEngine() = default;

std::unique_ptr<TqxBaseFilterDescriptor> TqxSqlFilterEngine::CreateDescriptor() const {
    return std::make_unique<TqxSqlFilterDescriptor>(sfeExpression);
}

bool TqxSqlFilterEngine::MatchesBuffer(const uint8_t* aBuffer) {
    // Decided before the statement is asked, so Evaluate is not run for a null buffer through this
    // engine.
    if (!bfActive || aBuffer == nullptr)
        return true;
    if (!sfeStatement)
        throw EqxSqlFilterEngineException(
            qxeCapabilityNotSupported,
            u"TqxSqlFilterEngine.MatchesBuffer requires sfeStatement to be assigned");
    return sfeStatement->MatchesBuffer(aBuffer);
}

void TqxSqlFilterEngine::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxBaseSqlFilterEngine::DescribeTo(aWriter);
    aWriter.WriteValue(u"Expression", sfeExpression);
}

void qxRegisterSqlFilterClasses() {
    TqxRegisterableClasses::Register(TqxSqlFilterDescriptor::StaticClass());
    TqxRegisterableClasses::Register(TqxSqlFilterEngine::StaticClass());
}

void qxUnregisterSqlFilterClasses() {
    TqxRegisterableClasses::Unregister(TqxSqlFilterEngine::StaticClass());
    TqxRegisterableClasses::Unregister(TqxSqlFilterDescriptor::StaticClass());
}
