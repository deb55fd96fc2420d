/*
 * Loads an XML table of paired listings into rows of four strings and finds either half of a row
 * from the other by a linear search. sharedInstance reads the home folder's file on first use and
 * keeps that result for the rest of the run, so a later change to the file is not seen.
 */
#include "util/AHBlockInfo.h"

#include "client/records/XmlReader.h"
#include "util/KivUtil.h"
#include "platform/FileIO.h"

#include <QFile>

namespace {

// The settings files of the client are small; anything larger is not one of them.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

} // namespace

AHBlockInfo AHBlockInfo::LoadFrom(const QString& path)
{
    AHBlockInfo info;
    QFile file(path);
    if (!platform::openUserFile(file, QIODevice::ReadOnly) || file.size() > kMaxFileSize)
        return info;
    const XmlDocument document(file.readAll());
    const XmlNode root = document.rootElement();
    if (root.isNull())
        return info;
    static const char* const kAttributes[] = {"HKcode", "HKsetcode", "ABcode", "ABsetcode"};
    for (const XmlNode& item : root.nodesForXPath(QStringLiteral("/profileOfsystem/Classification/ITEM"))) {
        QStringList pair;
        for (const char* attribute : kAttributes) {
            const QString value = item.GetAttributeStringValue(QString::fromLatin1(attribute));
            // An empty attribute ends the row early; with fewer than four parts it fails the size
            // check below, so the whole ITEM is dropped rather than stored with a gap.
            if (value.isEmpty())
                break;
            pair.append(value);
        }
        if (pair.size() == 4)
            info.m_pairs.append(pair);
    }
    return info;
}

const AHBlockInfo& AHBlockInfo::sharedInstance()
{
    static const AHBlockInfo instance = LoadFrom(KivUtil::GetHomePath() + QStringLiteral("/config/ahblock.xml"));
    return instance;
}

std::optional<QStringList> AHBlockInfo::GetHStock(const QString& code, unsigned /*setcode*/) const
{
    // The comparison is exact and case-sensitive, and file order decides between rows that share a
    // code.
    for (const QStringList& pair : m_pairs) {
        if (pair.size() == 4 && pair[2] == code)
            return QStringList{pair[0], pair[1]};
    }
    return std::nullopt;
}

std::optional<QStringList> AHBlockInfo::GetABStock(const QString& code, unsigned /*setcode*/) const
{
    for (const QStringList& pair : m_pairs) {
        if (pair.size() == 4 && pair[0] == code)
            return QStringList{pair[2], pair[3]};
    }
    return std::nullopt;
}
