/*
 * Runs the same checks over eleven map types and three hash set types, followed by separate tests
 * for shifts, the two-way map and storage reuse. The shared tests speak only of small numbers:
 * Keys and Values turn them into keys and values of the tested type and back, and MapTraits tells
 * the fixture which pair a map uses. Numbers 1 and 18 are picked to collide, which makes the order
 * within a bucket visible. Probe shows whether the table and blocks exist, so the tests can follow
 * their allocation and release as well as the contents.
 */
#include "rorezavo/collection/coll_hashlist.h"
#include "rorezavo/collection/coll_map.h"
#include "rorezavo/collection/coll_multimap.h"

#include "ClassNames.h"
#include "RealProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

// Keys and values per family, chosen so that Key(1) and Key(18) share a bucket of 17 and Key(2) lies after them.
template <typename T>
struct Keys;
// The number is the key itself: with 17 buckets and no shift, 1 and 18 both land in bucket 1 and 2
// in bucket 2.
template <typename T>
struct IntKeys {
    static T Key(int i) { return static_cast<T>(i); }
    // Widened so that each integer key type uses the same to_string overload.
    static std::string Text(T key) { return std::to_string(static_cast<unsigned long long>(key)); }
};
// The primary template has no body, so a key type without a specialisation fails to compile
// instead of getting unsuitable keys.
template <>
struct Keys<WORD> : IntKeys<WORD> {};
template <>
struct Keys<DWORD> : IntKeys<DWORD> {};
// Relies on DWORD_PTR being a different type from DWORD; otherwise this would define the same
// specialisation twice.
template <>
struct Keys<DWORD_PTR> : IntKeys<DWORD_PTR> {};
// Multiplying by 16 cancels the shift, so the hash sees the plain number: 18 becomes address 288,
// and 288 >> 4 is 18 again. The addresses serve as numbers only and must not be dereferenced.
template <>
struct Keys<void*> {
    // Pointers hash by their address shifted right by 4.
    static void* Key(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(i) * 16); }
    static std::string Text(void* key) { return std::to_string(reinterpret_cast<uintptr_t>(key) / 16); }
};
template <>
struct Keys<TClibStr> {
    // "a" and "r" hash to 97 and 114, both 12 modulo 17; "b" to 13.
    static const char* Key(int i) { return i == 1 ? "a" : i == 18 ? "r" : i == 2 ? "b" : i == 0 ? "" : "zz"; }
    // Reverses Key for 0, 1, 2 and 18 only. Any other number becomes "zz" and reads back as "?",
    // so a test that checks a walk must keep to those four.
    static std::string Text(const TClibStr& key)
    {
        return key == "a" ? "1" : key == "r" ? "18" : key == "b" ? "2" : key.IsEmpty() ? "0" : "?";
    }
};

template <typename T>
struct Values {
    static T Value(int i) { return static_cast<T>(i); }
    static int Number(T value) { return static_cast<int>(value); }
};
// The pointers only carry numbers through the map; nothing is stored at those addresses.
template <>
struct Values<void*> {
    static void* Value(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(i)); }
    static int Number(void* value) { return static_cast<int>(reinterpret_cast<uintptr_t>(value)); }
};
template <>
struct Values<TClibStr> {
    // Returns plain text, so storing a value also covers the conversion to TClibStr.
    static const char* Value(int i)
    {
        // Keeps the texts alive for the whole run, since callers hold only the c_str() pointer.
        // Appending to a deque does not move its elements, whereas a growing vector would
        // invalidate pointers handed out earlier, short strings included.
        static std::deque<std::string> texts;
        texts.push_back(std::to_string(i));
        // Zero maps to empty text, because that is the value a string map gives to a key it adds
        // by itself; Number turns it back into 0.
        return i == 0 ? "" : texts.back().c_str();
    }
    static int Number(const TClibStr& value) { return atoi(value.c_str()); }
    // A null pointer reads as -1, which keeps an absent value apart from an empty one, which reads
    // as 0.
    static int Number(const char* value) { return value ? atoi(value) : -1; }
};

// Holds no data; MapTraits inherits the two type names from it.
template <class KEY, class VALUE>
struct Family {
    using Key = KEY;
    using Value = VALUE;
};

