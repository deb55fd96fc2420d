/*
 * Checks the array and list containers by running the same typed tests over several element
 * families, with small integers standing for the elements. Element turns a number into a family's
 * element and back, so a container can be filled from a list of numbers and read out as a vector
 * to compare. The probes derive from the containers to read the allocated capacity and count the
 * memory blocks. Table tests refill one container before each case, and the profile tests store a
 * container, switch the profile to loading and read the same section back.
 */
#include "rorezavo/collection/coll_array.h"
#include "rorezavo/collection/coll_list.h"

#include "ClassNames.h"
#include "RealProfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Elements by number for each family: numbers as themselves, pointers by address, texts by decimal text.
template <typename T>
struct Element {
    static T Make(int i) { return static_cast<T>(i); }
    static int Number(const T& e) { return static_cast<int>(e); }
};
template <>
struct Element<void*> {
    // Going through uintptr_t matches the width of a pointer, and number 0 becomes the null
    // pointer, which is what a default pointer element must compare equal to.
    static void* Make(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(i)); }
    static int Number(void* e) { return static_cast<int>(reinterpret_cast<uintptr_t>(e)); }
};
template <>
struct Element<TClibStr> {
    // Number 0 becomes the empty text, the same as a default string, so cases that expect 0 in a
    // filled gap hold for texts too. The table ends at "9", so i must lie between 0 and 9.
    static const char* Make(int i)
    {
        static const char* const texts[] = {"", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
        return texts[i];
    }
    static int Number(const TClibStr& e) { return e.IsEmpty() ? 0 : atoi(e.c_str()); }
};

template <class ARRAY>
class ArrayProbe : public ARRAY {
public:
    using ARRAY::ARRAY;
    // The base class depends on a template parameter, so the member is found only through this->.
    int Capacity() const { return this->m_nMaxSize; }
};

// Indexing yields a reference, which is stripped here, as otherwise the Element specialisations
// for pointers and texts would not be chosen.
template <class A>
using ElementOf = std::remove_cvref_t<decltype(std::declval<A&>()[0])>;

template <class A>
std::vector<int> Numbers(const A& array)
{
    std::vector<int> numbers;
    for (int i = 0; i < array.GetSize(); ++i)
        numbers.push_back(Element<ElementOf<A>>::Number(array[i]));
    return numbers;
}

template <class A>
void Fill(A& array, std::initializer_list<int> numbers)
{
    // Emptying first makes GetSize() start at 0, so each SetAtGrow writes just past the end and
    // appends.
    array.RemoveAll();
    for (int n : numbers)
        array.SetAtGrow(array.GetSize(), Element<ElementOf<A>>::Make(n));
}

} // namespace

template <class ARRAY>
class ArrayFamily : public ::testing::Test {
protected:
    using E = Element<ElementOf<ARRAY>>;
};
using ArrayTypes = ::testing::Types<TArrayByte, TArrayWord, TArrayUint, TArrayDword, TArrayPtr, TArrayStr>;
TYPED_TEST_SUITE(ArrayFamily, ArrayTypes, ClassNames);

