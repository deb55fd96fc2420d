#pragma once
// One trading cache file held in memory: a byte-tagged item image (count, a table of tag and length entries, the
// data in table order) read once, changed in memory and written back when its user hands it back. The model
// names the files, makes one storage per name and hands it out under the storage's two locks.
//
// A file that is missing, damaged or larger than any cache could be gives an empty image, marked changed so that
// the next release writes it. A storage that is not persistent never touches its file.

#include "ix/CPolymer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CTcCacheStorage {
public:
    static constexpr unsigned int kAbsent = 0xFFFFFFFFu;
    static constexpr unsigned int kSlack = 2048;
    // Cache files are small; anything beyond this is not one of ours and is never read.
    static constexpr unsigned int kMaxFileLength = 64u << 20;

    CTcCacheStorage(const char* lpszFolder, const char* lpszName, bool bPersistent, bool bReleaseWhenUnused);
    virtual ~CTcCacheStorage() = default;
    CTcCacheStorage(const CTcCacheStorage&) = delete;
    CTcCacheStorage& operator=(const CTcCacheStorage&) = delete;

    // Reads the file once; later calls do nothing.
    void LoadFromFile();
    // Writes the image when loaded, persistent and changed; the changed flag stays, so every later release writes
    // again. False only when a write was due and failed (it is logged).
    bool FlushToFile();

    bool IsDataExist(unsigned char cTag) const;
    unsigned char* GetDataAddr(unsigned char cTag) const;
    unsigned int GetDataLength(unsigned char cTag) const; // kAbsent when absent or not loaded
    unsigned int GetData(unsigned char cTag, unsigned int nDefault) const; // a 4-byte item as a value
    // Adds or replaces an item; its data in the image, or null before loading or for a tag beyond the table.
    unsigned char* SetData(unsigned char cTag, const unsigned char* lpData, unsigned int nLength);
    unsigned char* SetData(unsigned char cTag, unsigned int nValue);
    void ResetCache();

    void EnableLock(bool bEnter);
    void LockStorage() { m_lockStorage.lock(); }
    void UnlockStorage() { m_lockStorage.unlock(); }
    int UsedCountIncrement() { return ++m_nUsedCount; }
    int UsedCountDecrement() { return --m_nUsedCount; }
    int GetUsedCount() const { return m_nUsedCount; }

    const char* GetPath() const { return m_szPath; }
    const char* GetName() const { return m_szName; }
    bool IsPersistent() const { return m_bPersistent; }
    bool IsReleaseWhenUnused() const { return m_bReleaseWhenUnused; }
    bool IsLoaded() const { return m_bLoaded; }
    bool IsChanged() const { return m_bChanged; }
    // The image as it would be written.
    const unsigned char* GetImage(unsigned int& nLength) const;

private:
    void StartEmptyImage(unsigned int nCapacity);

    std::recursive_mutex m_lockUse;
    std::recursive_mutex m_lockStorage;
    CPolymer m_image;
    std::atomic<int> m_nUsedCount{0};
    char m_szPath[260] = {};
    char m_szName[260] = {};
    bool m_bPersistent;
    bool m_bReleaseWhenUnused;
    bool m_bLoaded = false;
    bool m_bChanged = false;
    std::unique_ptr<unsigned char[]> m_pBuffer;
    unsigned int m_nBufferLength = 0;
};
