/*
 * Reads the per-skin colour files and the size file through ReadXml, and answers colour, size and
 * font lookups from nested hashes. The two shared instances are built on first use and are const
 * from then on, so lookups only read them. The colour tables sit in a list in the order of
 * KivUtil's skin list, and a skin's number is its position there. Size lookups find an item, take
 * its text and turn it into a number at that moment, scaled by one of three rate rows loaded with
 * the table.
 */
#include "util/SkinTables.h"

#include "client/records/XmlReader.h"
#include "platform/KivFont.h"
#include "util/KivUtil.h"
#include "platform/FileIO.h"

#include <QFile>
#include <QVariant>

#include <algorithm>
#include <memory>

namespace {

constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// The parsed file, or nothing when it cannot be read or parsed.
std::unique_ptr<XmlDocument> ReadXml(const QString& path)
{
    QFile file(path);
    // The size is checked before readAll, so a file over 16 MiB is refused without being loaded
    // into memory.
    if (!platform::openUserFile(file, QIODevice::ReadOnly) || file.size() > kMaxFileSize)
        return nullptr;
    auto document = std::make_unique<XmlDocument>(file.readAll());
    return document->rootElement().isNull() ? nullptr : std::move(document);
}

double Number(const QString& text)
{
    return text.trimmed().toDouble(); // 0 for no number
}

const QColor kWhite = QColor::fromRgbF(1, 1, 1, 1);

} // namespace

const KivColorSet& KivColorSet::sharedInstance()
{
    // The static is initialised once, even when several threads arrive together. The skin list is
    // taken at that moment: a skin added later has no table here, and with no list at all every
    // lookup answers white.
    static const KivColorSet instance = [] {
        KivColorSet set;
        for (const KivColorCfg& skin : KivUtil::GetAllSkinCfg().value_or(QList<KivColorCfg>()))
            set.initXML(skin.folderName);
        return set;
    }();
    return instance;
}

void KivColorSet::initXML(const QString& folderName)
{
    Table table;
    const auto document =
        ReadXml(QStringLiteral("%1/skin/%2/color_set.xml").arg(KivUtil::GetHomePath(), folderName));
    const XmlNode nodes = document ? document->rootElement().firstNodeForXPath(QStringLiteral("/Nodes")) : XmlNode();
    if (!nodes.isNull()) {
        for (const XmlNode& groupNode : nodes.nodesForXPath(QStringLiteral("./*"))) {
            const QString groupName = groupNode.name();
            if (groupName.isEmpty())
                continue;
            QHash<QString, QColor> group;
            for (const XmlNode& colour : groupNode.nodesForXPath(QStringLiteral("./*"))) {
                const QString name = colour.GetAttributeStringValue(QStringLiteral("name"));
                const QString r = colour.GetAttributeStringValue(QStringLiteral("R"));
                const QString g = colour.GetAttributeStringValue(QStringLiteral("G"));
                const QString b = colour.GetAttributeStringValue(QStringLiteral("B"));
                // A colour lacking its name or a channel is left out, so a lookup of it goes on to
                // "Default" instead of finding a half-read colour.
                if (name.isEmpty() || r.isEmpty() || g.isEmpty() || b.isEmpty())
                    continue;
                // A missing opacity means opaque, whereas one that is present but not a number
                // reads as 0, fully transparent.
                QString opacity = colour.GetAttributeStringValue(QStringLiteral("Opacity"));
                if (opacity.isEmpty())
                    opacity = QStringLiteral("1");
                // Channels are written 0 to 255 and opacity 0 to 1, so only the channels are
                // divided. R "128" gives about 0.502; R "300" gives 1.18 and is held at 1.
                auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
                group.insert(name, QColor::fromRgbF(static_cast<float>(unit(Number(r) / 255)),
                                                    static_cast<float>(unit(Number(g) / 255)),
                                                    static_cast<float>(unit(Number(b) / 255)),
                                                    static_cast<float>(unit(Number(opacity)))));
            }
            // A repeated group name replaces the earlier group whole; their colours are not
            // merged.
            table.insert(groupName, group);
        }
    }
    // A skin whose file is missing or does not load still takes its place, with an empty table (every lookup of it
    // answers white): without it every later skin would answer with the colours of the skin after it.
    m_ColorDict.append(table);
}