// Reads of a map's inner state for the tests.
template <class MAP>
class Probe : public MAP {
public:
    using MAP::MAP;
    // Deriving from the map is what gives access to its protected members. The this-> is required
    // because the base depends on a template parameter, so a bare name would not be looked up
    // there.
    bool HasTable() const { return this->m_pHashTable != nullptr; }
    bool HasBlocks() const { return this->m_pBlocks != nullptr; }
};

// Has no general definition: a map added to MapTypes must also be listed below, or the fixture
// will not compile.
template <class MAP>
struct MapTraits;
#define MAP_TRAITS(name, KEY, VALUE)                                                                               \
    template <>                                                                                                    \
    struct MapTraits<name> : Family<KEY, VALUE> {}
MAP_TRAITS(TMapWordToDword, WORD, DWORD);
MAP_TRAITS(TMapWordToPtr, WORD, void*);
MAP_TRAITS(TMapDwordToDword, DWORD, DWORD);
MAP_TRAITS(TMapDwordToPtr, DWORD, void*);
MAP_TRAITS(TMapDwordPtrToDword, DWORD_PTR, DWORD);
MAP_TRAITS(TMapDwordPtrToPtr, DWORD_PTR, void*);
MAP_TRAITS(TMapPtrToPtr, void*, void*);
MAP_TRAITS(TMapPtrToDword, void*, DWORD);
// TClibStr is the type a walk writes into, although the keys passed to the calls are plain text.
MAP_TRAITS(TMapStringToDword, TClibStr, DWORD);
MAP_TRAITS(TMapStringToPtr, TClibStr, void*);
MAP_TRAITS(TMapStringToString, TClibStr, TClibStr);
#undef MAP_TRAITS

} // namespace

template <class MAP>
class MapFamily : public ::testing::Test {
protected:
    using K = Keys<typename MapTraits<MAP>::Key>;
    using V = Values<typename MapTraits<MAP>::Value>;

    // The walk as "key=value" pairs, keys by their test number.
    static std::vector<std::string> Walk(const MAP& map)
    {
        std::vector<std::string> seen;
        // GetNextAssoc moves pos on and sets it to null after the last entry, hence no step in the
        // loop header.
        for (POSITION pos = map.GetStartPosition(); pos;) {
            typename MapTraits<MAP>::Key key{};
            typename MapTraits<MAP>::Value value{};
            map.GetNextAssoc(pos, key, value);
            seen.push_back(K::Text(key) + "=" + std::to_string(V::Number(value)));
        }
        return seen;
    }
};

using MapTypes = ::testing::Types<TMapWordToDword, TMapWordToPtr, TMapDwordToDword, TMapDwordToPtr,
                                  TMapDwordPtrToDword, TMapDwordPtrToPtr, TMapPtrToPtr, TMapPtrToDword,
                                  TMapStringToDword, TMapStringToPtr, TMapStringToString>;
// The last argument names each instance of the suite, in place of the running index that gtest
// would use.
TYPED_TEST_SUITE(MapFamily, MapTypes, ClassNames);

