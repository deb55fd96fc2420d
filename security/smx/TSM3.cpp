#include "security/smx/TSM3.h"

TSM3::TSM3()
{
    kiv::SM3_Init(&m_context);
}

void TSM3::Update(const void* lpData, unsigned int nLength)
{
    kiv::SM3_Init(&m_context);
    kiv::SM3_Update(&m_context, lpData, nLength);
}

void TSM3::Final(unsigned char* lpDigest)
{
    if (lpDigest == nullptr) {
        return;
    }
    // Finished on a copy, so that every Final until the next Update gives the same digest.
    kiv::tagSM3CONTEXT context = m_context;
    kiv::SM3_Final_byte(&context, lpDigest);
}