QColor KivColorSet::GetColor(const QString& group, const QString& name) const
{
    return GetColor(group, name, static_cast<uint64_t>(KivUtil::GetSkinScheme()));
}

// The pointer leads into m_ColorDict, so use it before any further initXML call.
const QHash<QString, QColor>* KivColorSet::Group(const QString& group, uint64_t skin) const
{
    // Compared unsigned, before the cast to a signed index, so a huge number such as a wrapped
    // negative one is rejected here.
    if (skin >= static_cast<uint64_t>(m_ColorDict.size()))
        return nullptr;
    const Table& table = m_ColorDict[static_cast<qsizetype>(skin)];
    const auto found = table.constFind(group);
    return found != table.constEnd() ? &*found : nullptr;
}

// "Default" is tried only when the group exists but lacks the name. An unknown group or skin
// answers white at once, even if "Default" holds that name.
QColor KivColorSet::GetColor(const QString& group, const QString& name, uint64_t skin) const
{
    const auto* colours = Group(group, skin);
    if (!colours)
        return kWhite;
    if (colours->contains(name))
        return colours->value(name);
    const auto* fallback = Group(QStringLiteral("Default"), skin);
    return fallback && fallback->contains(name) ? fallback->value(name) : kWhite;
}

bool KivColorSet::ColorExist(const QString& group, const QString& name) const
{
    return ColorExist(group, name, static_cast<uint64_t>(KivUtil::GetSkinScheme()));
}

// Looks in the named group only, so it can answer false for a name that GetColor still resolves
// through "Default".
bool KivColorSet::ColorExist(const QString& group, const QString& name, uint64_t skin) const
{
    const auto* colours = Group(group, skin);
    return colours && colours->contains(name);
}

const KivSizeSet& KivSizeSet::sharedInstance()
{
    static const KivSizeSet instance = [] {
        KivSizeSet set;
        set.initXML(KivUtil::GetHomePath() + QStringLiteral("/syscfg/size_set.xml"));
        return set;
    }();
    return instance;
}

void KivSizeSet::initXML(const QString& path)
{
    // Cleared before reading, so a failed load leaves no items and zero rates, and size lookups
    // then answer 0.
    m_IValueDict.clear();
    m_font = m_size = m_imgSize = {};
    const auto document = ReadXml(path);
    if (!document)
        return;
    const XmlNode root = document->rootElement();
    static const char* const kAttributes[] = {"Ivalue", "Ivalue0", "Ivalue1", "Ivalue2", "Ivalue3", "Ivalue4", "Bold"};
    const XmlNode nodes = root.firstNodeForXPath(QStringLiteral("/Root/Nodes"));
    if (!nodes.isNull()) {
        for (const XmlNode& groupNode : nodes.nodesForXPath(QStringLiteral("./*"))) {
            QHash<QString, Item> group; // a later group of the same name replaces the earlier one
            for (const XmlNode& itemNode : groupNode.nodesForXPath(QStringLiteral("./*"))) {
                const QString name = itemNode.GetAttributeStringValue(QStringLiteral("name"));
                if (name.isEmpty())
                    continue;
                Item item;
                for (const char* attribute : kAttributes) {
                    const QString value = itemNode.GetAttributeStringValue(QString::fromLatin1(attribute));
                    // Empty attributes are not stored; GetFValue relies on this when it takes an
                    // empty "Ivalue" as the sign to use "Ivalue3".
                    if (!value.isEmpty())
                        item.insert(QString::fromLatin1(attribute), value);
                }
                // An item without any of the attributes is still stored. Find then stops at it,
                // its size is 0 and "Default" is not consulted.
                group.insert(name, item);
            }
            m_IValueDict.insert(groupNode.name(), group);
        }
    }
    // Fills one rate row from the attributes em0 to em4. A missing node leaves the row at zero, so
    // items with an "Ivalue" come out as 0 while those with only "Ivalue3" keep their size.
    auto rates = [&root](const char* query, std::array<double, 5>& into) {
        const XmlNode node = root.firstNodeForXPath(QString::fromLatin1(query));
        if (node.isNull())
            return;
        for (int i = 0; i < 5; ++i)
            into[static_cast<size_t>(i)] = static_cast<float>(Number(node.GetAttributeStringValue(QStringLiteral("em%1").arg(i))));
    };
    rates("/Root/Rate/IOS/Font", m_font);
    rates("/Root/Rate/IOS/Size", m_size);
    rates("/Root/Rate/IOS/ImgSize", m_imgSize);
}