TYPED_TEST(MapFamily, InsertLookupRemoveAndWalkOrder)
{
    using K = typename TestFixture::K;
    using V = typename TestFixture::V;
    Probe<TypeParam> map(1, 0);

    // Holds 5 so that the failed lookup can be seen to leave its output argument alone.
    typename MapTraits<TypeParam>::Value value = V::Value(5);
    // No bucket among 17 has number 99, so a call that did not report one would show.
    UINT nHash = 99;
    EXPECT_FALSE(map.Lookup(K::Key(1), value));
    EXPECT_EQ(V::Number(value), 5);
    // String maps return a text pointer, so an absent key gives null. The others return the value
    // itself, where an absent key looks the same as a stored zero.
    if constexpr (std::is_same_v<TypeParam, TMapStringToString>) {
        EXPECT_EQ(map.GetValueAt(K::Key(1)), nullptr);
    } else {
        EXPECT_EQ(V::Number(map.GetValueAt(K::Key(1))), 0);
    }
    EXPECT_FALSE(map.RemoveKey(K::Key(1)));
    // The bucket is reported even without a table: Key(1) and Key(18) share one, Key(2) lies after it.
    UINT nHash1 = 99, nHash2 = 99;
    EXPECT_EQ(map.GetAssocAt(K::Key(18), nHash), nullptr);
    map.GetAssocAt(K::Key(1), nHash1);
    map.GetAssocAt(K::Key(2), nHash2);
    EXPECT_EQ(nHash, nHash1);
    // The walk below depends on this order, as buckets are visited in ascending order.
    EXPECT_GT(nHash2, nHash1);
    // None of the queries so far may allocate the table; only an insertion does, or InitHashTable
    // when asked to.
    EXPECT_FALSE(map.HasTable());
    EXPECT_EQ(map.GetStartPosition(), nullptr);

    // The result tells whether the key was already there: false for a new key, true when a value
    // is overwritten. That is why four calls leave three entries.
    EXPECT_FALSE(map.SetAt(K::Key(1), V::Value(10)));
    EXPECT_FALSE(map.SetAt(K::Key(2), V::Value(20)));
    EXPECT_FALSE(map.SetAt(K::Key(18), V::Value(180)));
    EXPECT_TRUE(map.SetAt(K::Key(2), V::Value(21)));
    EXPECT_EQ(map.GetCount(), 3);
    EXPECT_TRUE(map.Lookup(K::Key(2), value));
    EXPECT_EQ(V::Number(value), 21);
    ASSERT_NE(map.GetAssocAt(K::Key(18), nHash), nullptr);

    // Buckets ascending; within a bucket the newest entry first.
    EXPECT_EQ(TestFixture::Walk(map), (std::vector<std::string>{"18=180", "1=10", "2=21"}));

    // operator[] adds an absent key with a zero value.
    map[K::Key(0)];
    EXPECT_EQ(map.GetCount(), 4);
    EXPECT_TRUE(map.Lookup(K::Key(0), value));
    EXPECT_EQ(V::Number(value), 0);

    EXPECT_TRUE(map.RemoveKey(K::Key(1)));
    // The second attempt must report false while other entries still exist, including 18 in the
    // same bucket.
    EXPECT_FALSE(map.RemoveKey(K::Key(1)));
    EXPECT_TRUE(map.RemoveKey(K::Key(18)));
    EXPECT_TRUE(map.RemoveKey(K::Key(2)));
    EXPECT_TRUE(map.RemoveKey(K::Key(0)));
    // The last removal frees the table and the blocks; the chosen bucket count stays.
    EXPECT_FALSE(map.HasTable());
    EXPECT_FALSE(map.HasBlocks());

    // With true the table is allocated at once, before any entry exists.
    map.InitHashTable(1024, true);
    EXPECT_TRUE(map.HasTable());
    map.SetAt(K::Key(3), V::Value(30));
    map.RemoveAll();
    EXPECT_FALSE(map.HasTable());
    map.SetAt(K::Key(3), V::Value(30));
    // RemoveAll released the table but not the chosen size, so the next insertion builds it with
    // 1024 buckets again.
    EXPECT_EQ(map.GetHashTableSize(), 1024u);
    map.GetAssocAt(K::Key(1), nHash);
    EXPECT_LT(nHash, 1024u);
}

TYPED_TEST(MapFamily, ProfileStoreAndLoad)
{
    using K = typename TestFixture::K;
    using V = typename TestFixture::V;
    TypeParam map;
    for (int i : {1, 2, 18})
        map.SetAt(K::Key(i), V::Value(i * 10));

    TestProfile profile(true);
    CXMLProfileSection section = profile.Section();
    EXPECT_TRUE(map.DoDataEPX(&section));
    EXPECT_EQ(profile.Root().Children("ITEM").size(), 3u);

    profile.SetStoring(false);
    TypeParam loaded;
    loaded.SetAt(K::Key(0), V::Value(7)); // loading replaces what was there
    EXPECT_TRUE(loaded.DoDataEPX(&section));
    // Compared after sorting, because loading inserts in stored order and the newest entry goes to
    // the front of its bucket. Where 18 and 1 share a bucket, they are stored as 18, 1 and walk as
    // 1, 18 after loading.
    auto walkLoaded = TestFixture::Walk(loaded);
    auto walkStored = TestFixture::Walk(map);
    std::sort(walkLoaded.begin(), walkLoaded.end());
    std::sort(walkStored.begin(), walkStored.end());
    EXPECT_EQ(walkLoaded, walkStored);

    // A later ITEM with the same key wins; an ITEM without KEY adds the zero key.
    TestProfile handmade(false);
    XmlNode& root = handmade.Root();
    // Back to storing, since the text form of a key depends on the key type and is best taken from
    // a real store.
    profile.SetStoring(true);
    TypeParam one;
    one.SetAt(K::Key(2), V::Value(5));
    CXMLProfileSection source = profile.Section();
    one.DoDataEPX(&source); // borrow the key text of this family
    // Storing replaced the three earlier items with a single one, so index 0 is certain to be key
    // 2.
    const std::string key2 = *profile.Root().Children("ITEM")[0]->Get("KEY");
    root.Add("ITEM").Set("KEY", key2).Set("VALUE", "1");
    root.Add("ITEM").Set("KEY", key2).Set("VALUE", "2");
    root.Add("ITEM").Set("VALUE", "3");
    CXMLProfileSection handmadeSection = handmade.Section();
    loaded.DoDataEPX(&handmadeSection);
    // Three items make two entries: both items for key 2 fall together, and the third becomes the
    // zero key. The entries loaded before are gone.
    EXPECT_EQ(loaded.GetCount(), 2);
    typename MapTraits<TypeParam>::Value value{};
    EXPECT_TRUE(loaded.Lookup(K::Key(2), value));
    EXPECT_EQ(V::Number(value), 2);
    EXPECT_TRUE(loaded.Lookup(K::Key(0), value));
    EXPECT_EQ(V::Number(value), 3);
}

