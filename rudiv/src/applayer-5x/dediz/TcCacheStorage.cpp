/*
 * Keeps the items of one cache file in a single heap buffer that m_image, the tag table, is laid
 * over. LoadFromFile has to run first, since SetData refuses to store before it; changes then stay
 * in memory until FlushToFile writes the used part of the buffer. Buffer and image move together:
 * whenever the buffer is replaced, Create binds the image to the new one. No method here takes a
 * lock itself, so callers hold the storage's locks around their use.
 */
#include "rudiv/src/applayer-5x/dediz/TcCacheStorage.h"

#include "SessionManager/XLog.h"
#include "clibmiscadv/fileadv.h"
#include "rorezavo/safeformat.h"

#include <sys/stat.h>

#include <cstring>

CTcCacheStorage::CTcCacheStorage(const char* lpszFolder, const char* lpszName, bool bPersistent,
                                 bool bReleaseWhenUnused)
    : m_bPersistent(bPersistent), m_bReleaseWhenUnused(bReleaseWhenUnused)
{
    // Folder and name are joined without a separator, so the folder must already end in '/'.
    clibSafeSnprintf(m_szPath, sizeof(m_szPath), "%s%s", lpszFolder ? lpszFolder : "", lpszName ? lpszName : "");
    clibSafeSnprintf(m_szName, sizeof(m_szName), "%s", lpszName ? lpszName : "");
}

void CTcCacheStorage::StartEmptyImage(unsigned int nCapacity)
{
    if (!m_pBuffer || m_nBufferLength < nCapacity) {
        m_pBuffer.reset(new unsigned char[nCapacity]());
        m_nBufferLength = nCapacity;
    }
    m_image.Create(m_pBuffer.get(), m_nBufferLength, 0);
    m_bChanged = true;
}

void CTcCacheStorage::LoadFromFile()
{
    if (m_bLoaded)
        return;
    // Set before the read, so a missing or damaged file also counts as loaded and its empty image
    // accepts items.
    m_bLoaded = true;
    BYTE* pFile = nullptr;
    DWORD nLength = 0;
    struct stat info{};
    if (m_bPersistent && stat(m_szPath, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        info.st_size <= kMaxFileLength)
        pFile = ReadBinaryFile(m_szPath, &nLength);
    // The length is tested again because the file may have changed between stat and the read.
    if (!pFile || nLength == 0 || nLength > kMaxFileLength) {
        FreeFileBuffer(pFile);
        StartEmptyImage(kSlack);
        return;
    }
    // The slack lets small additions fit without a new buffer: a 1000-byte file gets 3048 bytes.
    m_nBufferLength = nLength + kSlack;
    m_pBuffer.reset(new unsigned char[m_nBufferLength]());
    memcpy(m_pBuffer.get(), pFile, nLength);
    FreeFileBuffer(pFile);
    // The image must account for the file exactly; anything else is damage and starts over empty.
    if (!m_image.Create(m_pBuffer.get(), m_nBufferLength, nLength))
        StartEmptyImage(m_nBufferLength);
}

bool CTcCacheStorage::FlushToFile()
{
    if (!m_bLoaded || !m_bPersistent || !m_bChanged)
        return true;
    if (WriteBinaryFile(m_szPath, m_pBuffer.get(), m_image.GetUsedLength()))
        return true;
    if (g_globallog.GetLogLevel() >= XLOG_ERR) {
        char szPrefix[128];
        g_globallog.GetPreMsg(XLOG_ERR, -1, __LINE__, __FILE__, szPrefix, sizeof szPrefix);
        g_globallog.LogCore(XLOG_ERR, szPrefix, "cache file not written: %s", m_szPath);
    }
    return false;
}

bool CTcCacheStorage::IsDataExist(unsigned char cTag) const
{
    return m_bLoaded && m_image.IsDataExist(cTag);
}

unsigned char* CTcCacheStorage::GetDataAddr(unsigned char cTag) const
{
    return m_bLoaded ? m_image.GetDataAddr(cTag) : nullptr;
}

unsigned int CTcCacheStorage::GetDataLength(unsigned char cTag) const
{
    if (!m_bLoaded)
        return 0;
    // A negative length means no such tag; kAbsent keeps that apart from an item of length 0.
    const int length = m_image.GetDataLength(cTag);
    return length < 0 ? kAbsent : static_cast<unsigned int>(length);
}

unsigned int CTcCacheStorage::GetData(unsigned char cTag, unsigned int nDefault) const
{
    if (GetDataLength(cTag) != 4)
        return nDefault;
    unsigned int value;
    // Copied bytewise because an item may start at an unaligned address.
    memcpy(&value, m_image.GetDataAddr(cTag), sizeof(value));
    return value;
}

unsigned char* CTcCacheStorage::SetData(unsigned char cTag, const unsigned char* lpData, unsigned int nLength)
{
    if (!m_bLoaded || (!lpData && nLength))
        return nullptr;
    m_bChanged = true;
    const unsigned int used = m_image.GetUsedLength();
    // At least 256 bytes must remain beyond old and new data, counted in 64 bits so the sum cannot
    // wrap. With 1900 used, 100 new and a 2048-byte buffer, 2256 is too much and the buffer grows
    // to 4048.
    if (uint64_t{used} + nLength + 256 >= m_nBufferLength) {
        const uint64_t grown = uint64_t{used} + nLength + kSlack;
        if (grown > 0xFFFFFFFFu)
            return nullptr;
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[grown]());
        memcpy(buffer.get(), m_pBuffer.get(), used);
        // The old buffer is freed here, so addresses obtained earlier from GetDataAddr, SetData or
        // GetImage end with it.
        m_pBuffer = std::move(buffer);
        m_nBufferLength = static_cast<unsigned int>(grown);
        m_image.Create(m_pBuffer.get(), m_nBufferLength, used);
    }
    if (!m_image.SetData(cTag, const_cast<unsigned char*>(lpData), nLength, nullptr))
        return nullptr;
    return m_image.GetDataAddr(cTag);
}

unsigned char* CTcCacheStorage::SetData(unsigned char cTag, unsigned int nValue)
{
    unsigned char bytes[4];
    memcpy(bytes, &nValue, sizeof(bytes));
    return SetData(cTag, bytes, sizeof(bytes));
}

void CTcCacheStorage::ResetCache()
{
    m_bChanged = true;
    if (m_pBuffer)
        m_image.Create(m_pBuffer.get(), m_nBufferLength, 0);
}

void CTcCacheStorage::EnableLock(bool bEnter)
{
    // The mutex is recursive: the thread that entered must leave, once for each entry.
    if (bEnter)
        m_lockUse.lock();
    else
        m_lockUse.unlock();
}

const unsigned char* CTcCacheStorage::GetImage(unsigned int& nLength) const
{
    nLength = m_bLoaded ? m_image.GetUsedLength() : 0;
    return m_bLoaded ? m_pBuffer.get() : nullptr;
}
