/*
 * Checks how a tree of text items keeps its shape through insertion, navigation, deletion, saving
 * and walking, and how delimited text is split into arrays and lists. The tree tests use Sample,
 * whose handles name its four items, and mostly compare strings made by Shape, which flattens a
 * tree to text. RecordingTree collects hook calls as texts so that their order can be compared.
 * Visit leaves its trail in file-level variables, which a test has to reset before a walk whose
 * trail it checks.
 */
#include "rorezavo/collection/coll_split.h"
#include "rorezavo/collection/coll_tree.h"

#include "RealProfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both hooks copy the item's text at the moment of the call, so a deleted item must still have
// readable text when OnDeleteItem runs.
class RecordingTree : public TTree {
public:
    std::vector<std::string> inserted, deleted;
    void OnInsertItem(DWORD_PTR, tagTREEITEM* pItem) override { inserted.push_back(Text(pItem)); }
    void OnDeleteItem(DWORD_PTR, tagTREEITEM* pItem) override { deleted.push_back(Text(pItem)); }
    // A std::string cannot be built from a null pointer, and an item may have no text at all, so
    // null gets a visible marker.
    static std::string Text(const tagTREEITEM* pItem) { return pItem->lpszText ? pItem->lpszText : "(null)"; }
};

// The tree a(a1, a2), b.
struct Sample {
    RecordingTree tree;
    DWORD_PTR a, a1, a2, b;
    // b goes in before the children of a, so insertion order (a, b, a1, a2) differs from tree
    // order (a, a1, a2, b) and a test can tell the two apart.
    Sample()
    {
        a = tree.InsertItem("a", 1);
        b = tree.InsertItem("b", 2);
        a1 = tree.InsertItem("a1", 11, a);
        a2 = tree.InsertItem("a2", 12, a, TVI_LAST);
    }
};

// Recurses into children before moving to the next sibling, with handle 0 ending a row. Sample
// gives "a(a1,a2),b"; an item with null text shows as "-".
std::string Shape(const TTree& tree, DWORD_PTR parent)
{
    std::string text;
    for (DWORD_PTR h = tree.GetChildItem(parent); h; h = tree.GetNextItem(h)) {
        text += tree.GetItemText(h) ? tree.GetItemText(h) : "-";
        if (tree.ItemHasChild(h))
            text += "(" + Shape(tree, h) + ")";
        if (tree.GetNextItem(h))
            text += ",";
    }
    return text;
}

// The walk callback is a plain function, so its trail and stop condition live here and carry over
// from one walk to the next until they are cleared.
std::vector<std::string> g_visited;
UINT g_stopAt = 0; // 0: none; else stop (3) when the text equals g_stopText
std::string g_stopText;

// The value is recorded before it is raised, so the trail shows what the item received, not what
// it passed on. The result is 1 for "a", the sample's one item with children, and 0 for other
// texts, unless the stop text matches first.
UINT Visit(TTree* pTree, DWORD_PTR hItem, DWORD_PTR, UINT* pValue)
{
    const std::string text = pTree->GetItemText(hItem) ? pTree->GetItemText(hItem) : "";
    g_visited.push_back(text + ":" + std::to_string(*pValue));
    *pValue += 1;
    if (g_stopAt && text == g_stopText)
        return 3;
    return text == "a" ? 1 : 0;
}

} // namespace

