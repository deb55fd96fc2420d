// Conversion between the self-describing form and the dictionary-bound text of one structure.
#include "ix/CIXCommon.h"

#include "ix/IXCodec.h"

#include <cstring>
#include <string>
#include <vector>

bool CIXCommon::LoadFromIX(bool bRequest, CIXDict* pDict, unsigned short wStructID, const char* lpszText,
                           unsigned int nLength)
{
    ResetAll();
    if (!pDict)
        return ReportIXError("CIXCommon::LoadFromIX:字典参数为空");
    CIXCommon source(pDict, static_cast<CWtCache*>(nullptr));
    unsigned char* text = reinterpret_cast<unsigned char*>(const_cast<char*>(lpszText));
    const bool opened = bRequest ? source.CreateStructToHostRead(wStructID, text, nLength)
                                 : source.CreateStructToNodeRead(wStructID, text, nLength);
    if (!opened)
        return ReportIXError("CIXCommon::LoadFromIX:创建结构失败");
    if (!CreateStructAs(wStructID, nullptr, 0, 0, IXTODO_WRITE | IXTODO_AUTOBUFFER, bRequest ? 0xB12 : 0xB22))
        return ReportIXError("CIXCommon::LoadFromIX:创建结构失败");
    if (!bRequest)
        ModifyPkgOpt(IXPKGOPT_FIELDINFOS, 0);

    const unsigned short columns = source.GetFieldNum();
    for (unsigned short e = 0; e < columns; ++e) {
        tagFIELDINFO record{};
        if (!bRequest) {
            const tagFIELDINFO* info = source.GetFieldInfoAt(e);
            if (!info)
                return ReportIXError("CIXCommon::LoadFromIX:字段不存在定义");
            record = *info;
        }
        const unsigned short id = bRequest ? source.m_aFieldRefs[e].FieldID : record.FieldID;
        if (!AddFieldDynamic(id, bRequest ? nullptr : &record, "", 0)) {
            ReportIXError("CIXCommon::AddField:添加字段失败");
            return ReportIXError("CIXCommon::LoadFromIX:添加字段失败");
        }
    }

    std::vector<char> value(65530);
    for (bool more = source.HardSeekTo(source.HardLineNoOfContent()); more; more = source.HardSeekToNext()) {
        for (unsigned short e = 0; e < columns; ++e) {
            if (!source.GetItemValue(e, value.data(), static_cast<unsigned short>(value.size()), false, IX_NOLINE))
                value[0] = 0;
            const unsigned short id = source.m_aFieldRefs[e].FieldID;
            const bool stored = bRequest ? SetItemValue(id, value.data(), IsFieldNeedEncrypt(id))
                                         : AddItemValue(value.data(), false);
            if (!stored)
                return ReportIXError("CIXCommon::LoadFromIX:写入字段错误");
        }
        if (!AddEOL())
            return ReportIXError("CIXCommon::LoadFromIX:写入行结束符错误");
    }

    if (bRequest) {
        if (!SetEOR())
            return ReportIXError("CIXCommon::LoadFromIX:写入请求结束符错误");
    } else {
        std::vector<char> error(65530);
        std::vector<char> cookies(12288);
        char page[1024];
        if (!source.GetErrmsg(error.data(), static_cast<unsigned short>(error.size())))
            error[0] = 0;
        if (!source.GetCookies(cookies.data(), static_cast<unsigned short>(cookies.size())))
            cookies[0] = 0;
        if (!source.GetNextPageId(page, sizeof(page)))
            page[0] = 0;
        // The page id reads back with the "P" that writing puts in front: without it here, it is not doubled.
        const char* pageId = page[0] == 'P' ? page + 1 : page;
        if (!SetReturn3(source.GetReturnNo(), error.data(), source.GetTotalReturn(), cookies.data(),
                        static_cast<int>(strlen(cookies.data())), *pageId ? pageId : nullptr))
            return ReportIXError("CIXCommon::LoadFromIX:写入请求结束符错误");
    }
    SwitchToReading();
    return true;
}

bool CIXCommon::SaveToIX(bool bRequest, CIXDict* pDict, unsigned short wStructID, char* lpszOutput,
                         unsigned int& nSize)
{
    const unsigned int header = HardLineNoOfContent();
    const unsigned int rows = GetContentLineNum();
    CIXCommon target(pDict, static_cast<CWtCache*>(nullptr));
    if (!target.CreateStructToNodeWrite(wStructID, reinterpret_cast<unsigned char*>(lpszOutput), nSize))
        return ReportIXError("CIXCommon::SaveToIX:创建结构失败");
    if (!target.CreateStructAs(wStructID, nullptr, 0, 0, IXTODO_WRITE | IXTODO_AUTOBUFFER, bRequest ? 0x11 : 0x21))
        return ReportIXError("CIXCommon::SaveToIX:创建结构失败");

    const unsigned short columns = GetFieldNum();
    std::vector<char> value(2048);
    auto readValue = [&](unsigned short e) {
        const unsigned short id = m_aFieldRefs[e].FieldID;
        if (!GetItemValueFromID(id, value.data(), static_cast<unsigned short>(value.size()), IsFieldNeedEncrypt(id),
                                IX_NOLINE))
            value[0] = 0;
        return id;
    };
    if (bRequest) {
        for (unsigned int r = 0; r < rows; ++r) {
            HardSeekTo(r + header);
            for (unsigned short e = 0; e < columns; ++e) {
                const unsigned short id = readValue(e);
                target.SetItemValue(id, value.data(), false); // a field the structure lacks is dropped
            }
            target.AddEOL();
        }
        target.SetEOR();
    } else {
        char error[260];
        char page[32];
        std::vector<char> cookies(2048);
        const int returnNo = GetReturnNo();
        if (!GetErrmsg(error, sizeof(error)))
            error[0] = 0;
        if (!GetNextPageId(page, sizeof(page)))
            page[0] = 0;
        if (!GetCookies(cookies.data(), static_cast<unsigned short>(cookies.size())))
            cookies[0] = 0;
        const int total = GetTotalReturn();
        if (returnNo == 0) {
            // By position: the dataset's first column goes to the structure's first column.
            const unsigned short targetColumns = target.GetFieldNum();
            for (unsigned int r = 0; r < rows; ++r) {
                HardSeekTo(r + header);
                for (unsigned short e = 0; e < columns && e < targetColumns; ++e) {
                    readValue(e);
                    target.AddItemValue(value.data(), false);
                }
                target.AddEOL();
            }
        }
        const char* pageId = page[0] ? page + 1 : page;
        if (!target.SetReturn3(returnNo, error, total, cookies.data(), static_cast<int>(strlen(cookies.data())),
                               *pageId ? pageId : nullptr))
            return ReportIXError("CIXCommon::SaveToIX:写入请求结束符错误");
    }
    if (!lpszOutput || target.GetUsedBufferLenNoNil() >= nSize)
        return ReportIXError("CIXCommon::SaveToIX:缓冲区不足");
    memcpy(lpszOutput, target.GetBuffer(), target.GetUsedBufferLenNoNil());
    nSize = target.GetUsedBufferLenNoNil();
    return true;
}
