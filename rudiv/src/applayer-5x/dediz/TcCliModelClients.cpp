// The model's clients and peers.

#include "rorezavo/safeformat.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"

#include <openssl/crypto.h>

#include <algorithm>

// Creates and destroys the model's clients and peers and builds the certificate data a client
// connects with. A new client enters m_lstClients under m_lockClients, the list that
// GetClientCount and the reconnection pass read. Teardown has a fixed order: off the list, peer
// detached, reference released. Peers enter no list here, so whoever called CreatePeer must keep
// the pointer for DestroyPeer.
CTcClient* CTcCliModel::CreateClient(DWORD dwClientType)
{
    auto* pClient = new CTcClient(this, dwClientType);
    std::lock_guard<std::recursive_mutex> guard(m_lockClients);
    m_lstClients.push_back(pClient);
    return pClient;
}

CTcClient* CTcCliModel::MirrorClient(DWORD dwClientType, CTcClient* pSource)
{
    CTcClient* pClient = CreateClient(dwClientType);
    pClient->SetMirrorOf(pSource);
    return pClient;
}

void CTcCliModel::DestroyClient(CTcClient* pClient)
{
    if (!pClient)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockClients);
        // Off the list first, so a pass that collects clients from now on cannot pick up one being
        // torn down.
        m_lstClients.erase(std::remove(m_lstClients.begin(), m_lstClients.end(), pClient), m_lstClients.end());
    }
    pClient->SetPeerOfClient(nullptr, &pClient->m_lock);
    pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
}

size_t CTcCliModel::GetClientCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_lockClients);
    return m_lstClients.size();
}

CTcPeer* CTcCliModel::CreatePeer(int nProtocolLevel, bool bFlag)
{
    auto* pPeer = new CTcPeer(this, nProtocolLevel, bFlag);
    pPeer->SetBlowfishKey(GetTcModelSettings().strBlowfishKey.c_str());
    return pPeer;
}

void CTcCliModel::DestroyPeer(CTcPeer* pPeer)
{
    if (!pPeer)
        return;
    // Closed before the reference is given back, while the peer is certain to exist.
    pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, "", false);
    pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
}

bool CTcCliModel::GetSSLCertAndParam(CTcClient* pClient, tagSSLCERT* pCert, tagSSLPARAM* pParam)
{
    if (!pClient || !pCert || !pParam)
        return false;
    // An account without certificate information gets the empty certificate: it still connects by plain
    // means, and a site that requires one refuses it there.
    char szInfo[1024];
    pClient->GetCertificateInfo(szInfo, sizeof(szInfo));
    MakeSSLCertByCredentialSID(pCert, szInfo);
    // A plain memset on a buffer about to go out of scope may be optimised away; OPENSSL_cleanse
    // is not.
    OPENSSL_cleanse(szInfo, sizeof(szInfo));
    // The certificate text is the client's own, but the parameters come from its root client.
    CopySSLParam(pParam, &pClient->GetRootClient()->m_SSLParam);
    return true;
}