TEST(Maps, ShiftsAndBuckets)
{
    UINT nHash;
    // The second argument is the shift: 65535 >> 16 is 0, and 196608 >> 16 is 3.
    TMapDwordToPtr shifted(1, 16);
    shifted.GetAssocAt(65535, nHash);
    EXPECT_EQ(nHash, 0u);
    shifted.GetAssocAt(65536 * 3, nHash);
    EXPECT_EQ(nHash, 3u);
    // The low five bits of 0x10000 are zero, so the key is not shifted and lands in bucket 20 % 17
    // = 3.
    TMapDwordToPtr wrapped(1, 0x10000); // only the low five bits of the shift count
    wrapped.GetAssocAt(20, nHash);
    EXPECT_EQ(nHash, 3u);
    // Keys of 64 bits can be shifted by 32, so the upper half alone picks the bucket here.
    TMapDwordPtrToDword wide(1, 32);
    wide.GetAssocAt(5ULL << 32, nHash);
    EXPECT_EQ(nHash, 5u);

    TMapPtrToPtr pointers(1, 16); // the shift is not used for addresses
    UINT nOther;
    // Both addresses give 0x123 once the low four bits are dropped, so they share a bucket.
    pointers.GetAssocAt(reinterpret_cast<void*>(0x1230), nHash);
    pointers.GetAssocAt(reinterpret_cast<void*>(0x123F), nOther);
    EXPECT_EQ(nHash, nOther);

    TMapStringToDword texts;
    texts.SetAt("Key", 1);
    DWORD value = 0;
    EXPECT_FALSE(texts.Lookup("key", value));
    texts.GetAssocAt("\xB0", nHash);
    // The character counts as signed: -80 becomes 4294967216 as a UINT, and modulo 17 that is
    // bucket 6.
    EXPECT_EQ(nHash, static_cast<UINT>(-80) % 17);

    TMapStringToString strings;
    strings.SetAt("k", std::string(5000, 'v').c_str());
    // The map itself keeps all 5000 characters; the cut to 4095 happens only when storing to the
    // profile.
    EXPECT_EQ(strlen(strings.GetValueAt("k")), 5000u);
    EXPECT_EQ(strings.GetValueAt("absent"), nullptr);
    // Reading through operator[] adds the key, so the store below writes two items.
    EXPECT_STREQ(strings["new"], "");
    TestProfile profile(true);
    CXMLProfileSection section = profile.Section();
    strings.DoDataEPX(&section);
    for (XmlNode* item : profile.Root().Children("ITEM")) {
        // The items are picked by key, so the check does not depend on the order of the walk.
        if (*item->Get("KEY") == "k") {
            EXPECT_EQ(item->Get("VALUE")->size(), 4095u);
        }
    }
    TClibStr shared;
    EXPECT_TRUE(strings.Lookup("k", shared));
    EXPECT_EQ(shared.c_str(), strings.GetValueAt("k")); // the value's text is shared
}

