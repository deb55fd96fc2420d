// Site groups and their sites. Every operation holds m_lockSites for its whole run and copies records in and out,
// so callers never hold pointers into the map.

#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"

#include "rorezavo/safeformat.h"

#include <algorithm>
#include <cstring>

// Stores the site groups, each with its settings, its sites and the ids of its focus and balance
// site. This lookup returns a pointer into the map, so the methods that call it take m_lockSites
// first and use the pointer within that hold. PreSSLRequest reads a group through GetSitesInfo and
// stores its search result with SetBalanceSite, which also stamps the time. GetFreshBalanceSite
// uses that stamp to withhold an old result.
CTcCliModel::tagGROUP* CTcCliModel::FindGroup(DWORD dwGrpId)
{
    auto it = m_mapSiteGrps.find(dwGrpId);
    return it == m_mapSiteGrps.end() ? nullptr : &it->second;
}

bool CTcCliModel::AddSiteGroup(DWORD dwGrpId, const char* lpszName, bool bLoginSearch)
{
    std::lock_guard<std::recursive_mutex> guard(m_lockSites);
    // A known id is refused and the existing group stays as it was.
    if (m_mapSiteGrps.count(dwGrpId))
        return false;
    tagGROUP& group = m_mapSiteGrps[dwGrpId];
    tagSITEGRP& record = group.record;
    memset(&record, 0, sizeof(record));
    clibSafeSnprintf(record.szName, sizeof(record.szName), "%s", lpszName ? lpszName : "");
    record.dwGrpId = dwGrpId;
    record.dwFocusSite = kNoSite;
    record.bLoginSearch = bLoginSearch;
    // No balance site yet, so the first PreSSLRequest for this group runs a search.
    record.dwBalanceSite = kNoSite;
    record.tmBalance = 0;
    record.nTunnelMode = enumTCPTUNNELMODE(1);
    ZeroSSLOptions(&record.SSLOptions);
    group.sites = std::make_unique<std::vector<tagSITEINFO>>();
    // Points at the vector the group owns. That vector object stays in place while sites come and
    // go, so the pointer holds until the group is erased.
    record.pSites = group.sites.get();
    return true;
}

bool CTcCliModel::SetSiteGroup(DWORD dwGrpId, enumTCPTUNNELMODE nMode, const tagSSLOPTIONS* pOptions)
{
    std::lock_guard<std::recursive_mutex> guard(m_lockSites);
    tagGROUP* group = FindGroup(dwGrpId);
    if (!group)
        return false;
    // A mode of 0 states no preference and lets the model's default decide.
    group->record.nTunnelMode = nMode;
    CopySSLOptions(&group->record.SSLOptions, pOptions);
    return true;
}

bool CTcCliModel::DelSiteGroup(DWORD dwGrpId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lockSites);
    // The group owns its sites, so they go with it.
    return m_mapSiteGrps.erase(dwGrpId) != 0;
}

bool CTcCliModel::AddSite(DWORD dwGrpId, DWORD dwSiteId, const char* lpszName, const char* lpszHost, WORD wPort,
                          int nLevel, DWORD dwFactor, enumTCPTUNNELMODE nMode)
{
    std::lock_guard<std::recursive_mutex> guard(m_lockSites);
    tagGROUP* group = FindGroup(dwGrpId);
    if (!group)
        return false;
    std::vector<tagSITEINFO>& sites = *group->sites;
    // Site ids are unique within a group, though two groups may use the same one. Lookups by id,
    // as in DelSite, rely on this when they stop at the first match.
    if (std::any_of(sites.begin(), sites.end(), [&](const tagSITEINFO& s) { return s.dwSiteId == dwSiteId; }))
        return false;
    tagSITEINFO site;
    memset(&site, 0, sizeof(site));
    site.dwGrpId = dwGrpId;
    site.dwSiteId = dwSiteId;
    clibSafeSnprintf(site.szName, sizeof(site.szName), "%s", lpszName ? lpszName : "");
    clibSafeSnprintf(site.szHost, sizeof(site.szHost), "%s", lpszHost ? lpszHost : "");
    site.wPort = wPort;
    site.nLevel = nLevel;
    site.dwFactor = dwFactor;
    site.dwReserved = 0;
    site.nTunnelMode = nMode;
    sites.push_back(site);
    return true;
}

