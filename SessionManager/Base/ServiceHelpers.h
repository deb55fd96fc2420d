#pragma once
// Small helpers that several services share: pinyin initials of GBK text, text checks, files read whole, text
// packed as zlib in Base64, DES of byte strings with a text key, and counted pointers.

#include "rorezavo/collection/clibstr.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One upper-case initial per character of a GBK text ("#" for a character that is not GB 2312 Chinese); out is
// zeroed over nSize bytes first and stays empty for an empty text or one longer than nSize bytes.
char* GetFirstLetter(const char* lpszText, char* lpszOut, int64_t nSize);
// Every byte printable ASCII (0x20 to 0x7E); true for the empty text.
bool IfAllASCII(const char* lpszText);
bool IsFileExist(const char* lpszPath); // the file opens for reading
// The whole file; false, with the bytes unchanged, when it cannot be opened.
bool ReadWholeFile(std::string& bytes, const char* lpszPath);
// Replaces the file with the bytes (readable by the user only): written beside it, flushed to the disk and renamed
// over it, so that the file is whole, old or new, whatever fails. False, with the old file in place, on any error.
bool WriteWholeFile(const std::string& bytes, const char* lpszPath);

// The text's bytes as one zlib stream in Base64, and back. Packing never runs out of room; unpacking grows its
// buffer up to the unpack limit. Either gives the empty text for no text, an empty text or data that does not
// unpack whole.
TClibStr ChangeStrToZipBase64(const char* lpszText);
TClibStr ChangeZipBase64ToStr(const char* lpszText);
size_t GetZipUnpackLimit();
void SetZipUnpackLimit(size_t nBytes); // 16 MiB until set

// DES ECB of byte strings with a key of up to 8 bytes (zero-filled; a length of 0 means the text's length). The
// cipher text is the data zero-filled to whole blocks. Codes: 0; -1 a negative length; -2 out too small; -3 no
// key, data or out, or nothing to use; -4 a cipher text not of whole blocks. Nothing is written on failure.
int32_t DesEncString(const char* lpKey, int nKeyLength, const char* lpData, int nDataLength, char* lpOut,
                     int* pnOutLength);
int32_t DesDecString(const char* lpKey, int nKeyLength, const char* lpData, int nDataLength, char* lpOut,
                     int nOutSize);
// The single-DES CBC-MAC of the data (zero-filled to whole blocks, at least one) under the key's first 8 bytes:
// 0. -1, with nothing written, for a null key or out, a negative length, or null data of a positive length (a
// MAC of no key or of bytes not there would be no MAC at all).
int32_t DesGenMac(const unsigned char* lpData, int nLength, const unsigned char* lpKey, unsigned char* lpOut);

// Calls Release on the slot's object, when there is one; the slot keeps its pointer.
template <typename T>
void ReleaseRefSlot(T* pObject)
{
    if (pObject)
        pObject->Release();
}

// A counted pointer over an object with AddRef and Release.
template <typename T>
class SmartPtr {
public:
    SmartPtr() = default;
    SmartPtr(T* pObject) : m_p(pObject) { AddRef(); }
    SmartPtr(const SmartPtr& other) : m_p(other.m_p) { AddRef(); }
    ~SmartPtr() { ReleaseRefSlot(m_p); }
    SmartPtr& operator=(const SmartPtr& other) { return *this = other.m_p; }
    SmartPtr& operator=(T* pObject)
    {
        if (pObject != m_p) {
            T* pOld = m_p;
            m_p = pObject;
            AddRef();
            ReleaseRefSlot(pOld);
        }
        return *this;
    }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    operator T*() const { return m_p; }

private:
    void AddRef()
    {
        if (m_p)
            m_p->AddRef();
    }
    T* m_p = nullptr;
};
