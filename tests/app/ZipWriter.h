/*
 * Packs byte strings held in memory into a new zip on disk, deflating them one by one in the given
 * order.
 */
#pragma once
// A zip archive written for a test, such as the home archive of a bundle.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <string>
#include <vector>

struct ZipEntry {
    std::string name;
    std::string data;
};

// A failed ASSERT_ returns from this void function alone; a caller that must stop too wraps the
// call in ASSERT_NO_FATAL_FAILURE.
inline void writeZip(const QString& path, const std::vector<ZipEntry>& entries)
{
    QDir().mkpath(QFileInfo(path).path());
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, entry.data.data(), unsigned(entry.data.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    // Closing writes the central directory, without which readers find no entries.
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}