TYPED_TEST(ArrayFamily, GrowthSteps)
{
    using E = typename TestFixture::E;
    ArrayProbe<TypeParam> array(0);
    const struct {
        int index;
        int capacity;
    } steps[] = {{0, 1}, {1, 5}, {5, 9}, {9, 13}};
    // Each index equals the capacity reached so far, so each write forces one growth: the first
    // allocates a single element, and the later ones add four, giving 5, 9 and 13.
    for (const auto& step : steps) {
        array.SetAtGrow(step.index, E::Make(1));
        EXPECT_EQ(array.Capacity(), step.capacity) << step.index;
    }
    // The automatic step: an eighth of the size from 32 elements on, at most 1024.
    const struct {
        int size;
        int capacity;
    } autoSteps[] = {{32, 36}, {100, 112}, {16000, 17024}};
    // Writing at index size needs one element more than was allocated. For 32 the step is 32 / 8 =
    // 4, for 100 it is 12, and for 16000 an eighth would be 2000, so the limit of 1024 applies and
    // gives 17024.
    for (const auto& step : autoSteps) {
        ArrayProbe<TypeParam> big(0);
        big.SetSize(step.size);
        big.SetAtGrow(step.size, E::Make(1));
        EXPECT_EQ(big.Capacity(), step.capacity) << step.size;
    }

    ArrayProbe<TypeParam> stepped(0);
    // With a step of 3 the first allocation is still exact. Growing to 11 adds one step, 10 + 3 =
    // 13, while 20 lies beyond 13 + 3 = 16, so the requested size is taken instead.
    stepped.SetSize(10, 3);
    EXPECT_EQ(stepped.Capacity(), 10);
    stepped.SetSize(11);
    EXPECT_EQ(stepped.Capacity(), 13);
    stepped.SetSize(20);
    EXPECT_EQ(stepped.Capacity(), 20);

    stepped.SetSize(0);
    EXPECT_EQ(stepped.Capacity(), 0);
    EXPECT_EQ(stepped.GetData(), nullptr);

    ArrayProbe<TypeParam> sparse(0);
    // A write past the end fills the gap before it with default elements, here indices 0 to 4.
    sparse.SetAtGrow(5, E::Make(7));
    EXPECT_EQ(Numbers(sparse), (std::vector<int>{0, 0, 0, 0, 0, 7}));
    sparse.FreeExtra();
    EXPECT_EQ(sparse.Capacity(), 6);
}

TYPED_TEST(ArrayFamily, EditsAndSearch)
{
    using E = typename TestFixture::E;
    TypeParam array;
    // An insertion beyond the end first extends the array with default elements: index 5 in an
    // array of three leaves zeros at 3 and 4. That happens even when the count is 0, whereas a
    // count of 0 inside the array changes nothing.
    const struct {
        const char* name;
        std::initializer_list<int> before;
        std::function<void(TypeParam&)> edit;
        std::vector<int> after;
    } cases[] = {
        {"InsertAt inside", {1, 2, 3}, [](TypeParam& a) { a.InsertAt(1, E::Make(7), 2); }, {1, 7, 7, 2, 3}},
        {"InsertAt beyond", {1, 2, 3}, [](TypeParam& a) { a.InsertAt(5, E::Make(7), 1); }, {1, 2, 3, 0, 0, 7}},
        {"InsertAt none beyond", {1, 2, 3}, [](TypeParam& a) { a.InsertAt(5, E::Make(7), 0); }, {1, 2, 3, 0, 0}},
        {"InsertAt none inside", {1, 2, 3}, [](TypeParam& a) { a.InsertAt(1, E::Make(7), 0); }, {1, 2, 3}},
        {"InsertAt array", {1, 2},
         [](TypeParam& a) {
             TypeParam other;
             Fill(other, {8, 9});
             a.InsertAt(0, &other);
         },
         {8, 9, 1, 2}},
        {"RemoveAt middle", {1, 2, 3}, [](TypeParam& a) { a.RemoveAt(1, 1); }, {1, 3}},
        {"RemoveAt last", {1, 2, 3}, [](TypeParam& a) { a.RemoveAt(2, 1); }, {1, 2}},
        {"RemoveAt two", {1, 2, 3, 4}, [](TypeParam& a) { a.RemoveAt(0, 2); }, {3, 4}},
        {"Append", {1},
         [](TypeParam& a) {
             TypeParam other;
             Fill(other, {2, 3});
             // Append returns the size before the call, which is the index of the first element
             // added: 1 here, then 3 for the empty array, which adds none.
             EXPECT_EQ(a.Append(other), 1);
             TypeParam empty;
             EXPECT_EQ(a.Append(empty), 3);
         },
         {1, 2, 3}},
        {"Copy", {1, 2, 3},
         [](TypeParam& a) {
             TypeParam other;
             Fill(other, {5});
             a.Copy(other);
         },
         {5}},
        {"SetSize shrink then grow", {1, 2, 3, 4}, [](TypeParam& a) { a.SetSize(2); a.SetSize(4); }, {1, 2, 0, 0}},
    };
    for (const auto& c : cases) {
        Fill(array, c.before);
        c.edit(array);
        EXPECT_EQ(Numbers(array), c.after) << c.name;
    }

    // The second argument of Find is the index after which the search starts, so -1 covers the
    // whole array, 0 skips the first 4 and finds the one at index 2, and 2 leaves nothing to find.
    Fill(array, {4, 5, 4});
    EXPECT_EQ(array.Find(E::Make(4), -1), 0);
    EXPECT_EQ(array.Find(E::Make(4), 0), 2);
    EXPECT_EQ(array.Find(E::Make(4), 2), -1);
    EXPECT_EQ(array.Find(E::Make(9)), -1);
}

