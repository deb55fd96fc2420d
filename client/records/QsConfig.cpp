/*
 * Turns the bundle's broker configuration XML into one JyConfig and appends lines to a text log.
 * Construction sets the log path and runs loadjyconfig, which fetches the file's bytes and passes
 * them to parseConfiguration. That checks the encoding, finds the first classification item and
 * hands it to readClassification, which fills the result section by section with the small readers
 * above it. The reading functions share no state and return their records by value or fill the one
 * they are given, so a load that fails part way leaves jyconfigs untouched.
 */
#include "client/records/QsConfig.h"

#include "client/records/NumberText.h"
#include "client/records/XmlReader.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"

#include <QDateTime>
#include <QStringDecoder>

namespace {

// The flag is false for quote sites only: their TradVer attribute is not looked at and tradever
// keeps the initial value of TradeSite.
TradeSite readSite(const XmlNode& item, bool withTradeVersion)
{
    TradeSite site;
    site.sname = item.GetAttributeStringValue(QStringLiteral("Name"));
    site.ip = item.GetAttributeStringValue(QStringLiteral("Address"));
    if (withTradeVersion)
        site.tradever = item.GetAttrbuteBoolValue(QStringLiteral("TradVer"));
    site.yybids = item.GetAttributeStringValue(QStringLiteral("yybids"));
    site.nport = item.GetAttrbuteIntValue(QStringLiteral("Port"));
    site.weight = item.GetAttrbuteIntValue(QStringLiteral("Weight"));
    site.hosttype = item.GetAttrbuteIntValue(QStringLiteral("HostType"));
    return site;
}

GridCellInfo readGridCell(const XmlNode& item)
{
    GridCellInfo cell;
    cell.cellID = item.GetAttrbuteIntValue(QStringLiteral("id"));
    cell.cellName = item.GetAttributeStringValue(QStringLiteral("name"));
    cell.cellWidth = item.GetAttrbuteIntValue(QStringLiteral("width"));
    const QString sortId = item.GetAttributeStringValue(QStringLiteral("sortid"));
    // An empty text becomes -1 so that it stays distinct from a written 0. "12" gives 12, while a
    // text that is not a number, such as "abc", gives 0 and not -1.
    cell.cellSortID = sortId.isEmpty() ? -1 : leadingInt32(sortId);
    cell.cellShowFlag = item.GetAttrbuteBoolValue(QStringLiteral("showFlag"));
    cell.cellFixFlag = item.GetAttrbuteBoolValue(QStringLiteral("fixFlag"));
    cell.cellMarktet = item.GetAttrbuteIntValue(QStringLiteral("marketFlag"));
    return cell;
}

// XML names are case-sensitive and the attribute spellings follow no single style, so each literal
// must stay exactly as the configuration writes it, whatever the field beside it is called.
Misc readMisc(const XmlNode& option)
{
    Misc misc;
    misc.swapcombo = option.GetAttrbuteIntValue(QStringLiteral("SwapCombo"));
    misc.coloryzm = option.GetAttrbuteIntValue(QStringLiteral("ColorYzm"));
    misc.zjzhmaxlen = option.GetAttrbuteIntValue(QStringLiteral("ZJZHMaxLen"));
    misc.mustdigitpwd = option.GetAttrbuteIntValue(QStringLiteral("MustDigitPwd"));
    misc.mustaccountlen = option.GetAttrbuteIntValue(QStringLiteral("MustAccountLen"));
    misc.maxaccountlen = option.GetAttrbuteIntValue(QStringLiteral("MaxAccountLen"));
    misc.aqfscombo = option.GetAttrbuteIntValue(QStringLiteral("AqfsCombo"));
    misc.hascxmode = option.GetAttrbuteIntValue(QStringLiteral("HasCxMode"));
    misc.nyybweight = option.GetAttrbuteIntValue(QStringLiteral("YybWeight"));
    misc.vipxmb = option.GetAttrbuteIntValue(QStringLiteral("VipXMB"));
    misc.bsupportlimitmode = option.GetAttrbuteBoolValue(QStringLiteral("SUPPORTLIMITMOD"));
    misc.urlapplyAuthpass = option.GetAttributeStringValue(QStringLiteral("UrlApplyAuthPass"));
    misc.urlmodifyAuthpass = option.GetAttributeStringValue(QStringLiteral("UrlModifyAuthPass"));
    return misc;
}

// "start-end;" segments; at most ten are kept, a final segment without ";" is ignored, and a segment without
// "-" is skipped.
void readRanges(YybRange& range, const QString& prefix)
{
    // A view into prefix, so cutting segments off copies no text; prefix must outlive the loop,
    // which the temporary passed by readBranchMap does. For "100-199;abc;300-399" the first
    // segment gives the range 100 to 199, "abc" has no dash and is skipped, and "300-399" has no
    // closing semicolon and ends the loop, leaving nRealNum at 1.
    QStringView rest(prefix);
    while (true) {
        const qsizetype semicolon = rest.indexOf(u';');
        // Tested before a segment is stored, because nRealNum is also the index of the next free
        // slot and must stay below kMaxRanges when the setters are called.
        if (semicolon < 0 || range.nRealNum >= YybRange::kMaxRanges)
            return;
        const QStringView segment = rest.left(semicolon);
        rest = rest.mid(semicolon + 1);
        // The first dash splits the segment, and a side without a number counts as 0: "100-" gives
        // the range 100 to 0.
        const qsizetype dash = segment.indexOf(u'-');
        if (dash < 0)
            continue;
        range.SetStartRange(range.nRealNum, leadingInt32(segment.left(dash)));
        range.SetEndRange(range.nRealNum, leadingInt32(segment.mid(dash + 1)));
        // Advanced only once both ends are stored, so a skipped segment uses up no slot.
        ++range.nRealNum;
    }
}

// Each ITEM adds an entry, even when its Prefix yields no range; such an entry has an ID and an
// nRealNum still at its initial value. Readers must go by nRealNum and not expect at least one
// range.
Vyyb readBranchMap(const XmlNode& map)
{
    Vyyb vyyb;
    vyyb.maxaccountlen = map.GetAttrbuteIntValue(QStringLiteral("MAXACCOUNTLEN"));
    vyyb.mustaccountlen = map.GetAttrbuteIntValue(QStringLiteral("MUSTACCOUNTLEN"));
    vyyb.headlen = map.GetAttrbuteIntValue(QStringLiteral("HEADLEN"));
    for (const XmlNode& item : map.nodesForXPath(QStringLiteral("./yybs/ITEM"))) {
        YybRange range;
        range.id = item.GetAttrbuteIntValue(QStringLiteral("ID"));
        readRanges(range, item.GetAttributeStringValue(QStringLiteral("Prefix")));
        vyyb.yybrange.append(range);
    }
    return vyyb;
}

// Sections are independent and may be absent, in which case their fields keep the initial values
// of JyConfig. The one order that matters is VersionParams before StyleParams, because the style
// section writes into the version record. The paths begin with "./" to stay below this item; a
// path beginning with "//" would search the whole document and pick up sections of other items.
JyConfig readClassification(const XmlNode& item)
{
    JyConfig config;
    config.qsmc = item.GetAttributeStringValue(QStringLiteral("QsTag"));
    config.classfication = item.GetAttributeStringValue(QStringLiteral("ClassificationName"));
    config.qsid = item.GetAttrbuteIntValue(QStringLiteral("QsId"));
    config.qsjc = item.GetAttributeStringValue(QStringLiteral("QsJc"));

    // Both helpers hold item by reference and are used only within this call. The paths are plain
    // ASCII literals, so the Latin-1 conversion loses nothing.
    const auto first = [&item](const char* path) { return item.firstNodeForXPath(QString::fromLatin1(path)); };
    const auto every = [&item](const char* path) { return item.nodesForXPath(QString::fromLatin1(path)); };

    if (const XmlNode site = first("./Site"); !site.isNull())
        config.bfindbestSite = site.GetAttrbuteBoolValue(QStringLiteral("bfindbest"));
    // One list in the file feeds two in the model: host type 0 goes to tradesite, any other value
    // to xytradesite, each in file order. Host types 0, 1, 0 give two entries in the first and one
    // in the second.
    for (const XmlNode& node : every("./Site/ITEM")) {
        const TradeSite site = readSite(node, true);
        (site.hosttype != 0 ? config.xytradesite : config.tradesite).append(site);
    }

    if (const XmlNode vip = first("./VipSite"); !vip.isNull())
        config.bfindbestVipSite = vip.GetAttrbuteBoolValue(QStringLiteral("bfindbest"));
    // These sites are not split by host type; the value is still kept in each entry's hosttype.
    for (const XmlNode& node : every("./VipSite/ITEM"))
        config.viptradesite.append(readSite(node, true));

    if (const XmlNode hq = first("./HQSite"); !hq.isNull())
        config.bfindbesthqSite = hq.GetAttrbuteBoolValue(QStringLiteral("bfindbest"));
    for (const XmlNode& node : every("./HQSite/ITEM"))
        config.hqsite.append(readSite(node, false));

    for (const XmlNode& node : every("./LoginMode/ITEM")) {
        // The values are matched to the members by position. The two integers could be swapped
        // without a compile error, so keep this order in step with the declaration of LoginMode.
        config.loginmode.append(LoginMode{node.GetAttrbuteIntValue(QStringLiteral("AccountType")),
                                          node.GetAttrbuteIntValue(QStringLiteral("HostType")),
                                          node.GetAttributeStringValue(QStringLiteral("Prompt"))});
    }

    for (const XmlNode& node : every("./Branch/ITEM")) {
        // Positional as well: three integers, then three texts. ID is kept as text here, unlike
        // the ID of a branch range, which is read as an integer.
        config.yybs.append(Yybs{node.GetAttrbuteIntValue(QStringLiteral("AutoFill")),
                                node.GetAttrbuteIntValue(QStringLiteral("NoPrefix")),
                                node.GetAttrbuteIntValue(QStringLiteral("HostType")),
                                node.GetAttributeStringValue(QStringLiteral("ID")),
                                node.GetAttributeStringValue(QStringLiteral("Name")),
                                node.GetAttributeStringValue(QStringLiteral("Prefix"))});
    }

    for (const XmlNode& node : every("./SecurityMode/ITEM")) {
        config.secure.append(SecureMode{node.GetAttrbuteIntValue(QStringLiteral("SecurityType")),
                                        node.GetAttributeStringValue(QStringLiteral("Prompt"))});
    }
    // Keeps the list from ever being empty: when the file names no security mode, a single one of
    // type 0 with a fixed prompt stands in, so code that takes the first entry has one.
    if (config.secure.isEmpty())
        config.secure.append(SecureMode{0, QStringLiteral("澄岳轩加密")});

    for (const XmlNode& node : every("./GridParams/ITEM"))
        config.gridCellInfoArray.append(readGridCell(node));

    if (const XmlNode option = first("./Misc/Option"); !option.isNull())
        config.pmisc = readMisc(option);

    if (const XmlNode map = first("./BranchMap"); !map.isNull())
        config.vyybs = readBranchMap(map);

    if (const XmlNode set = first("./LOGINSET"); !set.isNull()) {
        // Six integers matched by position; a changed order would compile and silently exchange
        // limits and types.
        config.loginsets = LoginSet{set.GetAttrbuteIntValue(QStringLiteral("buse")),
                                    set.GetAttrbuteIntValue(QStringLiteral("PwdMaxLength")),
                                    set.GetAttrbuteIntValue(QStringLiteral("pwdType")),
                                    set.GetAttrbuteIntValue(QStringLiteral("AuthMaxLength")),
                                    set.GetAttrbuteIntValue(QStringLiteral("AuthType")),
                                    set.GetAttrbuteIntValue(QStringLiteral("MAXZHLEN"))};
    }

    if (const XmlNode network = first("./Network"); !network.isNull()) {
        // Created before the timeouts are looked for, so that a Network element without a Timeout
        // child still counts as present, with the initial timeouts of NetWorkConfig.
        config.network = NetWorkConfig{};
        if (const XmlNode timeout = network.firstNodeForXPath(QStringLiteral("./Timeout")); !timeout.isNull()) {
            config.network->njobtimeout = timeout.GetAttrbuteIntValue(QStringLiteral("JobTimeout"));
            config.network->nconnecttimeout = timeout.GetAttrbuteIntValue(QStringLiteral("ConnectTimeout"));
        }
    }

    if (const XmlNode update = first("./UpdateInfo"); !update.isNull()) {
        config.fversion = update.GetAttributeStringValue(QStringLiteral("MainVer"));
        config.assversion = update.GetAttributeStringValue(QStringLiteral("AssVer"));
        config.updatetag = update.GetAttributeStringValue(QStringLiteral("UpdateTag"));
    }
    // Uses the same attribute names as UpdateInfo but fills the separate _mac fields, so neither
    // section overwrites the other. No update tag is read here.
    if (const XmlNode mach = first("./MachInfo"); !mach.isNull()) {
        config.fversion_mac = mach.GetAttributeStringValue(QStringLiteral("MainVer"));
        config.assversion_mac = mach.GetAttributeStringValue(QStringLiteral("AssVer"));
    }

    if (const XmlNode hq = first("./HqParams"); !hq.isNull()) {
        HqParamInfo params; // the sort span and lock span are not in the file and keep their initial values
        params.bautocheckfast = hq.GetAttrbuteBoolValue(QStringLiteral("autocheckfast"));
        params.bautorefreshhq = hq.GetAttrbuteBoolValue(QStringLiteral("autorefreshhq"));
        params.nhqrefreshspan = hq.GetAttrbuteIntValue(QStringLiteral("hqrefreshspan"));
        params.nfontsize = hq.GetAttrbuteIntValue(QStringLiteral("fontsize"));
        config.hqParams = params;
    }

    if (const XmlNode links = first("./ZxLinks"); !links.isNull()) {
        ZxLinkInfo info;
        // The main link comes from the attributes of the ZxLinks element itself, the others from
        // its ITEM children. The children are read only when the element exists, and zxLinks is
        // assigned once, complete.
        info.mainlink = ZxLinks{links.GetAttributeStringValue(QStringLiteral("mainName")),
                                links.GetAttributeStringValue(QStringLiteral("mainUrl"))};
        for (const XmlNode& node : every("./ZxLinks/ITEM")) {
            info.linkItems.append(ZxLinks{node.GetAttributeStringValue(QStringLiteral("name")),
                                          node.GetAttributeStringValue(QStringLiteral("url"))});
        }
        config.zxLinks = info;
    }

    if (const XmlNode jy = first("./JyParams"); !jy.isNull())
        config.jyParams = JyParamInfo{jy.GetAttrbuteIntValue(QStringLiteral("lockscreenspan"))};

    // Must be read before StyleParams, which adds blzdone to this record; until then blzdone has
    // its initial value, and it keeps it when there is no style section.
    if (const XmlNode version = first("./VersionParams"); !version.isNull()) {
        VersionParam param;
        param.hostUpdate = version.GetAttrbuteIntValue(QStringLiteral("hostupdate"));
        param.riskUpdate = version.GetAttrbuteIntValue(QStringLiteral("riskupdate"));
        param.serviceUpdate = version.GetAttrbuteIntValue(QStringLiteral("serviceupdate"));
        param.zxUpdate = version.GetAttrbuteIntValue(QStringLiteral("zxupdate"));
        config.versionParams = param;
    }

    if (const XmlNode style = first("./StyleParams"); !style.isNull()) {
        StyleParams params;
        params.colorStyle = style.GetAttrbuteIntValue(QStringLiteral("colorStyle"));
        params.paomaStyle = style.GetAttrbuteIntValue(QStringLiteral("paomaStyle"));
        params.lanStyle = style.GetAttrbuteIntValue(QStringLiteral("lanStyle"));
        params.backStyle = style.GetAttrbuteIntValue(QStringLiteral("backStyle"));
        config.styleParams = params;
        // The price-adjustment style is kept with the version flags; without them it has nowhere to go.
        if (config.versionParams)
            config.versionParams->blzdone = style.GetAttrbuteIntValue(QStringLiteral("fqStyle"));
    }
    return config;
}

} // namespace

