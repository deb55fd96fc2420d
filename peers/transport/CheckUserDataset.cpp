/*
 * Reads the fields of an ACL.checkuser request and builds the answer to one, both through
 * CIXCommon. Reading takes only the first line, as name and value pairs that CheckUserValue then
 * searches; writing names the columns, fills at most one row and sets the return code.
 */
#include "peers/transport/CheckUserDataset.h"

#include "ix/CIXCommon.h"

namespace loopkit {

namespace {

constexpr const char* kCheckUser = "ACL.checkuser";
constexpr unsigned kFieldRoom = 65535; // one field value, at most (the dataset's lengths are 16-bit)

} // namespace

CheckUserFields ReadCheckUser(const std::string& strBody)
{
    std::vector<unsigned char> bytes(strBody.begin(), strBody.end());
    CIXCommon dataset(nullptr, static_cast<CWtCache*>(nullptr));
    CheckUserFields fields;
    if (bytes.empty() ||
        !dataset.CreateStructToNodeRead(kCheckUser, bytes.data(), static_cast<unsigned>(bytes.size())) ||
        !dataset.MoveToLine(1))
        return fields;
    std::vector<char> value(kFieldRoom);
    for (unsigned short i = 0; i < dataset.GetFieldNum(); ++i) {
        const char* lpszKey = dataset.GetFieldKeyAt(i);
        if (!lpszKey)
            continue;
        // Clearing first keeps the end of a longer earlier value from showing behind a shorter
        // one; the last byte, withheld from the call, stays zero.
        value.assign(value.size(), '\0');
        dataset.GetItemValueFromKey(lpszKey, value.data(), static_cast<unsigned short>(value.size() - 1));
        fields.emplace_back(lpszKey, value.data());
    }
    return fields;
}

std::string CheckUserAnswer(int nReturn, const std::string& strErrText, const CheckUserFields& fields)
{
    std::vector<unsigned char> buffer(2048);
    CIXCommon answer(nullptr, static_cast<CWtCache*>(nullptr));
    // After the first failed call none of the later ones runs, and the result is an empty string.
    bool ok = answer.CreateStructToHostWrite(kCheckUser, buffer.data(), static_cast<unsigned>(buffer.size()),
                                             0x912 | IXPKGOPT_FIELDNAMES, false) &&
              answer.ModifyToDo(IXTODO_AUTOBUFFER, 0) && answer.ModifyPkgOpt(0, IXPKGOPT_FIELDINFOS) &&
              answer.InitBuffer();
    for (const auto& field : fields)
        ok = ok && answer.AddField(field.first.c_str());
    for (const auto& field : fields)
        ok = ok && answer.AddItemValue(field.second.c_str());
    // A refusal has no fields, so it gets no row and a 0 below; a granted login gets one row and a
    // 1.
    ok = ok && (fields.empty() || answer.AddEOL());
    ok = ok && answer.SetReturn(nReturn, strErrText.c_str(), fields.empty() ? 0 : 1);
    if (!ok)
        return std::string();
    return std::string(reinterpret_cast<const char*>(answer.GetBuffer()), answer.GetUsedBufferLenNoNil());
}

std::string CheckUserValue(const CheckUserFields& fields, const std::string& strKey)
{
    // The first match wins, and a missing key reads the same as an empty value.
    for (const auto& field : fields) {
        if (field.first == strKey)
            return field.second;
    }
    return std::string();
}

} // namespace loopkit
