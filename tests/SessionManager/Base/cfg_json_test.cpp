// JSON configuration files: item addressing, hooks, the enciphered form, loads and saves on real files.

#include "Oracles.h"
#include "SessionManager/Base/CCfgJson.h"
#include "SessionManager/Base/CfgKey.h"
#include "rorezavo/TempDir.h"
#include "SessionManager/XLog.h"
#include "support/FullDisk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

using kiv::mobile::ICfgHook;
using kiv::mobile::ILocalCfg;

namespace {

// Exercises CCfgJson through the ILocalCfg calls on files in a temporary directory, comparing the
// document in memory and the bytes on disk with literal expectations. A test typically writes a
// starting file through dir, opens it with Open, changes or reads items, then looks at All, Text
// or the raw file. The scope of a configuration object matters: destroying a writable one saves
// its pending changes, so tests that check the file afterwards close the object in an inner block.
// Enciphered files are checked against OpenSSL's Blowfish under the key of GetCfgFileKey.
class CfgJsonTest : public ::testing::Test {
protected:
    std::unique_ptr<CCfgJson> Open(const std::string& name, bool bReadOnly = false,
                                   ILocalCfg::emCfgType nType = ILocalCfg::CfgType_Json)
    {
        // The suffix alone decides whether the file is enciphered. The length test comes first
        // because size() - 4 would wrap round for a shorter name and make compare throw.
        bool bEncrypt = name.size() > 4 && name.compare(name.size() - 4, 4, ".dax") == 0;
        return std::make_unique<CCfgJson>(nType, dir.path(name).c_str(), bEncrypt, bReadOnly);
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir.path(name)); }

    // Made anew for each test and destroyed after the test body's locals, so a configuration that
    // saves in its destructor still finds its directory.
    TempDir dir;
};

// The whole content, written with the JSON layer's compact form ("name": value); the expectations leave out the
// blank after the colon for legibility.
std::string All(ILocalCfg& cfg)
{
    std::string text = cfg.GetAllCfg().c_str();
    // Each match is quote, colon, blank; erasing at + 2 takes out the blank, so "A": 1 becomes
    // "A":1. The next search can start at the same offset, because the text there no longer
    // matches.
    for (size_t at = text.find("\": "); at != std::string::npos; at = text.find("\": ", at))
        text.erase(at + 2, 1);
    return text;
}

std::string Text(ILocalCfg& cfg, const char* path, const char* key, int index = -1)
{
    // The value is copied into the returned string before this buffer goes away. An absent item
    // and an empty text both come back as "", so tests that must tell them apart use a getter with
    // a default.
    char out[256];
    return cfg.GetItemAttribute(path, key, out, sizeof out, index, false);
}

} // namespace

TEST_F(CfgJsonTest, FilesWithoutContentLoadAsAnEmptyObject)
{
    // Four different starts must end in the same empty object: no file, no bytes, a JSON null, and
    // an enciphered block holding nothing but padding.
    dir.write("empty.json", "");
    dir.write("null.json", "null");
    dir.write("zero.dax", DaxEncipher("", 0)); // enciphers to one block of zeros
    for (const char* name : {"missing.json", "empty.json", "null.json", "zero.dax"}) {
        SCOPED_TRACE(name);
        auto cfg = Open(name);
        EXPECT_EQ(All(*cfg), "{}");
        char buffer[8] = {};
        // The buffer form answers the number of characters written, here the 2 of "{}", and the
        // comparison below takes just those two.
        EXPECT_EQ(cfg->GetAllCfg(buffer, sizeof buffer), 2);
        EXPECT_EQ(std::string(buffer, 2), "{}");
    }
    EXPECT_FALSE(Exists("missing.json")); // nothing changed, nothing written
}

TEST_F(CfgJsonTest, MemoryKindNeverTouchesItsFile)
{
    dir.write("mem.json", R"({"on":"disk"})");
    {
        // The file on disk holds other content on purpose: any read or write of it would show up
        // in the checks below.
        auto cfg = Open("mem.json", false, ILocalCfg::CfgType_MemCache);
        EXPECT_EQ(All(*cfg), "{}");
        cfg->SetItemAttribute("P", "k", "v", -1, true);
        EXPECT_EQ(cfg->ReloadCfg(true), 0);
        EXPECT_EQ(Text(*cfg, "P", "k"), "v"); // nothing read back over it
        EXPECT_EQ(cfg->SetAllCfg(R"({"x":1})"), 0);
        EXPECT_EQ(cfg->FlushCfg(true), 0);
        // Freeing and then reloading must neither lose the document held in memory nor fetch the
        // one on disk.
        cfg->FreeCfg();
        EXPECT_EQ(cfg->ReloadCfg(true), 0);
        EXPECT_EQ(All(*cfg), R"({"x":1})");
    }
    // Checked after the block, so that the save at destruction is covered as well as the explicit
    // flush.
    EXPECT_EQ(dir.read("mem.json"), R"({"on":"disk"})");
    {
        auto cfg = Open("never.json", false, ILocalCfg::CfgType_MemCache);
        cfg->SetItemAttribute("a", "b", 1, -1, true);
    }
    EXPECT_FALSE(Exists("never.json"));
}

