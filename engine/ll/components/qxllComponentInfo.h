// Information objects: what a client may learn about a component (names,
// statistics, logging, state) through reference-counted interfaces that
// outlive the component (they answer empty once it has gone).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/components/qxllStateComponent.h"

class TqxComponent;

// What a client may learn about a component. Reference-counted; the
// component clears the link when it goes away (Disconnect).
class IqxComponentInfo31000 {
public:
    virtual std::u16string GetClassName() const = 0;
    virtual std::u16string GetName() const = 0;
    virtual std::u16string GetDisplayName() const = 0;
    virtual std::u16string GetDisplayCategory() const = 0;
    virtual std::vector<std::u16string> GetStatsCaptions() const = 0;
    virtual std::vector<std::u16string> GetStatsValues() const = 0;

protected:
    ~IqxComponentInfo31000() = default;
};

class IqxLoggableComponentInfo31000 {
public:
    virtual bool GetLogEnabled() const = 0;
    // The event log's own information, or nullptr.
    virtual IqxComponentInfo31000* GetEventLogInfo() const = 0;

protected:
    ~IqxLoggableComponentInfo31000() = default;
};

class IqxStateComponentInfo31000 {
public:
    virtual TqxState GetState() const = 0;

protected:
    ~IqxStateComponentInfo31000() = default;
};

class IqxComponentInfoDisconnect {
public:
    virtual void Disconnect() = 0;

protected:
    ~IqxComponentInfoDisconnect() = default;
};

class TqxComponentInfo : public TqxInterfacedObject,
                         public IqxComponentInfo31000,
                         public IqxComponentInfoDisconnect {
public:
    explicit TqxComponentInfo(TqxComponent* aComponent) : ciComponent(aComponent) {}

    std::u16string GetClassName() const override;
    std::u16string GetName() const override;
    std::u16string GetDisplayName() const override;
    std::u16string GetDisplayCategory() const override;
    std::vector<std::u16string> GetStatsCaptions() const override;
    std::vector<std::u16string> GetStatsValues() const override;
    void Disconnect() override;

protected:
    // nullptr once the component has gone away.
    TqxComponent* Component() const { return ciComponent.load(std::memory_order_acquire); }

private:
    std::atomic<TqxComponent*> ciComponent;
};

class TqxLoggableComponentInfo : public TqxComponentInfo, public IqxLoggableComponentInfo31000 {
public:
    using TqxComponentInfo::TqxComponentInfo;
    bool GetLogEnabled() const override;
    IqxComponentInfo31000* GetEventLogInfo() const override;
};

class TqxStateComponentInfo : public TqxLoggableComponentInfo, public IqxStateComponentInfo31000 {
public:
    using TqxLoggableComponentInfo::TqxLoggableComponentInfo;
    TqxState GetState() const override;
};

// The class id under which qxcCreateInstance hands out the information
// object.
inline constexpr uint32_t qxComponentInfoClassID = 0x51784349;
// Interface ids of qxcCreateInstance.
enum TqxComponentInfoInterface : uint8_t {
    qxiiComponentInfo31000,
    qxiiLoggableComponentInfo31000,
    qxiiStateComponentInfo31000,
    qxiiComponentInfoDisconnect,
};
inline constexpr int32_t qxS_OK = 0;
inline constexpr int32_t qxE_NOINTERFACE = static_cast<int32_t>(0x80004002);
inline constexpr int32_t qxE_NOTIMPL = static_cast<int32_t>(0x80004001);
// The object that would answer is not connected (RPC_E_DISCONNECTED).
inline constexpr int32_t qxRPC_E_DISCONNECTED = static_cast<int32_t>(0x80010108);
// The generic unexpected failure of an interface operation that answers a
// result code instead of raising.
inline constexpr int32_t qxE_UNEXPECTED = static_cast<int32_t>(0x8000FFFF);
