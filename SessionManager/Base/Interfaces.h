#pragma once
// The interfaces through which the session core's services reach each other. Slot orders are fixed: other modules
// are built against them, so new operations go at the end of an interface.

#include "rorezavo/collection/clibstr.h"

#include <cstdint>

namespace kiv::mobile {

class IMBClient;
class IAppCore;
class ISession;
class IDataService;

// Every service object: options set and read by key text.
class IObject {
public:
    virtual ~IObject() = default;
    virtual int SetOpt(const char* lpszKey, ...) = 0;
    virtual int GetOpt(const char* lpszKey, ...) = 0;
};

class ILocalCfg;

// Told before a configuration changes, on the changing thread, with the configuration's lock held.
class ICfgHook {
public:
    virtual ~ICfgHook() = default; // never called by a configuration
    virtual void OnItemChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey) = 0;
    virtual void OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey,
                                   const char* lpszValue) = 0;
    virtual void OnSetAllCfg(ILocalCfg* pCfg) = 0;
};

// One configuration file, its items addressed by path, key and index (-1: no index). With bReload the file is read
// again before the operation; with bFlush it is written after the change.
class ILocalCfg : public IObject {
public:
    enum emCfgType : int32_t {
        CfgType_Json = 0,
        CfgType_XML = 1,
        CfgType_INI = 2,
        CfgType_MemCache = 3,
        CfgType_Other = 5,
    };

    virtual emCfgType GetCfgType() = 0;
    virtual const char* GetCfgPath() = 0;
    virtual const char* GetCfgName() = 0;
    virtual int32_t AddItem(const char* lpszPath, const char* lpszKey, bool bFlush) = 0;
    virtual int32_t AddJsonArrayItem(const char* lpszPath, const char* lpszKey, bool bFlush) = 0;
    virtual void DelItem(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bFlush) = 0;
    virtual int32_t GetItemNum(const char* lpszPath, const char* lpszKey, bool bReload) = 0;
    virtual void SetItemAttribute(const char* lpszPath, const char* lpszKey, const char* lpszValue, int32_t nIndex,
                                  bool bFlush) = 0;
    virtual char* GetItemAttribute(const char* lpszPath, const char* lpszKey, char* lpszOut, uint16_t nSize,
                                   int32_t nIndex, bool bReload) = 0;
    virtual char* GetItemAttributeEx(const char* lpszPath, const char* lpszKey, const char* lpszDefault,
                                     char* lpszOut, uint16_t nSize, int32_t nIndex, bool bReload) = 0;
    virtual void SetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nValue, int32_t nIndex,
                                  bool bFlush) = 0;
    virtual int32_t GetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload) = 0;
    virtual int32_t GetItemAttributeEx(const char* lpszPath, const char* lpszKey, int32_t nDefault, int32_t nIndex,
                                       bool bReload) = 0;
    virtual void SetItemAttribute(const char* lpszPath, const char* lpszKey, float fValue, int32_t nIndex,
                                  bool bFlush) = 0;
    virtual float GetItemAttributeFloat(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload) = 0;
    virtual float GetItemAttributeFloatEx(const char* lpszPath, const char* lpszKey, float fDefault, int32_t nIndex,
                                          bool bReload) = 0;
    virtual int32_t GetAllCfg(char* lpBuffer, int32_t nSize) = 0;
    virtual TClibStr GetAllCfg() = 0;
    virtual int32_t SetAllCfg(const char* lpszText) = 0;
    virtual int32_t ReloadCfg(bool bLock) = 0;
    virtual int32_t FlushCfg(bool bLock) = 0;
    virtual int32_t CopyAllCfg(char* lpBuffer, int32_t nSize) = 0;
    virtual void FreeCfg() = 0;
    virtual void AddCfgHook(ICfgHook* pHook) = 0;
    virtual void RemoveCfgHook(ICfgHook* pHook) = 0;
    virtual void RemoveAllCfgHook() = 0;
    virtual void OnItemChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey) = 0;
    virtual void OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey,
                                   const char* lpszValue) = 0;
    virtual void OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey, int32_t nValue) = 0;
    virtual void OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey, float fValue) = 0;
    virtual void OnSetAllCfg(ILocalCfg* pCfg) = 0;
};

// The static registration record of one data-service class.
struct tagReflexClass {
    const char* lpszClassName;
    const char* lpszServiceName;
    int32_t nObjectSize;
    int32_t nFlag;
    IDataService* (*CreateReflexObject)(IMBClient* pClient, IAppCore* pCore);
};

// The registries of configuration objects and data services.
class IDataModel : public IObject {
public:
    virtual ILocalCfg* CreateCfg(const char* lpszPath, ILocalCfg::emCfgType nType, bool bReadOnly) = 0;
    virtual ILocalCfg* FindCfg(const char* lpszPath) = 0;
    virtual void FreeCfg(const char* lpszPath) = 0;
    virtual void RegDataService(tagReflexClass* pClass) = 0;
    virtual IDataService* GetDataService(IMBClient* pClient, const char* lpszName) = 0;
    virtual IDataService* GetDataService(ISession* pSession, const char* lpszName) = 0;
    virtual int AddGlobalCfgHook(ICfgHook* pHook) = 0;
    virtual int RemoveGlobalCfgHook(ICfgHook* pHook) = 0;
};

} // namespace kiv::mobile