// Null for an unknown group, without a look at "Default", which serves only names missing from an
// existing group.
const KivSizeSet::Item* KivSizeSet::Find(const QString& group, const QString& name) const
{
    const auto found = m_IValueDict.constFind(group);
    if (found == m_IValueDict.constEnd())
        return nullptr;
    const auto item = found->constFind(name);
    if (item != found->constEnd())
        return &*item;
    const auto fallback = m_IValueDict.constFind(QStringLiteral("Default"));
    if (fallback == m_IValueDict.constEnd())
        return nullptr;
    const auto defaultItem = fallback->constFind(name);
    return defaultItem != fallback->constEnd() ? &*defaultItem : nullptr;
}

// Only the last rate counts. With em3 at 1.5, an "Ivalue" of "10" gives 15, while an item with
// just "Ivalue3" of "18" gives 18 whatever the rate.
double KivSizeSet::GetFValue(const QString& group, const QString& name, double, double, double, double em3) const
{
    const Item* item = Find(group, name);
    if (!item)
        return 0;
    const QString base = item->value(QStringLiteral("Ivalue"));
    if (!base.isEmpty())
        return Number(base) * em3;
    return Number(item->value(QStringLiteral("Ivalue3")));
}

double KivSizeSet::GetFont(const QString& group, const QString& name) const
{
    return GetFValue(group, name, m_font[0], m_font[1], m_font[2], m_font[3]);
}

double KivSizeSet::GetSize(const QString& group, const QString& name) const
{
    return GetFValue(group, name, m_size[0], m_size[1], m_size[2], m_size[3]);
}

double KivSizeSet::GetImgSize(const QString& group, const QString& name) const
{
    return GetFValue(group, name, m_imgSize[0], m_imgSize[1], m_imgSize[2], m_imgSize[3]);
}

namespace {

// The platform's reading of a text as a boolean: "Y", "y", "T", "t" or a digit 1-9 at the start, after blanks and
// zeros.
bool ReadsTrue(const QString& text)
{
    QString t = text.trimmed();
    // Strips zeros and signs in any order: "007" leaves "7" and is true, "-1" is true, "000"
    // leaves nothing and is false.
    while (t.startsWith(QLatin1Char('0')) || t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-')))
        t.remove(0, 1);
    if (t.isEmpty())
        return false;
    const QChar c = t[0];
    return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t') ||
           (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
}

} // namespace

// Size and weight come from the same item, since GetFont searches through Find as well. When
// nothing is found, the size passed on is 0 and the font is not bold.
QFont KivSizeSet::GetBoldFont(const QString& group, const QString& name) const
{
    const Item* item = Find(group, name);
    return kivFontOfSize(GetFont(group, name), item && ReadsTrue(item->value(QStringLiteral("Bold"))));
}

// Does not use Find: an item present only in "Default" with Bold "1" is bold for GetBoldFont but
// answers false here.
bool KivSizeSet::isFontBold(const QString& group, const QString& name) const
{
    const auto found = m_IValueDict.constFind(group);
    if (found == m_IValueDict.constEnd())
        return false;
    const auto item = found->constFind(name);
    return item != found->constEnd() && ReadsTrue(item->value(QStringLiteral("Bold")));
}
