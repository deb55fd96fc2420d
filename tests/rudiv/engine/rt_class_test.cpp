/*
 * Checks the run-time class records and the variadic property interface of the engine's objects.
 * The class macros tie each test class to a record holding its name, size, base and creation
 * entries; the tests create objects through the record, on the heap or in given storage, and ask
 * object and record the same questions. Objects are handled as CRTObject pointers, which need not
 * point at the start of the complete object, and CTestMixed exists to show that. The second half
 * sends argument lists through IObject to a bag that stores or returns them.
 */
#include "rudiv/src/RTClass.h"
#include "rudiv/src/TextResult.h"
#include "rudiv/src/interface/IObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A small hierarchy: an abstract base, a concrete leaf, a class one step further down, and a class whose
// CRTObject part is not its first base (as clients and jobs carry it).
class CTestShape : public CRTObject
{
    DECLARE_RTCLASS(CTestShape)
    virtual int Corners() const = 0;
};

class CTestSquare : public CTestShape
{
    DECLARE_RTCLASS(CTestSquare)
    int Corners() const override { return 4; }
    // Constructions minus destructions, derived cubes included, so a destructor that was skipped
    // leaves the count above zero.
    static int s_nAlive;
    CTestSquare() { ++s_nAlive; }
    ~CTestSquare() override { --s_nAlive; }
    int m_nSide = 7;
};
int CTestSquare::s_nAlive = 0;

class CTestCube : public CTestSquare
{
    DECLARE_RTCLASS(CTestCube)
    int Corners() const override { return 8; }
};

// Being polymorphic and holding data, this base occupies the front of CTestMixed and pushes the
// CRTObject part to a later address.
struct TestLeadingPart
{
    virtual ~TestLeadingPart() = default;
    char m_szPad[32] = "leading part comes first";
};

class CTestMixed : public TestLeadingPart, public CTestShape
{
    DECLARE_RTCLASS(CTestMixed)
    int Corners() const override { return 0; }
};

} // namespace

// The abstract form is needed for CTestShape because Corners is pure and no object of it can be
// constructed. The second argument names the base on the CRTObject side, so CTestMixed gives
// CTestShape and not TestLeadingPart.
IMPLEMENT_RTCLASS_ABSTRACT(CTestShape, CRTObject)
IMPLEMENT_RTCLASS(CTestSquare, CTestShape)
IMPLEMENT_RTCLASS(CTestCube, CTestSquare)
IMPLEMENT_RTCLASS(CTestMixed, CTestShape)

TEST(RTClassTest, RecordsNameSizeAndBaseOfEachClass)
{
    EXPECT_STREQ(RTCLASS(CRTObject)->m_lpszClassName, "CRTObject");
    // A null base marks the root, where a walk up the chain ends.
    EXPECT_EQ(RTCLASS(CRTObject)->m_pfnGetBaseClass(), nullptr);
    EXPECT_STREQ(RTCLASS(CTestCube)->m_lpszClassName, "CTestCube");
    EXPECT_EQ(RTCLASS(CTestCube)->m_nObjectSize, sizeof(CTestCube));
    EXPECT_EQ(RTCLASS(CTestCube)->m_pfnGetBaseClass(), RTCLASS(CTestSquare));
    EXPECT_EQ(RTCLASS(CTestShape)->m_pfnGetBaseClass(), RTCLASS(CRTObject));
}

TEST(RTClassTest, KindFollowsTheWholeBaseChainAndNothingElse)
{
    struct Case
    {
        const CRTClass* pObjectClass;
        const CRTClass* pAsked;
        bool bKind;
    };
    // Each row holds the class created, the class asked about and the answer. The false rows cover
    // a base asked for its derived class, two siblings, and a null class.
    const std::vector<Case> cases = {
        {RTCLASS(CTestCube), RTCLASS(CTestCube), true},    {RTCLASS(CTestCube), RTCLASS(CTestSquare), true},
        {RTCLASS(CTestCube), RTCLASS(CTestShape), true},   {RTCLASS(CTestCube), RTCLASS(CRTObject), true},
        {RTCLASS(CTestSquare), RTCLASS(CTestCube), false}, {RTCLASS(CTestMixed), RTCLASS(CTestShape), true},
        {RTCLASS(CTestMixed), RTCLASS(CTestSquare), false}, {RTCLASS(CTestMixed), RTCLASS(CRTObject), true},
        {RTCLASS(CTestSquare), nullptr, false},
    };
    for (const Case& c : cases) {
        CRTObject* pObject = c.pObjectClass->NewObjectRT();
        ASSERT_NE(pObject, nullptr) << c.pObjectClass->m_lpszClassName;
        EXPECT_EQ(pObject->GetClassRT(), c.pObjectClass);
        EXPECT_EQ(pObject->IsKindOfRT(c.pAsked), c.bKind)
            << c.pObjectClass->m_lpszClassName << " as " << (c.pAsked ? c.pAsked->m_lpszClassName : "null");
        // The record must give the same answer without an object.
        EXPECT_EQ(c.pObjectClass->IsDerivedFromRT(c.pAsked), c.bKind);
        EXPECT_EQ(pObject->DeleteSelfRT(), 1);
    }
}

