// The client's dataset wrapper and JSON answer record over answer texts from servers. The first byte chooses the
// reader: an IX answer opened and read row by row and column by column, a ZEDIR answer the same way, the JSON
// forms made from an IX or ZEDIR text, a request made from a JSON object, the JSON answer record in both layouts,
// or the version texts.
//
// What must hold: what reads as an answer record writes out as text that reads again.

#include "client/ix/IXCommon.h"
#include "client/ix/KivJsonDataRecv.h"

#include "fuzz/FuzzInput.h"

#include <QString>

namespace {

constexpr int kMaxRows = 64;

void ReadAnswer(IXCommon& ds)
{
    (void)ds.GetReturnNo();
    (void)ds.GetTotalReturn();
    (void)ds.GetErrInfo(IXEncodingUTF8);
    (void)ds.GetNextPageID(IXEncodingGB18030);
    (void)ds.GetCookies(IXEncodingUTF8);
    (void)ds.GetStructID();
    (void)ds.GetStructStrID(IXEncodingUTF8);
    const int64_t nColumns = ds.GetFieldNum();
    for (int64_t c = 0; c < nColumns && c < 256; ++c) {
        (void)ds.GetFieldKeyAt(c, IXEncodingUTF8);
        (void)ds.GetFieldInfoAt(c, IXEncodingGB18030);
        (void)ds.GetFieldInfoByID(ds.GetFieldIDAt(c), IXEncodingUTF8);
    }
    if (!ds.MoveToFirst())
        return;
    for (int row = 0; row < kMaxRows; ++row) {
        for (int64_t c = 0; c < nColumns && c < 256; ++c) {
            (void)ds.GetItemValue3(c, false, IXEncodingUTF8, 16);
            (void)ds.GetItemValue3_st(c, true, IXEncodingGB18030);
            (void)ds.GetItemValue2(ds.GetFieldIDAt(c), false, IXEncodingUTF8, 65535);
        }
        (void)ds.GetItemValue(QStringLiteral("Expand"), false, IXEncodingUTF8, 256);
        if (!ds.MoveNext())
            break;
    }
}

void CheckJson(const std::optional<QString>& json)
{
    if (json)
        (void)KivJsonDataRecv::unpackJsonDataRecv(*json);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const int mode = in.byte() % 8;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(in.rest()), qsizetype(in.restSize()));
    switch (mode) {
    case 0: {
        IXCommon ds;
        if (ds.ReadInit(QStringLiteral("100"), text)) {
            ReadAnswer(ds);
            CheckJson(IXCommon::GetJsonStrFromIXCommon(&ds, IXEncodingUTF8));
        }
        break;
    }
    case 1: {
        IXCommon ds;
        if (ds.ReadInitHttp5X(QStringLiteral("100"), text))
            ReadAnswer(ds);
        break;
    }
    case 2: CheckJson(IXCommon::GetJsonStr(text)); break;
    case 3: CheckJson(IXCommon::GetJsonStrHttp5XStr(text)); break;
    case 4:
        if (const std::optional<QString> request = IXCommon::GetIXFromJsonStr(QStringLiteral("100"), text)) {
            IXCommon ds;
            if (ds.ReadInit(QStringLiteral("100"), *request))
                ReadAnswer(ds);
        }
        (void)IXCommon::GetJsonMIXStr(text);
        break;
    case 5:
    case 6: {
        const bool bArray = mode == 6;
        const auto record = bArray ? KivJsonDataRecv::unpackJsonDataRecvArray(text)
                                   : KivJsonDataRecv::unpackJsonDataRecv(text);
        if (!record)
            break;
        for (int64_t row = -1; row <= record->data.size() && row < kMaxRows; ++row)
            for (const QJsonValue& name : record->fieldNames)
                (void)record->getValue(row, name.toString());
        // Written out, it reads again.
        FUZZ_CHECK(KivJsonDataRecv::unpackJsonDataRecvArray(record->toString()) != nullptr);
        break;
    }
    case 7:
        (void)IXCommon::UpdateVersionFormat(text);
        (void)IXCommon::UpdateVersionDwordStringFormat(text);
        break;
    }
    return 0;
}