TEST(Maps, TwoWayMapGroups)
{
    TMultiMapDwordToDword map;
    // Collects the keys that hold one value, in walk order. Capturing the map by reference lets
    // each call see the changes made since the last.
    const auto group = [&map](DWORD value) {
        std::vector<DWORD> keys;
        for (POSITION pos = map.GetValueStartPosition(value); pos;) {
            DWORD key;
            map.GetNextValueAssoc(pos, key);
            keys.push_back(key);
        }
        return keys;
    };
    EXPECT_FALSE(map.SetAt(1, 9));
    EXPECT_FALSE(map.SetAt(2, 9));
    EXPECT_FALSE(map.SetAt(3, 9));
    // The first key of a group stays in front and each later one goes directly behind it: 1, then
    // 1 2, then 1 3 2.
    EXPECT_EQ(group(9), (std::vector<DWORD>{1, 3, 2}));
    // A new value moves the key from one group to the other, so 1 leaves the group of 9. The
    // result is true because the key existed.
    EXPECT_TRUE(map.SetAt(1, 8));
    EXPECT_EQ(group(9), (std::vector<DWORD>{3, 2}));
    EXPECT_EQ(group(8), (std::vector<DWORD>{1}));
    EXPECT_TRUE(map.RemoveKey(3));
    EXPECT_FALSE(map.RemoveKey(3));
    EXPECT_EQ(group(9), (std::vector<DWORD>{2}));
    // Setting an equal value must not enter the key in its group a second time.
    EXPECT_TRUE(map.SetAt(2, 9)); // the same value again
    EXPECT_EQ(group(9), (std::vector<DWORD>{2}));
    DWORD value = 0;
    EXPECT_TRUE(map.Lookup(1, value));
    EXPECT_EQ(value, 8u);
    EXPECT_EQ(map.GetCount(), 2);

    // Keys 18 and 1 of one value share key bucket 1: the key walk gives the newer first.
    map.SetAt(18, 8);
    std::vector<DWORD> keys;
    for (POSITION pos = map.GetKeyStartPosition(); pos;) {
        DWORD key, v;
        map.GetNextKeyAssoc(pos, key, v);
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<DWORD>{18, 1, 2}));

    TestProfile profile(true);
    CXMLProfileSection section = profile.Section();
    map.DoDataEPX(&section);
    profile.SetStoring(false);
    TMultiMapDwordToDword loaded;
    loaded.DoDataEPX(&section);
    // All three keys must return, although two of them share the value 8.
    EXPECT_EQ(loaded.GetCount(), 3);
    EXPECT_TRUE(loaded.Lookup(18, value));
    EXPECT_EQ(value, 8u);

    map.RemoveKey(1);
    map.RemoveKey(2);
    map.RemoveKey(18);
    EXPECT_EQ(map.GetKeyStartPosition(), nullptr);
    // Removing the keys must also empty the value side; an entry left there would still be found
    // under 8.
    EXPECT_EQ(map.GetValueStartPosition(8), nullptr);
}

// An empty fixture that only carries the list of types; the helpers come from Keys.
template <class SET>
class HashSetFamily : public ::testing::Test {};
using HashSetTypes = ::testing::Types<THashListWord, THashListDword, THashListPtr>;
TYPED_TEST_SUITE(HashSetFamily, HashSetTypes, ClassNames);