bool CTcCliModel::DelSite(DWORD dwGrpId, DWORD dwSiteId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lockSites);
    tagGROUP* group = FindGroup(dwGrpId);
    if (!group)
        return false;
    std::vector<tagSITEINFO>& sites = *group->sites;
    auto site = std::find_if(sites.begin(), sites.end(), [&](const tagSITEINFO& s) { return s.dwSiteId == dwSiteId; });
    if (site == sites.end())
        return false;
    // The focus and balance ids are left alone even if they name this site; PreSSLRequest then
    // falls back to the first site with a host.
    sites.erase(site);
    return true;
}

bool CTcCliModel::SetFocusSite(DWORD dwGrpId, DWORD dwSiteId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lockSites);
    tagGROUP* group = FindGroup(dwGrpId);
    if (!group)
        return false;
    // The id is stored without a check against the group's sites.
    group->record.dwFocusSite = dwSiteId;
    return true;
}

DWORD CTcCliModel::GetFocusSite(DWORD dwGrpId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lockSites);
    const tagGROUP* group = FindGroup(dwGrpId);
    // An unknown group gives 0, while a group whose focus was never set gives kNoSite.
    return group ? group->record.dwFocusSite : 0;
}

bool CTcCliModel::SetBalanceSite(DWORD dwGrpId, DWORD dwSiteId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lockSites);
    tagGROUP* group = FindGroup(dwGrpId);
    if (!group)
        return false;
    group->record.dwBalanceSite = dwSiteId;
    // Stamped together with the id under one lock, so a reader never pairs a new site with an old
    // time.
    group->record.tmBalance = NowSeconds();
    return true;
}

DWORD CTcCliModel::GetFreshBalanceSite(DWORD dwGrpId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lockSites);
    const tagGROUP* group = FindGroup(dwGrpId);
    if (!group || group->record.dwBalanceSite == kNoSite)
        return kNoSite;
    const time_t age = NowSeconds() - group->record.tmBalance;
    // For a result stored at 1000, the site is returned up to and including 1000 +
    // kBalanceStaleSeconds, and kNoSite after that.
    return age > kBalanceStaleSeconds ? kNoSite : group->record.dwBalanceSite;
}

bool CTcCliModel::GetSitesInfo(DWORD dwGrpId, tagSITEGRP* pGroup, std::vector<tagSITEINFO>* pSites)
{
    std::lock_guard<std::recursive_mutex> guard(m_lockSites);
    tagGROUP* group = FindGroup(dwGrpId);
    if (!group)
        return false;
    if (pGroup)
        *pGroup = group->record;
    // Appends to what the caller's vector already holds, so a vector used again must be cleared
    // first. Either output may be null if it is not wanted.
    if (pSites)
        pSites->insert(pSites->end(), group->sites->begin(), group->sites->end());
    return true;
}

enumTCPTUNNELMODE CTcCliModel::GetUsingTCPTunnelMode(enumTCPTUNNELMODE nSiteMode,
                                                     enumTCPTUNNELMODE nGroupMode) const
{
    // The first nonzero mode wins: site 0 and group 1 give 1, and with all three at 0 the result
    // is 2.
    for (enumTCPTUNNELMODE mode : {nSiteMode, nGroupMode, m_eDefTunnelMode})
        if (mode != 0)
            return mode;
    return enumTCPTUNNELMODE(2);
}

bool CTcCliModel::GetSSLOptions(DWORD dwGrpId, tagSSLOPTIONS* pOptions)
{
    std::lock_guard<std::recursive_mutex> guard(m_lockSites);
    tagGROUP* group = FindGroup(dwGrpId);
    if (!group)
        return false;
    // Copied under the lock; for an unknown group pOptions is left untouched.
    CopySSLOptions(pOptions, &group->record.SSLOptions);
    return true;
}