TEST(RTClassTest, AbstractAndRootRecordsCreateNothing)
{
    // Large enough and aligned for these classes, so a null result comes from the record and not
    // from the storage.
    alignas(std::max_align_t) unsigned char storage[sizeof(CTestCube)] = {};
    for (const CRTClass* pClass : {RTCLASS(CTestShape), RTCLASS(CRTObject)}) {
        EXPECT_EQ(pClass->NewObjectRT(), nullptr) << pClass->m_lpszClassName;
        EXPECT_EQ(pClass->NewObjectExRT(storage), nullptr) << pClass->m_lpszClassName;
    }
    // The root's empty delete entries do nothing.
    RTCLASS(CRTObject)->DelObjectRT(nullptr);
    EXPECT_EQ(RTCLASS(CRTObject)->DelObjectExRT(nullptr), nullptr);
}

TEST(RTClassTest, InPlaceObjectsLiveInTheGivenStorageAndGiveItBack)
{
    for (const CRTClass* pClass : {RTCLASS(CTestSquare), RTCLASS(CTestCube), RTCLASS(CTestMixed)}) {
        alignas(std::max_align_t) unsigned char storage[64] = {};
        // Checked before anything is built, since construction in place would otherwise run past
        // the 64 bytes.
        ASSERT_LE(pClass->m_nObjectSize, sizeof storage);
        EXPECT_EQ(pClass->NewObjectExRT(nullptr), nullptr) << "no storage, no object";
        CRTObject* pObject = pClass->NewObjectExRT(storage);
        ASSERT_NE(pObject, nullptr);
        const auto* pFirst = reinterpret_cast<const unsigned char*>(pObject);
        // A range is tested rather than equality, because the CRTObject part of CTestMixed starts
        // some way into the storage.
        EXPECT_GE(pFirst, storage);
        EXPECT_LT(pFirst, storage + pClass->m_nObjectSize);
        EXPECT_EQ(pObject->GetClassRT(), pClass);
        // The pool takes back the start of the complete object, even when CRTObject is not its first base.
        EXPECT_EQ(pObject->DeleteSelfExRT(), static_cast<void*>(storage)) << pClass->m_lpszClassName;
    }
    EXPECT_EQ(CTestSquare::s_nAlive, 0) << "every destructor ran";
}

TEST(RTClassTest, MixedObjectIsConvertedToItsCrtObjectPart)
{
    CRTObject* pObject = RTCLASS(CTestMixed)->NewObjectRT();
    ASSERT_NE(pObject, nullptr);
    // The downcast moves the pointer back to the start of the complete object. The comparison
    // below goes through void* because comparing the typed pointers would convert one to the other
    // and find them equal.
    auto* pMixed = static_cast<CTestMixed*>(pObject);
    EXPECT_NE(static_cast<void*>(pMixed), static_cast<void*>(pObject));
    EXPECT_STREQ(pMixed->m_szPad, "leading part comes first");
    // The delete entry takes the CRTObject pointer that creation returned, not pMixed.
    RTCLASS(CTestMixed)->DelObjectRT(pObject);
}

namespace {

// A property bag that records what reaches it, as the engine's objects do.
class TestBag : public kiv::IObject
{
public:
    // Counts instead of deleting, so the tests can keep the bag on the stack and look at it
    // afterwards.
    void _release() override { ++m_nReleased; }
    void _set(const char* lpszKey, va_list args) override
    {
        if (strcmp(lpszKey, "Pair") == 0) {
            // The arguments must be taken in the order and with the types the caller passed: for
            // "Pair" an int, then a C string. The text is copied, so the caller's string need not
            // outlive the call.
            m_nNumber = va_arg(args, int);
            m_strText = va_arg(args, const char*);
        }
    }
    // Results go out through pointers in the list. "ObjClsName" takes one to a string pointer;
    // "Text" leaves the remaining list, a buffer and a pointer to its length, to GetTextResult.
    void _get(const char* lpszKey, va_list args) override
    {
        if (strcmp(lpszKey, "ObjClsName") == 0)
            *va_arg(args, const char**) = "TestBag";
        else if (strcmp(lpszKey, "Text") == 0)
            kiv::GetTextResult(args, m_strText.c_str());
    }
    int m_nReleased = 0;
    int m_nNumber = 0;
    std::string m_strText;
};

} // namespace

TEST(IObjectTest, SetAndGetCarryTheirArgumentListsThroughTheSlots)
{
    TestBag bag;
    kiv::IObject& object = bag;
    object.Set("Pair", 42, "hello");
    EXPECT_EQ(bag.m_nNumber, 42);
    EXPECT_EQ(bag.m_strText, "hello");

    const char* lpszName = nullptr;
    object.Get("ObjClsName", &lpszName);
    EXPECT_STREQ(lpszName, "TestBag");

    object.Release();
    EXPECT_EQ(bag.m_nReleased, 1);
}

TEST(IObjectTest, TextResultsAreCutToTheGivenLengthWithoutATerminator)
{
    TestBag bag;
    bag.m_strText = "abcdef";
    struct Case
    {
        unsigned nRoom;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{{0, ""}, {3, "abc"}, {6, "abcdef"}, {10, "abcdef"}}) {
        char buffer[12];
        // The fill shows which bytes were written. At most 6 of the 12 are, so buffer[nLength]
        // below stays within the array.
        memset(buffer, 'x', sizeof buffer);
        // Room on the way in, length on the way out: 3 gives "abc" and stays 3, while 10 gives
        // "abcdef" and becomes 6.
        unsigned nLength = c.nRoom;
        static_cast<kiv::IObject&>(bag).Get("Text", buffer, &nLength);
        EXPECT_EQ(nLength, c.expected.size());
        EXPECT_EQ(std::string(buffer, nLength), c.expected);
        EXPECT_EQ(buffer[nLength], 'x') << "no terminator is added";
    }
}