TYPED_TEST(ArrayFamily, ProfileStoreAndLoad)
{
    TypeParam array;
    Fill(array, {3, 1, 2});
    TestProfile profile(true);
    CXMLProfileSection section = profile.Section();
    EXPECT_TRUE(array.DoDataEPX(&section));
    profile.SetStoring(false);
    TypeParam loaded;
    // Four elements, one more than was stored, show that loading replaces the content and its size
    // instead of overwriting the first three.
    Fill(loaded, {9, 9, 9, 9});
    loaded.DoDataEPX(&section);
    EXPECT_EQ(Numbers(loaded), (std::vector<int>{3, 1, 2}));

    profile.Root().Add("ITEM"); // no VALUE: the default element
    loaded.DoDataEPX(&section);
    EXPECT_EQ(Numbers(loaded), (std::vector<int>{3, 1, 2, 0}));

    TestProfile empty(false);
    CXMLProfileSection emptySection = empty.Section();
    ArrayProbe<TypeParam> none;
    // Loading from a profile without items must drop the old element and its buffer too, hence the
    // check of the capacity.
    Fill(none, {1});
    none.DoDataEPX(&emptySection);
    EXPECT_EQ(none.GetSize(), 0);
    EXPECT_EQ(none.Capacity(), 0);
}

TEST(Arrays, ByteClearingAndStringSharing)
{
    TArrayByte bytes;
    bytes.SetSize(10);
    // The nonzero pattern would show through if growing back from 3 to 10 merely raised the size.
    // Bytes 3 to 9 have to be cleared again.
    memset(bytes.GetData(), 0xEE, 10);
    bytes.SetSize(3);
    bytes.SetSize(10);
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    const BYTE raw[] = {1, 2};
    EXPECT_EQ(bytes.Append(raw, 2), 10);
    EXPECT_EQ(bytes[11], 2);

    TArrayStr strings;
    strings.SetAtGrow(0, "text");
    TArrayStr copy;
    // Copy shares the text buffers, so both elements point to one buffer counted twice. The SetAt
    // below then gives copy[0] a buffer of its own and leaves the source reading "text".
    copy.Copy(strings);
    EXPECT_EQ(copy[0].c_str(), strings[0].c_str());
    EXPECT_EQ(strings[0].GetData()->nRefs, 2);
    copy[0].SetAt(0, 'n');
    EXPECT_EQ(strings[0], "text");
    EXPECT_EQ(copy[0], "next");
    // Growing moves the strings and keeps their counts.
    for (int i = 1; i < 40; ++i)
        strings.SetAtGrow(i, "x");
    // The count is 1 because copy[0] left the shared buffer at its SetAt. Each reallocation on the
    // way to 40 elements must neither add nor drop a reference.
    EXPECT_EQ(strings[0].GetData()->nRefs, 1);
    EXPECT_EQ(strings.Find("TEXT"), -1);
    EXPECT_EQ(strings.Find("text"), 0);

    // Inserting another array copies each string whole.
    TArrayStr binary;
    binary.SetAtGrow(0, "");
    // The text has a zero byte in the middle. Copying it up to the first zero would give a length
    // of 1 instead of 3.
    binary[0].Set("a\0b", 3);
    strings.InsertAt(1, &binary);
    EXPECT_EQ(strings[1].GetLength(), 3);
}

template <class LIST>
class ListProbe : public LIST {
public:
    using LIST::LIST;
    int Blocks() const
    {
        int n = 0;
        for (TBucket* p = this->m_pBlocks; p; p = p->pNext)
            ++n;
        return n;
    }
};