TEST(Tree, InsertNavigateAndRead)
{
    TTree tree;
    const DWORD_PTR a = tree.InsertItem("a", 1, TVI_ROOT, TVI_LAST);
    const DWORD_PTR b = tree.InsertItem("b", 2, TVI_ROOT, TVI_FIRST);
    EXPECT_EQ(Shape(tree, TVI_ROOT), "b,a");
    EXPECT_EQ(tree.GetParentItem(a), 0u);
    EXPECT_EQ(tree.GetParentItem(b), 0u);
    // A refused insertion returns handle 0 and must leave the tree as it was, hence the unchanged
    // count of 2 below.
    EXPECT_EQ(tree.InsertItem("x", 0, a, b), 0u); // b is not a child of a
    EXPECT_EQ(tree.GetCount(), 2);
    const DWORD_PTR c = tree.InsertItem(nullptr, 3, TVI_ROOT, b);
    EXPECT_EQ(Shape(tree, TVI_ROOT), "b,-,a");
    EXPECT_EQ(tree.GetItemText(c), nullptr);
    // The root and handle 0 read as an empty string, while a real item without text reads as null,
    // so callers must be ready for both.
    EXPECT_STREQ(tree.GetItemText(TVI_ROOT), "");
    EXPECT_STREQ(tree.GetItemText(0), "");
    EXPECT_EQ(tree.GetItemData(c), 3u);
    EXPECT_TRUE(tree.SetItemText(c, "c"));
    // Here the new text comes from the item itself, so it has to survive the replacement of the
    // old one.
    EXPECT_TRUE(tree.SetItemText(c, tree.GetItemText(c)));
    EXPECT_STREQ(tree.GetItemText(c), "c");
    EXPECT_FALSE(tree.SetItemText(TVI_ROOT, "r"));
    EXPECT_FALSE(tree.SetItemData(0, 1));
    EXPECT_EQ(tree.GetItemExData(c), 0u);
    // TVI_ROOT is accepted as a starting point or parent, but has no item record behind it.
    EXPECT_EQ(tree.LookupItemById(TVI_ROOT), nullptr);
    EXPECT_EQ(tree.LookupItemById(c)->qwData, 3u);

    Sample s;
    TTree& t = s.tree;
    // Visible order is a, a1, a2, b, across levels: next after a2 is b, although b is a sibling of
    // a. From TVI_ROOT, next gives the first item and previous the last, while stepping past
    // either end gives 0.
    const struct {
        DWORD_PTR from;
        UINT code;
        DWORD_PTR to;
    } moves[] = {
        {s.a2, TVGN_NEXTVISIBLE, s.b},       {s.b, TVGN_PREVIOUSVISIBLE, s.a2},  {s.a1, TVGN_PREVIOUSVISIBLE, s.a},
        {TVI_ROOT, TVGN_NEXTVISIBLE, s.a},   {TVI_ROOT, TVGN_PREVIOUSVISIBLE, s.b},
        {s.a, TVGN_PREVIOUSVISIBLE, 0},      {s.a, TVGN_NEXTVISIBLE, s.a1},      {s.a1, TVGN_NEXTVISIBLE, s.a2},
        {s.b, TVGN_NEXTVISIBLE, 0},          {s.a2, TVGN_ROOT, s.a},             {s.a2, TVGN_PREVIOUS, s.a1},
        {s.a1, TVGN_NEXT, s.a2},             {s.a2, TVGN_PARENT, s.a},           {s.a, TVGN_CHILD, s.a1},
        {TVI_ROOT, TVGN_CHILD, s.a},         {TVI_ROOT, TVGN_PARENT, 0},         {TVI_ROOT, TVGN_ROOT, 0},
        {s.a, 7, 0},                         {0, TVGN_CHILD, 0},
    };
    for (const auto& m : moves)
        EXPECT_EQ(t.GetNextItem(m.from, m.code), m.to) << m.code;
    // The root item of a2 is its top-level ancestor a, not TVI_ROOT.
    EXPECT_EQ(t.GetRootItem(s.a2), s.a);
    EXPECT_EQ(t.GetPrevItem(s.a1), 0u);
    EXPECT_EQ(t.GetChildCount(s.a), 2);
    // Just the direct children count: 2 of the 4 items.
    EXPECT_EQ(t.GetChildCount(TVI_ROOT), 2);
    EXPECT_EQ(t.GetChildCount(0), 0);
    EXPECT_TRUE(t.ItemHasChild(TVI_ROOT));
    EXPECT_FALSE(t.ItemHasChild(0));
    EXPECT_FALSE(t.ItemHasChild(s.b));
    EXPECT_EQ(t.GetChildItem(TVI_ROOT), s.a);
}