// Nothing is reported when the load fails; an empty jyconfigs is the only sign of it.
QsConfig::QsConfig()
{
    logcachefile = platform::UserFolders::applicationSupportDirectory() +
                   QStringLiteral("/mwpd_macosx/Library/Caches/rorudur/RVKM/T0002/wtdata/log.txt");
    loadjyconfig();
}

std::optional<JyConfig> QsConfig::parseConfiguration(const QByteArray& text)
{
    // The conversion happens when the decoder's result is turned into the QString, so the error
    // flag means something only after that line. Invalid bytes would otherwise become replacement
    // characters and be read as names or addresses.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(text);
    if (utf8.hasError())
        return std::nullopt;
    const XmlDocument document(decoded.toUtf8());
    // The path matches at any depth and the first match in the document is taken. No parse error
    // is asked for separately, so the null test below also covers text that is not well-formed
    // XML.
    const XmlNode item = document.rootElement().firstNodeForXPath(QStringLiteral("//Classification/ITEM"));
    if (item.isNull())
        return std::nullopt;
    return readClassification(item);
}

// Each early return comes before the assignment, so a missing resource, an unreadable file or an
// unusable text keeps whatever was loaded before.
void QsConfig::loadjyconfig()
{
    const QString path = platform::Bundle::pathForResource(QStringLiteral("eTrade"), QStringLiteral("xml"));
    if (path.isEmpty())
        return;
    const std::optional<QByteArray> bytes = platform::readWholeFile(path);
    if (!bytes)
        return;
    // The list is replaced, not appended to, so loading again does not pile up duplicates.
    if (std::optional<JyConfig> config = parseConfiguration(*bytes))
        jyconfigs = {*config};
}

// The whole log is read, extended in memory and written back, so the cost of a call grows with the
// size of the log.
void QsConfig::SetLog(const QString& text)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd:HHmmss"));
    // A log that cannot be read, as before the first entry, counts as empty, and the file written
    // then starts with the new line.
    const QString old = QString::fromUtf8(platform::readWholeFile(logcachefile).value_or(QByteArray()));
    // The stamp is local time. The text goes in as it is: a carriage return inside it looks like
    // the end of an entry to whoever splits the log.
    const QString line = stamp + QStringLiteral("---/") + text + QLatin1Char('\r');
    platform::writeFileAtomically(logcachefile, (old + line).toUtf8());
}