// The call with a null position stands in an unevaluated operand, so it only supplies the type and
// never runs.
template <class L>
using ListElementOf = std::remove_cvref_t<decltype(std::declval<L&>().GetAt(nullptr))>;

template <class L>
std::vector<int> ListNumbers(L& list)
{
    std::vector<int> numbers;
    // GetNext returns the element at pos and moves pos on, so pos becomes null after the tail and
    // ends the loop.
    for (POSITION pos = list.GetHeadPosition(); pos;)
        numbers.push_back(Element<ListElementOf<L>>::Number(list.GetNext(pos)));
    return numbers;
}

template <class LIST>
class ListFamily : public ::testing::Test {
protected:
    using E = Element<ListElementOf<LIST>>;
    static void Fill(LIST& list, std::initializer_list<int> numbers)
    {
        list.RemoveAll();
        for (int n : numbers)
            list.AddTail(E::Make(n));
    }
};
using ListTypes = ::testing::Types<TListWord, TListUint, TListDword, TListPtr, TListStr>;
TYPED_TEST_SUITE(ListFamily, ListTypes, ClassNames);

TYPED_TEST(ListFamily, EditsAndSearch)
{
    using E = typename TestFixture::E;
    TypeParam list;
    // A null position means the end of the list on that side: InsertBefore puts the element at the
    // head, InsertAfter at the tail. The "InsertAfter tail" case adds another element afterwards,
    // which would be misplaced if the insertion had not moved the tail.
    const struct {
        const char* name;
        std::initializer_list<int> before;
        std::function<void(TypeParam&)> edit;
        std::vector<int> after;
    } cases[] = {
        {"AddHead", {1}, [](TypeParam& l) { l.AddHead(E::Make(2)); }, {2, 1}},
        {"InsertBefore null", {1}, [](TypeParam& l) { l.InsertBefore(nullptr, E::Make(2)); }, {2, 1}},
        {"InsertAfter null", {1}, [](TypeParam& l) { l.InsertAfter(nullptr, E::Make(2)); }, {1, 2}},
        {"InsertBefore", {1, 3}, [](TypeParam& l) { l.InsertBefore(l.FindIndex(1), E::Make(2)); }, {1, 2, 3}},
        {"InsertAfter", {1, 3}, [](TypeParam& l) { l.InsertAfter(l.FindIndex(0), E::Make(2)); }, {1, 2, 3}},
        {"InsertAfter tail", {1}, [](TypeParam& l) { l.InsertAfter(l.FindIndex(0), E::Make(2)); l.AddTail(E::Make(3)); },
         {1, 2, 3}},
        {"RemoveValue first of two", {1, 2, 1}, [](TypeParam& l) { EXPECT_TRUE(l.RemoveValue(E::Make(1))); }, {2, 1}},
        {"RemoveValue absent", {1, 2}, [](TypeParam& l) { EXPECT_FALSE(l.RemoveValue(E::Make(9))); }, {1, 2}},
        {"RemoveByPtr", {1, 2, 3}, [](TypeParam& l) { l.RemoveByPtr(&l.GetAt(l.FindIndex(1))); l.RemoveByPtr(nullptr); },
         {1, 3}},
        {"RemoveAt head", {1, 2}, [](TypeParam& l) { l.RemoveAt(l.GetHeadPosition()); }, {2}},
        {"RemoveHead and tail", {1, 2, 3},
         [](TypeParam& l) {
             EXPECT_EQ(E::Number(l.RemoveHead()), 1);
             EXPECT_EQ(E::Number(l.RemoveTail()), 3);
         },
         {2}},
        {"AppendHead", {4},
         [](TypeParam& l) {
             TypeParam other;
             for (int n : {1, 2, 3})
                 other.AddTail(E::Make(n));
             // The other list goes in front as a block and keeps its order, so 1, 2, 3 is not
             // reversed as it would be by repeated AddHead calls.
             l.AppendHead(&other);
         },
         {1, 2, 3, 4}},
        {"AppendTail", {4},
         [](TypeParam& l) {
             TypeParam other;
             for (int n : {1, 2, 3})
                 other.AddTail(E::Make(n));
             l.AppendTail(&other);
         },
         {4, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        TestFixture::Fill(list, c.before);
        c.edit(list);
        EXPECT_EQ(ListNumbers(list), c.after) << c.name;
        // The count is compared as well as the walk, so an edit that links the nodes properly but
        // miscounts them still fails.
        EXPECT_EQ(list.GetCount(), static_cast<int>(c.after.size())) << c.name;
    }

    TestFixture::Fill(list, {5, 6, 5});
    EXPECT_EQ(list.FindIndex(-1), nullptr);
    EXPECT_EQ(list.FindIndex(3), nullptr);
    EXPECT_EQ(list.FindIndex(0), list.GetHeadPosition());
    const POSITION first = list.Find(E::Make(5));
    EXPECT_EQ(first, list.GetHeadPosition());
    // The search starts after the given position, so passing the last hit walks through the
    // duplicates: index 0, then index 2, then null.
    const POSITION second = list.Find(E::Make(5), first);
    EXPECT_EQ(second, list.FindIndex(2));
    EXPECT_EQ(list.Find(E::Make(5), second), nullptr);
}

TYPED_TEST(ListFamily, BlocksAndProfile)
{
    using E = typename TestFixture::E;
    // Ten elements fit one block, so the eleventh AddTail opens the second.
    ListProbe<TypeParam> list(10);
    for (int i = 0; i < 10; ++i)
        list.AddTail(E::Make(i % 10));
    EXPECT_EQ(list.Blocks(), 1);
    list.AddTail(E::Make(1));
    EXPECT_EQ(list.Blocks(), 2);
    // Nodes come out of a block in address order, and the last one freed is reused first.
    const POSITION head = list.GetHeadPosition();
    EXPECT_LT(reinterpret_cast<char*>(head), reinterpret_cast<char*>(list.FindIndex(1)));
    list.RemoveAt(list.FindIndex(4));
    // Once the node holding 4 is gone, index 4 is the node that held 5. It is freed last, so
    // AddHead must get exactly this address back.
    const POSITION freed = list.FindIndex(4);
    list.RemoveAt(freed);
    EXPECT_EQ(list.AddHead(E::Make(2)), freed);

    TestProfile profile(true);
    CXMLProfileSection section = profile.Section();
    list.DoDataEPX(&section);
    profile.SetStoring(false);
    ListProbe<TypeParam> loaded(10);
    loaded.AddTail(E::Make(9));
    loaded.DoDataEPX(&section);
    EXPECT_EQ(ListNumbers(loaded), ListNumbers(list));

    // Both blocks are released when the last element goes, and the next AddTail starts again with
    // one.
    while (list.GetCount())
        list.RemoveHead();
    EXPECT_EQ(list.Blocks(), 0);
    list.AddTail(E::Make(1));
    EXPECT_EQ(list.Blocks(), 1);

    TestProfile empty(false);
    CXMLProfileSection emptySection = empty.Section();
    loaded.DoDataEPX(&emptySection);
    EXPECT_EQ(loaded.GetCount(), 0);
    EXPECT_EQ(loaded.Blocks(), 0);
}

TEST(Lists, TextElements)
{
    TListStr list;
    list.AddTail("abc");
    EXPECT_EQ(list.Find("ABC"), nullptr);
    const TClibStr shared("shared");
    // AddTailConst shares the buffer of the string passed in, as the equal text pointers show.
    // Removing that node later must give the reference back, which leaves shared as the sole
    // holder with a count of 1.
    list.AddTailConst(shared);
    EXPECT_EQ(list.GetAt(list.FindIndex(1)).c_str(), shared.c_str());
    const TClibStr head = list.RemoveHead(); // its node is released, the text lives on
    EXPECT_EQ(head, "abc");
    EXPECT_EQ(list.GetCount(), 1);
    list.RemoveByPtr(&list.GetAt(list.GetHeadPosition()));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(shared.GetData()->nRefs, 1);

    TOrdinalListPtr ordinal(10);
    (void)ordinal;
}
