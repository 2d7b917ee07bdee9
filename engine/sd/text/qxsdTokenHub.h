// Token hubs: the ordered, named members of an extractor, filter or token
// index hub. A member's Number is its position.
//
// The three hubs share one implementation, TqxTokenHub: adding a member
// (read-only check, name rule, unique name, a class of the member family,
// nesting no deeper than a stream may bring back), removing and clearing,
// validation, equality and the stream body. A hub class gives its list of
// members, its add operation and the name of its member kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sd/text/qxsdFulltextItems.h"
#include "engine/sd/text/qxsdFulltextSupport.h"

class TqxTokenHubList {
public:
    struct Entry {
        std::u16string name;
        std::unique_ptr<TqxNumberedFulltextIndexDictionaryItem> member;
    };

    TqxTokenHubList() = default;
    TqxTokenHubList(const TqxTokenHubList&) = delete;
    TqxTokenHubList& operator=(const TqxTokenHubList&) = delete;
    ~TqxTokenHubList();

    int32_t Count() const { return int32_t(entries_.size()); }
    // A position outside the list raises EListError.
    TqxNumberedFulltextIndexDictionaryItem* Member(int32_t aPosition) const;
    const std::u16string& Name(int32_t aPosition) const;
    // -1 when absent (names ignoring case).
    int32_t IndexOfName(std::u16string_view aName) const;
    int32_t IndexOf(const TqxNumberedFulltextIndexDictionaryItem* aMember) const;
    // Appends and numbers the member.
    void Append(std::u16string_view aName,
                std::unique_ptr<TqxNumberedFulltextIndexDictionaryItem> aMember);
    // Frees the member and renumbers those after it; outside the list
    // nothing.
    void Remove(int32_t aPosition);
    // From the last member to the first.
    void Clear();

private:
    std::vector<Entry> entries_;
};

// Implemented by the hubs: their name for a member.
class IqxTokenHub {
public:
    virtual const TqxTokenHubList& HubList() const = 0;

protected:
    ~IqxTokenHub() = default;
};

// Whether an item holds, or is, a hub nested deeper than a stream may nest one
// (extractors and token indices bring filter hubs of their own).
bool qxHoldsTokenHubTooDeep(const TqxDictionaryItem& aItem);
// Refuses (qxeIncompatibleStream) a hub nested deeper than a stream may nest
// it.
void qxCheckTokenHubDepth(const TqxDictionaryItem& aHub);
// The members' names (the name rule) and their own checks.
void qxCheckTokenHubMembers(TqxTokenHubList& aList, bool aForBuild);
// The same number of members, pairwise equal by position (names take no part).
bool qxSameTokenHubMembers(const TqxTokenHubList& aA, const TqxTokenHubList& aB);
// The hub's part of the stream: Integer 1, List of (String name, String
// class, member body).
void qxWriteTokenHubMembers(TqxWriter& aWriter, int32_t aClientVersion,
                            const TqxTokenHubList& aList);

// The shared implementation of a hub class Hub whose base is Base and whose
// members belong to the family of Member.
template <class Hub, class Base, class Member>
class TqxTokenHub : public Base, public IqxTokenHub {
public:
    TqxTokenHub(TqxPersistent* aParent, std::u16string_view aMemberKind)
        : Base(aParent), memberKind_(aMemberKind) {}

    // Read-only check; frees every member, from the last to the first.
    void Clear() {
        this->CheckReadOnly();
        Members().Clear();
    }

    void CheckValid(bool aForBuild) override {
        Base::CheckValid(aForBuild);
        qxCheckTokenHubMembers(Members(), aForBuild);
    }
    // The base's equality, and a hub of the same class with equal members.
    bool IsEqual(const TqxDictionaryItem& aOther) const override {
        const auto* other = dynamic_cast<const Hub*>(&aOther);
        return Base::IsEqual(aOther) && other != nullptr &&
               qxSameTokenHubMembers(this->HubList(), other->HubList());
    }
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override {
        Base::SaveToWriter(aWriter, aClientVersion);
        qxWriteTokenHubMembers(aWriter, aClientVersion, this->HubList());
    }
    // A hub nested deeper than qxMaxTokenHubDepth raises qxeIncompatibleStream
    // (qxeInvalidParameter when added).
    void LoadFromReader(TqxReader& aReader) override {
        Base::LoadFromReader(aReader);
        qx_fulltext::readVersion1(aReader);
        qxCheckTokenHubDepth(*this);
        Members().Clear();
        aReader.ReadListBegin();
        while (!aReader.EndOfList()) {
            const std::u16string name = aReader.ReadString();
            const auto& cls = qx_fulltext::readClass<Member>(aReader, memberKind_);
            Member* member = nullptr;
            try {
                member = AddHubMember(name, &cls);
            } catch (const EqxTokenHubDescriptorException& e) {
                // Nested deeper than may be built: a damaged stream.
                if (e.GetErrorCode() == qxeInvalidParameter)
                    qxRaiseIncompatibleStream();
                throw;
            }
            member->LoadFromReader(aReader);
        }
        aReader.ReadListEnd();
    }

protected:
    // The hub's own list of members.
    virtual TqxTokenHubList& Members() = 0;
    // The hub's add operation, with which its stream makes each member.
    virtual Member* AddHubMember(std::u16string_view aName, const TqxClass* aClass) = 0;

    Member* MemberAt(int32_t aPosition) const {
        return static_cast<Member*>(this->HubList().Member(aPosition));
    }
    // Read-only check, name rule (qxeInvalidName; an empty name is "Default"
    // when aEmptyIsDefault), a name in use raises qxeNameNotUnique; aClass
    // nullptr: aDefault.
    Member* AddMember(std::u16string_view aName, const TqxClass* aClass,
                      const typename Member::ClassRefType& aDefault, bool aEmptyIsDefault) {
        this->CheckReadOnly();
        const std::u16string_view name =
            aName.empty() && aEmptyIsDefault ? qx_fulltext::kDefaultName : aName;
        qx_fulltext::checkItemName(name);
        if (Members().IndexOfName(name) >= 0)
            throw EqxTokenHubDescriptorException(qxeNameNotUnique);
        std::unique_ptr<Member> member =
            qx_fulltext::resolveClass<Member>(aClass, aDefault, memberKind_).Create(this);
        // Only what its stream can bring back may be built.
        if (qxHoldsTokenHubTooDeep(*member))
            throw EqxTokenHubDescriptorException(qxeInvalidParameter,
                                                 "Token hubs cannot be nested more than %d deep",
                                                 qxMaxTokenHubDepth);
        Member* result = member.get();
        Members().Append(name, std::move(member));
        return result;
    }
    // Read-only check; outside the list nothing.
    void RemoveMember(int32_t aPosition) {
        this->CheckReadOnly();
        Members().Remove(aPosition);
    }
    void RemoveMember(const Member* aMember) {
        RemoveMember(aMember != nullptr ? this->HubList().IndexOf(aMember) : -1);
    }
    void RemoveMember(std::u16string_view aName) {
        RemoveMember(this->HubList().IndexOfName(aName));
    }

private:
    std::u16string_view memberKind_;
};