TEST_F(CfgJsonTest, ItemsAreAddressedByPathKeyAndIndex)
{
    // With index -1 the path names an object and the key one of its members; with an index from 0
    // the path names an array of rows. For {"L":[[]]}, index 1 and key "3", row 1 is appended and
    // its cells 0 to 2 become null so that the value lands in column 3. Note that "/" names the
    // root, while an empty path names a member whose name is empty.
    struct Case {
        const char* initial;
        const char* path;
        const char* key;
        int index;
        const char* after;
    } cases[] = {
        {"{}", "A/B", "k", -1, R"({"A":{"B":{"k":"v"}}})"},
        {"{}", " A \t/ B ", "k", -1, R"({"A":{"B":{"k":"v"}}})"},
        {"{}", "A//B", "k", -1, R"({"A":{"":{"B":{"k":"v"}}}})"},
        {"{}", "/A", "k", -1, R"({"":{"A":{"k":"v"}}})"},
        {"{}", "", "k", -1, R"({"":{"k":"v"}})"},
        {"{}", "/", "k", -1, R"({"k":"v"})"},
        {R"({"A":null})", "A", "k", -1, R"({"A":{"k":"v"}})"},
        {R"({"A":{"k":"old","j":1}})", "A", "k", -1, R"({"A":{"k":"v","j":1}})"},
        // Ten segments are followed; an eleventh makes the path name the root.
        {"{}", "1/2/3/4/5/6/7/8/9/10", "k", -1,
         R"({"1":{"2":{"3":{"4":{"5":{"6":{"7":{"8":{"9":{"10":{"k":"v"}}}}}}}}}}})"},
        {"{}", "1/2/3/4/5/6/7/8/9/10/11", "k", -1, R"({"k":"v"})"},
        // The index picks a row, the key a column; missing rows and cells are created, gaps filled with null.
        {R"({"L":[[]]})", "L", "3", 1, R"({"L":[[],[null,null,null,"v"]]})"},
        {R"({"L":[[1,2]]})", "L", "0", 0, R"({"L":[["v",2]]})"},
        {"{}", "N", "1", 0, R"({"N":[[null,"v"]]})"},
        // A row or column far past the end is refused rather than grown to: the document stays as it was.
        {R"({"L":[[]]})", "L", "0", 2147483647, R"({"L":[[]]})"},
        {R"({"L":[[]]})", "L", "99999999", 0, R"({"L":[[]]})"},
        // A plain value on the way leaves the document as it was.
        {R"({"S":"text"})", "S/T", "k", -1, R"({"S":"text"})"},
        {R"({"S":"text"})", "S", "k", -1, R"({"S":"text"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.key);
        dir.write("items.json", c.initial);
        // Read-only, so the change stays in memory and nothing is saved over items.json between
        // the cases.
        auto cfg = Open("items.json", true);
        cfg->SetItemAttribute(c.path, c.key, "v", c.index, false);
        EXPECT_EQ(All(*cfg), c.after);
        // Where the text before and after is the same, the set was refused and there is no "v" to
        // read back.
        if (std::string(c.after) != c.initial) {
            EXPECT_EQ(Text(*cfg, c.path, c.key, c.index), "v");
        }
    }
}

TEST_F(CfgJsonTest, LongPathsAreCutNotOverrun)
{
    auto cfg = Open("long.json", true);
    std::string path(300, 'p');
    cfg->SetItemAttribute(path.c_str(), "k", "v", -1, false);
    // Of the 300 characters 259 survive, and the key is still applied below the shortened name.
    // Names that share their first 259 characters therefore address the same member.
    EXPECT_EQ(All(*cfg), "{\"" + std::string(259, 'p') + "\":{\"k\":\"v\"}}");
}

TEST_F(CfgJsonTest, GettersRenderValuesAndFallBackToDefaults)
{
    dir.write("get.json", R"({"P":{"s":"text","n":" -42x","f":"2.5e1z","t":true,"o":{"a":[1, 2]},)"
                          R"("z":null,"q":"null","big":"99999999999"},"L":[[7,"8"]]})");
    auto cfg = Open("get.json");
    // For absent items, number and real hold the defaults passed to the Ex getters, 7 and 7.5.
    // Texts convert from their leading part: " -42x" gives -42, and "2.5e1z" gives 2 as an integer
    // but 25 as a float. An integer too large is held at INT32_MAX. The text "null" reads as empty
    // yet counts as present, so no default replaces it, whereas a real null counts as absent.
    struct Case {
        const char* path;
        const char* key;
        int index;
        const char* text;
        int number;
        float real;
        bool present;
    } cases[] = {
        {"P", "s", -1, "text", 0, 0.0f, true},
        {"P", "n", -1, " -42x", -42, -42.0f, true},
        {"P", "f", -1, "2.5e1z", 2, 25.0f, true},
        {"P", "t", -1, "true", 0, 0.0f, true},
        {"P", "o", -1, R"({"a": [1,2]})", 0, 0.0f, true},
        {"P", "q", -1, "", 0, 0.0f, true},
        {"P", "big", -1, "99999999999", INT32_MAX, 99999999999.0f, true},
        {"L", "1", 0, "8", 8, 8.0f, true},
        {"L", "0", 0, "7", 7, 7.0f, true},
        {"P", "z", -1, "", 7, 7.5f, false},
        {"P", "absent", -1, "", 7, 7.5f, false},
        {"Absent/Deep", "k", -1, "", 7, 7.5f, false},
        {"L", "5", 0, "", 7, 7.5f, false},
        {"L", "0", 3, "", 7, 7.5f, false},
        {"P", "s", 0, "", 7, 7.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.key);
        char out[64];
        // Both calls share one buffer, so each result is turned into a string before the next call
        // overwrites it.
        EXPECT_EQ(std::string(cfg->GetItemAttribute(c.path, c.key, out, sizeof out, c.index, false)), c.text);
        EXPECT_EQ(std::string(cfg->GetItemAttributeEx(c.path, c.key, "dflt", out, sizeof out, c.index, false)),
                  c.present ? c.text : "dflt");
        // Without a default, an absent item reads as 0, which cannot be told from a stored 0 or
        // from text that is not a number.
        EXPECT_EQ(cfg->GetItemAttribute(c.path, c.key, c.index, false), c.present ? c.number : 0);
        EXPECT_EQ(cfg->GetItemAttributeEx(c.path, c.key, 7, c.index, false), c.number);
        EXPECT_FLOAT_EQ(cfg->GetItemAttributeFloat(c.path, c.key, c.index, false), c.present ? c.real : 0.0f);
        EXPECT_FLOAT_EQ(cfg->GetItemAttributeFloatEx(c.path, c.key, 7.5f, c.index, false), c.real);
    }
    // Four bytes hold three characters and the terminator, so "text" is cut to "tex" instead of
    // being refused.
    char small[4];
    EXPECT_EQ(std::string(cfg->GetItemAttribute("P", "s", small, sizeof small, -1, false)), "tex");
    // Reading created nothing but turned the null member met on the way into an object; nothing to save.
    EXPECT_EQ(cfg->GetItemNum("P", "z", false), 0);
    EXPECT_EQ(cfg->GetItemNum("P", "o", false), 1);
    // Members are counted for an object and elements for an array: P has eight members, the null
    // one included, and L has one row, however many cells that row holds.
    EXPECT_EQ(cfg->GetItemNum("/", "P", false), 8);
    EXPECT_EQ(cfg->GetItemNum("/", "L", false), 1);
    EXPECT_EQ(cfg->GetItemNum("Absent", "k", false), 0);
    EXPECT_EQ(All(*cfg).find("Absent"), std::string::npos);
    EXPECT_FALSE(cfg->IsChanged());
}

TEST_F(CfgJsonTest, NumbersAreStoredAsNumbers)
{
    // The overload called decides the JSON type: the integer and the float are stored bare, the
    // float with six decimals, while the text "12" keeps its quotes.
    auto cfg = Open("num.json", true);
    cfg->SetItemAttribute("P", "i", -12, -1, false);
    cfg->SetItemAttribute("P", "f", 1.25f, -1, false);
    cfg->SetItemAttribute("P", "s", "12", -1, false);
    EXPECT_EQ(All(*cfg), R"({"P":{"i":-12,"f":1.250000,"s":"12"}})");
}

TEST_F(CfgJsonTest, ListAndDeleteOperationsReplaceRatherThanRemove)
{
    auto cfg = Open("list.json", true);
    EXPECT_EQ(cfg->SetAllCfg(R"({"P":{"L":"old","k":"v"},"A":[1,2],"S":"x"})"), 0);
    // A is itself an array, so the key is ignored and an empty row is appended; the answer is the
    // new row's index, 2 after the elements 0 and 1.
    EXPECT_EQ(cfg->AddJsonArrayItem("A", "whatever", false), 2);
    // L held a text, which gives way to an array with one empty row, so the index is 0.
    EXPECT_EQ(cfg->AddJsonArrayItem("P", "L", false), 0);
    // S is a plain text and cannot hold a member, so the document stays as it is. The answer is 0
    // here too, so a 0 does not prove that a row was added.
    EXPECT_EQ(cfg->AddJsonArrayItem("S", "L", false), 0);
    EXPECT_EQ(cfg->AddJsonArrayItem("New", "L", false), 0);
    EXPECT_EQ(All(*cfg), R"({"P":{"L":[[]],"k":"v"},"A":[1,2,[]],"S":"x","New":{"L":[[]]}})");
    // The member stays and its value becomes an empty object; with an index, as in the next call,
    // the cell becomes an empty array instead, and cells missing before it are filled with null.
    cfg->DelItem("P", "k", -1, false);
    cfg->DelItem("A", "1", 2, false); // the cell 1 of row 2
    EXPECT_EQ(All(*cfg), R"({"P":{"L":[[]],"k":{}},"A":[1,2,[null,[]]],"S":"x","New":{"L":[[]]}})");
    // AddItem answers the number of members in the object afterwards: k already exists, so P stays
    // at 2, then n makes it 3, and the new Q starts with 1.
    EXPECT_EQ(cfg->AddItem("P", "k", false), 2);
    EXPECT_EQ(cfg->AddItem("P", "n", false), 3);
    EXPECT_EQ(cfg->AddItem("Q", "n", false), 1);
    EXPECT_EQ(All(*cfg), R"({"P":{"L":[[]],"k":{},"n":{}},"A":[1,2,[null,[]]],"S":"x","New":{"L":[[]]},)"
                         R"("Q":{"n":{}}})");
}

namespace {

// Records what it is told, reading the item it is told about at that moment, and can change the configuration
// itself once.
class RecordingHook : public ICfgHook {
public:
    void OnItemChange(ILocalCfg* pCfg, const char* path, const char* key) override
    {
        log.push_back(std::string("item ") + path + "/" + key + " was " + Now(pCfg, path, key));
    }
    void OnAttributeChange(ILocalCfg* pCfg, const char* path, const char* key, const char* value) override
    {
        // Recorded before the hook reacts, so in this hook's own log the outer change stands ahead
        // of any change made from within it.
        log.push_back(std::string("set ") + path + "/" + key + "=" + value + " was " + Now(pCfg, path, key));
        if (reenter) {
            // Cleared before the nested set, because that set notifies this same hook again and
            // would otherwise recurse without end.
            reenter = false;
            pCfg->SetItemAttribute("Hook", "seen", value, -1, false);
        }
        // This stays set, so each later notification asks again for the removal of a hook that has
        // already gone.
        if (removeOther)
            pCfg->RemoveCfgHook(removeOther);
    }
    void OnSetAllCfg(ILocalCfg*) override { log.push_back("all"); }

    static std::string Now(ILocalCfg* pCfg, const char* path, const char* key)
    {
        // The default "-" tells an item that does not exist yet from one with an empty text.
        char out[64];
        return pCfg->GetItemAttributeEx(path, key, "-", out, sizeof out, -1, false);
    }

    std::vector<std::string> log;
    bool reenter = false;
    // Not owned; it points to another hook in the same test.
    ICfgHook* removeOther = nullptr;
};

} // namespace

TEST_F(CfgJsonTest, HooksHearOfChangesBeforeTheyHappen)
{
    auto cfg = Open("hooks.json", true);
    // Two hooks are needed to show the order of calls: they are told in the order they were added,
    // and the first one changes the configuration while the second is still waiting.
    RecordingHook first, second;
    cfg->AddCfgHook(&first);
    cfg->AddCfgHook(&second);
    cfg->AddCfgHook(&first); // once only
    cfg->AddCfgHook(nullptr);
    first.reenter = true;
    cfg->SetItemAttribute("P", "k", "one", -1, false);
    cfg->SetItemAttribute("P", "k", 2, -1, false);
    cfg->SetItemAttribute("P", "f", 0.5f, -1, false);
    cfg->AddItem("P", "o", false);
    cfg->SetAllCfg("{}");
    const std::vector<std::string> expected = {
        "set P/k=one was -",
        "set Hook/seen=one was -", // the hook's own change, told to every hook again
        "set P/k=2 was one",
        "set P/f=0.500000 was -",
        "item P/o was -",
        "all",
    };
    EXPECT_EQ(first.log, expected);
    // The nested set runs to its end inside the first hook's call, reaching both hooks before the
    // second has heard of the outer set. The first two entries therefore trade places in the
    // second log.
    std::vector<std::string> expectedSecond = expected; // second hears of the nested change first
    std::swap(expectedSecond[0], expectedSecond[1]);
    EXPECT_EQ(second.log, expectedSecond);

    // A hook removed during a notification is still told of that one, not of the next.
    first.log.clear();
    second.log.clear();
    first.removeOther = &second;
    cfg->SetItemAttribute("P", "k", "x", -1, false);
    cfg->SetItemAttribute("P", "k", "y", -1, false);
    // The old value reads as "-" because SetAllCfg("{}") above emptied the document. The change to
    // "y" is missing, since by then the second hook was off the list.
    EXPECT_EQ(second.log, std::vector<std::string>{"set P/k=x was -"});
    EXPECT_EQ(first.log.size(), 2u);
    cfg->RemoveAllCfgHook();
    cfg->SetItemAttribute("P", "k", "z", -1, false);
    // Still the two entries for "x" and "y": after RemoveAllCfgHook the set to "z" reaches nobody.
    EXPECT_EQ(first.log.size(), 2u);
    EXPECT_TRUE(cfg->IsChanged());
}

TEST_F(CfgJsonTest, SavesAreCompactGbkAndHonourReadOnly)
{
    // Item texts are handed over and stored as GBK bytes, so the expectations below join these
    // bytes in unchanged.
    const std::string name = Iconv("GBK", "UTF-8", "名称");
    ASSERT_FALSE(name.empty());
    // Laid out with line breaks so that a save is easy to spot: the file begins with "{\n" only
    // until the compact form replaces it.
    dir.write("save.json", "{\n  \"A\" : { \"k\" : \"v\" }\n}\n");
    {
        auto cfg = Open("save.json");
        cfg->SetItemAttribute("A", "name", name.c_str(), -1, false);
        EXPECT_EQ(dir.read("save.json").substr(0, 2), "{\n"); // not yet written
        EXPECT_EQ(cfg->FlushCfg(true), 0);
        EXPECT_EQ(dir.read("save.json"), "{\"A\": {\"k\": \"v\",\"name\": \"" + name + "\"}}");
        EXPECT_FALSE(cfg->IsChanged());
        // Left unflushed on purpose, so that the end of the block has something to save.
        cfg->SetItemAttribute("A", "k", "w", -1, false);
    }
    EXPECT_EQ(dir.read("save.json"), "{\"A\": {\"k\": \"w\",\"name\": \"" + name + "\"}}"); // at destruction

    dir.write("ro.json", R"({"A":1})");
    {
        auto cfg = Open("ro.json", true);
        // Asks for an immediate save. On a read-only object neither this nor the flush writes
        // anything, yet the flush still answers 0 and memory takes the change.
        cfg->SetItemAttribute("A", "k", "v", -1, true);
        EXPECT_EQ(cfg->FlushCfg(true), 0);
        EXPECT_EQ(cfg->SetAllCfg(R"({"B":2})"), 0);
        EXPECT_EQ(All(*cfg), R"({"B":2})");
    }
    EXPECT_EQ(dir.read("ro.json"), R"({"A":1})");
    // The refused saves must not leave a second file beside the original either.
    EXPECT_FALSE(Exists("ro.json.~new"));
}

TEST_F(CfgJsonTest, ReloadReplacesUnsavedChanges)
{
    dir.write("reload.json", R"({"A":{"k":"disk"}})");
    auto cfg = Open("reload.json");
    cfg->SetItemAttribute("A", "k", "memory", -1, false);
    char out[32];
    // The last argument reloads the file before reading, which throws away the unsaved "memory"
    // and with it the changed state.
    EXPECT_STREQ(cfg->GetItemAttribute("A", "k", out, sizeof out, -1, true), "disk");
    EXPECT_FALSE(cfg->IsChanged());
    dir.write("reload.json", R"({"A":{"k":"edited"}})");
    // The reload brings in "edited", which is not a number. The answer is 0 and not the default 5,
    // because the item exists.
    EXPECT_EQ(cfg->GetItemAttributeEx("A", "k", 5, -1, true), 0);
    EXPECT_EQ(Text(*cfg, "A", "k"), "edited");
}

TEST_F(CfgJsonTest, FilesThatDoNotParseAreSetAsideAndStartAfresh)
{
    // The closing braces are missing, so the text breaks off in the middle of an object.
    const std::string damaged = R"({"A": {"k": "v")";
    dir.write("datacache.json", damaged);
    {
        auto cfg = Open("datacache.json");
        EXPECT_EQ(All(*cfg), "{}");
        cfg->SetItemAttribute("PriChange/Status/vov_1", "Change", "1", -1, true);
    }
    // The damaged bytes are kept beside, under a name of their own; the changes made since are in the file.
    std::vector<std::string> aside;
    // The end of the new name is not known beforehand, so the directory is searched by prefix;
    // rfind with position 0 matches only at the start of a name.
    for (const auto& entry : std::filesystem::directory_iterator(dir.dir()))
        if (entry.path().filename().string().rfind("datacache.json.unreadable-", 0) == 0)
            aside.push_back(entry.path().filename().string());
    // An assertion and not an expectation, because the next line uses aside[0].
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(dir.read(aside[0]), damaged);
    auto again = Open("datacache.json");
    EXPECT_EQ(Text(*again, "PriChange/Status/vov_1", "Change"), "1");

    // A read-only file is never written, so it stays where it is and the object stays empty.
    dir.write("bad.json", damaged);
    {
        auto cfg = Open("bad.json", true);
        // Empty text, not "{}": the object holds no document at all. That is why the set below
        // leaves nothing behind and the getter still finds no value.
        EXPECT_EQ(All(*cfg), "");
        char buffer[16];
        EXPECT_EQ(cfg->GetAllCfg(buffer, sizeof buffer), 0);
        cfg->SetItemAttribute("A", "k", "w", -1, true);
        EXPECT_EQ(Text(*cfg, "A", "k"), "");
        // Text that does not parse is answered with 21, by SetAllCfg as well as by a reload.
        EXPECT_EQ(cfg->SetAllCfg("{oops"), 21);
        EXPECT_EQ(cfg->ReloadCfg(true), 21);
    }
    EXPECT_EQ(dir.read("bad.json"), damaged);

    // A reload that fails keeps the values in memory but drops the pending change: neither a flush nor the end of
    // the object writes them over the file that failed to load; a further change does.
    dir.write("later.json", R"({"A":{"k":"v"}})");
    {
        auto cfg = Open("later.json");
        cfg->SetItemAttribute("A", "k", "unsaved", -1, false);
        // Replaces the file behind the object's back while a change is pending, so that the reload
        // fails with something to lose.
        dir.write("later.json", "[broken");
        EXPECT_EQ(cfg->ReloadCfg(true), 21);
        EXPECT_EQ(Text(*cfg, "A", "k"), "unsaved");
        char buffer[64];
        // After the failed reload the whole text is no longer given out, although single items can
        // still be read.
        EXPECT_EQ(cfg->GetAllCfg(buffer, sizeof buffer), 0);
        EXPECT_FALSE(cfg->IsChanged());
        EXPECT_EQ(cfg->FlushCfg(true), 0);
        EXPECT_EQ(dir.read("later.json"), "[broken");
    }
    EXPECT_EQ(dir.read("later.json"), "[broken");
    dir.write("later.json", R"({"A":{"k":"v"}})");
    auto cfg = Open("later.json");
    cfg->SetItemAttribute("A", "k", "unsaved", -1, false);
    dir.write("later.json", "[broken");
    EXPECT_EQ(cfg->ReloadCfg(true), 21);
    // This one change marks the whole document as changed again, so the flush also writes the
    // earlier "unsaved" value that the failed reload had dropped from the pending changes.
    cfg->SetItemAttribute("A", "j", "later", -1, false);
    EXPECT_TRUE(cfg->IsChanged());
    EXPECT_EQ(cfg->FlushCfg(true), 0);
    EXPECT_EQ(dir.read("later.json"), R"({"A": {"k": "unsaved","j": "later"}})");
    char buffer[64];
    EXPECT_EQ(cfg->ReloadCfg(true), 0);
    // The 36 characters are those of the text just checked in the file, including the blank after
    // each colon.
    EXPECT_EQ(cfg->GetAllCfg(buffer, sizeof buffer), 36);
    EXPECT_EQ(cfg->GetAllCfg(buffer, 5), 0); // does not fit
}

// A save that fails (a full disk) keeps the changes pending, and the file as it was, until a save succeeds.
TEST_F(CfgJsonTest, AFailedSaveKeepsTheChangesForTheNextSave)
{
    // The plain and the enciphered form are both tried, as each must survive a failed save.
    for (const char* name : {"syscfg.json", "userset.dax"}) {
        SCOPED_TRACE(name);
        auto cfg = Open(name);
        cfg->SetItemAttribute("A", "k", "v", -1, false);
        ASSERT_EQ(cfg->FlushCfg(true), 0);
        // Kept as raw bytes, so that the enciphered file can be compared without deciphering it.
        const std::string saved = dir.read(name);
        cfg->SetItemAttribute("A", "k", "changed", -1, false);
        {
            // The limit lasts only for this block; the reads and the save at destruction that
            // follow need it lifted.
            FullDisk disk(0);
            if (!disk.active())
                GTEST_SKIP() << "file size limit cannot be set";
            EXPECT_FALSE(cfg->SaveCfgFile(nullptr));
        }
        EXPECT_EQ(dir.read(name), saved);
        EXPECT_TRUE(cfg->IsChanged());
        cfg.reset(); // the save at destruction now succeeds
        EXPECT_EQ(Text(*Open(name), "A", "k"), "changed");
    }
}

// A lost save reaches the core's log at its default level, with the system's reason (the log may well be on
// another disk than the one that is full; here a folder in the file's place refuses the save).
TEST_F(CfgJsonTest, AFailedSaveIsLoggedAtTheDefaultLevel)
{
    // A directory of its own for the log, apart from the one in which the save is made to fail.
    TempDir logs;
    XLog::GlobalLogInit(XLOG_ERR, logs.path("").c_str(), "DataModule.log", false);
    auto cfg = Open("syscfg.json");
    cfg->SetItemAttribute("A", "k", "v", -1, false);
    // Created after Open, so that loading sees a missing file and only the save meets the folder.
    ASSERT_TRUE(std::filesystem::create_directory(dir.path("syscfg.json")));
    EXPECT_FALSE(cfg->SaveCfgFile(nullptr));
    EXPECT_TRUE(cfg->IsChanged());
    g_globallog.Exit();
    const std::string log = logs.read("DataModule.log");
    EXPECT_NE(log.find("[ERR ]"), std::string::npos) << log;
    EXPECT_NE(log.find("配置文件(" + dir.path("syscfg.json") + ")打开失败"), std::string::npos) << log;
    // EISDIR is the error for opening a directory for writing, so its message shows that the
    // system's own reason reached the log.
    EXPECT_NE(log.find(strerror(EISDIR)), std::string::npos) << log;
    // The change is still pending and cfg is destroyed after this line, so its last save finds the
    // path free again.
    std::filesystem::remove(dir.path("syscfg.json"));
}

TEST_F(CfgJsonTest, FreedDocumentKeepsItsValues)
{
    dir.write("free.json", R"({"A":{"k":"v"}})");
    auto cfg = Open("free.json", true);
    cfg->FreeCfg();
    char buffer[64];
    // Freeing takes away the whole text only: the buffer form answers 0, while single items can
    // still be read and set.
    EXPECT_EQ(cfg->GetAllCfg(buffer, sizeof buffer), 0);
    EXPECT_EQ(Text(*cfg, "A", "k"), "v");
    cfg->SetItemAttribute("A", "j", "w", -1, false);
    EXPECT_EQ(Text(*cfg, "A", "j"), "w");
    EXPECT_EQ(cfg->ReloadCfg(true), 0);
    // 17 characters are {"A": {"k": "v"}} alone, so the reload restored the file's content and
    // dropped the unsaved j.
    EXPECT_EQ(cfg->GetAllCfg(buffer, sizeof buffer), 17);
}

TEST_F(CfgJsonTest, EncipheredFilesMatchBlowfishEcb)
{
    const std::string key = GetCfgFileKey();
    // The lengths fit the text plus at least three zero bytes, rounded up to whole blocks of 8: 5
    // + 3 fills one block, while 6 + 3 = 9 needs two. The pairs 5/6 and 13/14 sit on either side
    // of a step.
    struct Case {
        size_t textLength;
        size_t fileLength;
    } cases[] = {{0, 8}, {5, 8}, {6, 16}, {13, 16}, {14, 24}, {22, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textLength);
        std::string text(c.textLength, 'a');
        std::string stored = DaxEncipher(text.data(), text.size());
        ASSERT_EQ(stored.size(), c.fileLength);
        std::string padded = text + std::string(c.fileLength - c.textLength, '\0');
        EXPECT_EQ(stored, OpenSslBlowfish(key, padded, true));
    }

    // Written by the configuration, read back by the oracle.
    {
        auto cfg = Open("cfg.dax");
        EXPECT_EQ(cfg->SetAllCfg(R"({"A":"B"})"), 0);
    }
    std::string stored = dir.read("cfg.dax");
    ASSERT_EQ(stored.size(), 16u);
    EXPECT_EQ(OpenSslBlowfish(key, stored, false), std::string(R"({"A": "B"})") + std::string(6, '\0'));

    // A tail shorter than a block is passed as stored.
    std::string body = R"({"k":"0123456789"})"; // 18 bytes: two blocks deciphered, then a tail of 2
    // Only the first 16 bytes are enciphered; the last two, a quote and a brace, are appended in
    // plain form.
    std::string file = OpenSslBlowfish(key, body.substr(0, 16), true) + body.substr(16);
    dir.write("tail.dax", file);
    std::string loaded = file;
    DaxDecipher(loaded);
    EXPECT_EQ(loaded, body);
    auto cfg = Open("tail.dax");
    EXPECT_EQ(Text(*cfg, "/", "k"), "0123456789");

    // Bytes that do not decipher to JSON are set aside, and the object starts empty.
    dir.write("seven.dax", R"({"a":[1)");
    // Seven bytes are less than one block, so they pass through as stored, and the unfinished
    // array then fails to parse.
    EXPECT_EQ(All(*Open("seven.dax")), "{}");
    // The object had no changes when it was destroyed, so no new file took the place of the one
    // moved away.
    EXPECT_FALSE(Exists("seven.dax"));
}

TEST_F(CfgJsonTest, KeyIsASetting)
{
    // The key is shared by the whole process. It is put back before the check, so that a failure
    // here cannot leave other tests with the wrong key.
    const std::string original = GetCfgFileKey();
    SetCfgFileKey("another key");
    std::string stored = DaxEncipher("x", 1);
    SetCfgFileKey(original);
    EXPECT_EQ(stored, OpenSslBlowfish("another key", std::string("x") + std::string(7, '\0'), true));
}

TEST_F(CfgJsonTest, AnyThreadMayCall)
{
    auto cfg = Open("threads.json");
    struct Counting : ICfgHook {
        void OnItemChange(ILocalCfg*, const char*, const char*) override { ++calls; }
        void OnAttributeChange(ILocalCfg*, const char*, const char*, const char*) override { ++calls; }
        void OnSetAllCfg(ILocalCfg*) override { ++calls; }
        int calls = 0; // guarded by the configuration's lock
    } hook;
    cfg->AddCfgHook(&hook);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&cfg, t] {
            // Each thread has a member of its own, so the value read back must be the one it just
            // wrote, whatever the others do meanwhile.
            const std::string path = "T" + std::to_string(t);
            for (int i = 0; i < 200; i++) {
                cfg->SetItemAttribute(path.c_str(), "n", i, -1, false);
                EXPECT_EQ(cfg->GetItemAttribute(path.c_str(), "n", -1, false), i);
                cfg->AddJsonArrayItem(path.c_str(), "L", false);
                // Saves at i = 0, 50, 100 and 150, so that writing the file overlaps with changes
                // from the other threads.
                if (i % 50 == 0)
                    cfg->FlushCfg(true);
                char buffer[4096];
                cfg->GetAllCfg(buffer, sizeof buffer);
            }
        });
    // The joins come before hook.calls is read, so that read needs no lock.
    for (std::thread& thread : threads)
        thread.join();
    // Each of the 4 * 200 rounds notifies twice, once for the set and once for the added row, 1600
    // in all; reading and flushing notify nobody.
    EXPECT_EQ(hook.calls, 4 * 200 * 2);
    EXPECT_EQ(cfg->FlushCfg(true), 0);
    auto again = Open("threads.json", true);
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(again->GetItemAttribute(("T" + std::to_string(t)).c_str(), "n", -1, false), 199);
}