TEST(Tree, DeletionsCallTheHook)
{
    Sample s;
    EXPECT_EQ(s.tree.inserted, (std::vector<std::string>{"a", "b", "a1", "a2"}));
    EXPECT_FALSE(s.tree.DeleteItem(0));
    EXPECT_FALSE(s.tree.DeleteItem(TVI_ROOT));
    EXPECT_TRUE(s.tree.DeleteItem(s.a));
    // A parent is reported before its children, and deleting a reports its whole subtree, not just
    // the item named in the call.
    EXPECT_EQ(s.tree.deleted, (std::vector<std::string>{"a", "a1", "a2"}));
    EXPECT_EQ(s.tree.GetCount(), 1);
    EXPECT_EQ(Shape(s.tree, TVI_ROOT), "b");

    Sample t;
    EXPECT_TRUE(t.tree.DeleteChildItems(t.a));
    EXPECT_EQ(Shape(t.tree, TVI_ROOT), "a,b");
    EXPECT_FALSE(t.tree.DeleteChildItems(0));
    // Emptying the tree goes through DeleteChildItems, since DeleteItem refuses TVI_ROOT. The tree
    // must still accept new items afterwards.
    EXPECT_TRUE(t.tree.DeleteChildItems(TVI_ROOT));
    EXPECT_EQ(t.tree.GetCount(), 0);
    EXPECT_EQ(t.tree.GetChildItem(TVI_ROOT), 0u);
    EXPECT_NE(t.tree.InsertItem("again", 0), 0u);
}

TEST(Tree, ProfileRoundTrip)
{
    Sample s;
    TestProfile profile(true);
    CXMLProfileSection section = profile.Section();
    EXPECT_TRUE(s.tree.DoDataEPX(TVI_ROOT, &section));
    EXPECT_EQ(profile.Root().Render(),
              "<root><ITEM TEXT=\"a\"><ITEM TEXT=\"a1\"/><ITEM TEXT=\"a2\"/></ITEM><ITEM TEXT=\"b\"/></root>");

    profile.SetStoring(false);
    TTree loaded;
    // Loading replaces the content, so this item must be gone from the shape below.
    loaded.InsertItem("stale", 5);
    EXPECT_TRUE(loaded.DoDataEPX(TVI_ROOT, &section));
    EXPECT_EQ(Shape(loaded, TVI_ROOT), "a(a1,a2),b");
    // Item data is not part of the stored XML, so a comes back with 0 although it was saved with
    // 1.
    EXPECT_EQ(loaded.GetItemData(loaded.GetChildItem(TVI_ROOT)), 0u);

    // The item list cannot hold tree records in a profile.
    profile.SetStoring(true);
    TTreeItemList items;
    items.AddTail(TTree::tagTREEITEM{1, 2, 3, nullptr, 4, 5});
    items.DoDataEPX(&section);
    EXPECT_EQ(profile.Root().Render(), "<root><ITEM VALUE=\"NotSupport\"/></root>");
    profile.SetStoring(false);
    // Reading that entry back replaces the list with one zeroed record. The record added above had
    // non-zero fields, so the Find below cannot be matching it.
    items.DoDataEPX(&section);
    ASSERT_EQ(items.GetCount(), 1);
    EXPECT_TRUE(items.Find(TTree::tagTREEITEM{}) != nullptr);
}

TEST(Tree, Walks)
{
    Sample s;
    g_visited.clear();
    g_stopAt = 0;
    // a receives 10 and raises it to 11. a1 raises its own copy to 12, yet a2 still sees 11, and b
    // sees 10 again. The result 1 marks a walk that ran to its end.
    EXPECT_EQ(s.tree.WalkThrough(Visit, 0, TVI_ROOT, 10), 1u);
    // Siblings start from the walk's value; a's change reaches only a's children.
    EXPECT_EQ(g_visited, (std::vector<std::string>{"a:10", "a1:11", "a2:11", "b:10"}));

    g_visited.clear();
    g_stopAt = 1;
    g_stopText = "a1";
    // The callback's 3 ends the walk at once and becomes its result, so a2 and b are not reached.
    EXPECT_EQ(s.tree.WalkThrough(Visit, 0, TVI_ROOT, 0), 3u);
    EXPECT_EQ(g_visited, (std::vector<std::string>{"a:0", "a1:1"}));

    g_visited.clear();
    g_stopAt = 0;
    // This variant visits the starting item too, then what lies below it; b is outside that
    // subtree.
    EXPECT_EQ(s.tree.WalkThroughWithRoot(Visit, 0, s.a, 0), 1u);
    EXPECT_EQ(g_visited, (std::vector<std::string>{"a:0", "a1:1", "a2:1"}));
    EXPECT_EQ(s.tree.WalkThrough(Visit, 0, 0, 0), 1u);
    EXPECT_EQ(s.tree.WalkThroughWithRoot(Visit, 0, 0, 0), 1u);
    g_visited.clear();
    EXPECT_EQ(s.tree.WalkThroughWithRoot(
                  [](TTree*, DWORD_PTR, DWORD_PTR, UINT*) -> UINT { return 2; }, 0, TVI_ROOT, 0),
              2u);
}