// KEY is read from the entry that InsertKey returns, inside decltype, so no set is created for it.
// K then reduces it to a type that Keys supports: any pointer to void*, a two-byte key to WORD,
// the rest to DWORD.
TYPED_TEST(HashSetFamily, KeysOnceWalkOrderAndProfile)
{
    using KEY = decltype(TypeParam().InsertKey({})->key);
    using K = Keys<std::conditional_t<std::is_pointer_v<KEY>, void*, std::conditional_t<sizeof(KEY) == 2, WORD, DWORD>>>;
    Probe<TypeParam> set(10, 0);
    UINT nHash = 0;
    EXPECT_FALSE(set.Lookup(K::Key(1)));
    // On a set operator[] only asks; unlike on the maps it adds nothing, so there is still no
    // table afterwards.
    EXPECT_FALSE(set[K::Key(1)]);
    EXPECT_FALSE(set.RemoveKey(K::Key(1)));
    EXPECT_EQ(set.GetAssocAt(K::Key(18), nHash), nullptr);
    // The bucket is computed without a table as well: 18 % 17 is 1.
    EXPECT_EQ(nHash, 1u);
    EXPECT_FALSE(set.HasTable());

    auto* first = set.InsertKey(K::Key(1));
    // A repeated insertion returns the existing entry, so the count below is 3 after four calls.
    EXPECT_EQ(set.InsertKey(K::Key(1)), first);
    set.InsertKey(K::Key(2));
    set.InsertKey(K::Key(18));
    EXPECT_EQ(set.GetCount(), 3);
    EXPECT_TRUE(set[K::Key(18)]);
    std::vector<std::string> walk;
    for (POSITION pos = set.GetStartPosition(); pos;) {
        KEY key{};
        set.GetNextAssoc(pos, key);
        walk.push_back(K::Text(key));
    }
    EXPECT_EQ(walk, (std::vector<std::string>{"18", "1", "2"}));

    TestProfile profile(true);
    CXMLProfileSection section = profile.Section();
    set.DoDataEPX(&section);
    XmlNode& root = profile.Root();
    // Index 0 is still the first stored item, because the new one is added at the end.
    root.Add("ITEM").Set("KEY", *root.Children("ITEM")[0]->Get("KEY")); // a repeated key
    root.Add("ITEM");                                                    // no key: the zero key
    profile.SetStoring(false);
    Probe<TypeParam> loaded(10, 0);
    loaded.DoDataEPX(&section);
    // Five items give four keys: the three stored ones and the zero key, with the repeat absorbed.
    EXPECT_EQ(loaded.GetCount(), 4);
    EXPECT_TRUE(loaded.Lookup(K::Key(0)));
    EXPECT_TRUE(loaded.Lookup(K::Key(18)));

    for (int i : {1, 2, 18})
        EXPECT_TRUE(set.RemoveKey(K::Key(i)));
    EXPECT_FALSE(set.HasTable());
    set.InitHashTable(256, true);
    set.InsertKey(K::Key(300));
    set.RemoveAll();
    set.InsertKey(K::Key(300));
    // The chosen size outlasts the release of the table, so the insertion rebuilds it with 256
    // buckets.
    EXPECT_EQ(set.GetHashTableSize(), 256u);
}

TEST(HashSets, ShiftsAndAddresses)
{
    // With a shift of 8 the low byte drops out, and both keys become 1.
    THashListWord words(10, 8);
    UINT a, b;
    words.GetAssocAt(0x0100, a);
    words.GetAssocAt(0x01FF, b);
    EXPECT_EQ(a, b);
    // Addresses ignore the given shift and always lose four bits, so both become 0x567. A shift of
    // 3 would give 0xACE and 0xACF, which are neighbouring buckets.
    THashListPtr pointers(10, 3);
    pointers.GetAssocAt(reinterpret_cast<void*>(0x5670), a);
    pointers.GetAssocAt(reinterpret_cast<void*>(0x567F), b);
    EXPECT_EQ(a, b);
}

TEST(HashSets, KeptStorageServesEveryKeyAfterTheSetEmpties)
{
    // A set told to keep its table when empty must hand out the same answers as a fresh one, round after round.
    THashListPtr kept(4);
    // By default the last removal frees the table, as the test above shows; turning that off makes
    // the later rounds work on used storage.
    kept.SetFreeWhenEmpty(false);
    // With 64 keys in 7 buckets at least one bucket holds ten or more, so removals must unlink
    // entries from within long chains.
    kept.InitHashTable(7, false);
    // Only the addresses of these characters serve as keys. Up to 16 neighbours share the same
    // shifted address and thus a bucket.
    std::vector<char> storage(64);
    for (int nRound = 0; nRound < 3; ++nRound) {
        for (char& c : storage)
            kept.InsertKey(&c);
        EXPECT_EQ(kept.GetCount(), 64);
        for (size_t i = 0; i < storage.size(); i += 2)
            EXPECT_TRUE(kept.RemoveKey(&storage[i]));
        // After the even positions are removed, each odd one must still be found, which would fail
        // if unlinking an entry cut off the rest of its chain.
        for (size_t i = 0; i < storage.size(); ++i)
            EXPECT_EQ(kept.Lookup(&storage[i]), i % 2 == 1) << nRound << " " << i;
        for (size_t i = 1; i < storage.size(); i += 2)
            EXPECT_TRUE(kept.RemoveKey(&storage[i]));
        EXPECT_EQ(kept.GetCount(), 0);
        // Although the table still exists, an empty set must report no start position and refuse
        // removals, just like a fresh one.
        EXPECT_EQ(kept.GetStartPosition(), nullptr);
        EXPECT_FALSE(kept.RemoveKey(&storage[0]));
    }
}