TEST(Split, ArraysAndLists)
{
    const auto array = [](const char* text, const char* separator) {
        TArrayStr fields;
        // The old element shows that a split replaces earlier content, even for empty text, which
        // gives no fields.
        fields.SetAtGrow(0, "stale");
        SplitStrToArray(text, separator, fields);
        std::vector<std::string> result;
        for (int i = 0; i < fields.GetSize(); ++i)
            result.emplace_back(fields[i].c_str());
        return result;
    };
    using V = std::vector<std::string>;
    // Blanks and tabs around a field are dropped, and a separator matches as a whole: " x ; y "
    // split at ";;" stays one field. A separator at either end adds an empty field there.
    const struct {
        const char* text;
        const char* separator;
        V fields;
    } cases[] = {
        {"a, b,,c", ",", {"a", "b", "", "c"}},
        {"a,", ",", {"a", ""}},
        {",a", ",", {"", "a"}},
        {"", ",", {}},
        {" x ; y ", ";", {"x", "y"}},
        {" x ; y ", ";;", {"x ; y"}},
        {"\tword\t", ",", {"word"}},
        {"a::b", "::", {"a", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(array(c.text, c.separator), c.fields) << c.text << " / " << c.separator;

    TArrayStr cut;
    // A field is cut to 4095 characters, but the scan still finds the separator after it, so y
    // arrives as the second field.
    SplitStrToArray((std::string(5000, 'x') + ",y").c_str(), ",", cut);
    EXPECT_EQ(cut[0].GetLength(), 4095);
    EXPECT_EQ(cut[1], "y");

    TListStr list;
    list.AddTail("stale");
    // Unlike the array form, the list form turns empty text into one empty element.
    SplitStrToList("", ",", list);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_TRUE(list.GetAt(list.GetHeadPosition()).IsEmpty());
    SplitStrToList("p; q", ";", list);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetAt(list.FindIndex(1)), "q");

    TArrayStr names, values;
    // Names and values stay parallel, so b, which has no "=", gets an empty value. Blanks are kept
    // here, as "c " and " 3" show.
    SplitStrToArrayEx("a=1,b,c = 3", ",", "=", names, values);
    ASSERT_EQ(names.GetSize(), 3);
    ASSERT_EQ(values.GetSize(), 3);
    EXPECT_EQ(names[0], "a");
    EXPECT_EQ(values[0], "1");
    EXPECT_EQ(names[1], "b");
    EXPECT_EQ(values[1], "");
    EXPECT_EQ(names[2], "c ");
    EXPECT_EQ(values[2], " 3");
    SplitStrToArrayEx("k:=v", ",", ":=", names, values); // only the first character of the inner separator goes
    EXPECT_EQ(names[0], "k");
    EXPECT_EQ(values[0], "=v");
    SplitStrToArrayEx("", ",", "=", names, values);
    EXPECT_EQ(names.GetSize(), 0);

    TListStr listNames, listValues;
    SplitStrToListEx("x=1;y=2", ";", "=", listNames, listValues);
    EXPECT_EQ(listNames.GetCount(), 2);
    EXPECT_EQ(listValues.GetAt(listValues.FindIndex(1)), "2");
    // With pairs, empty text gives an empty list, not the single empty element of SplitStrToList.
    SplitStrToListEx("", ";", "=", listNames, listValues);
    EXPECT_EQ(listNames.GetCount(), 0);
}
