// The bridge's readers of session answers and pushes: the dictionaries it hands to callers (an answer's error text
// and body in each form, a push's text), and the account check answer its logins read. The first byte chooses
// the reader; then come the job's error text and body, split where the second byte says.
//
// What must hold: a push's text is never more than what the job carried; a login answer that reads as good comes
// from a check dataset with return number 0, its values no longer than 1024 characters.

#include "SessionManager/SessionMgrBridge/LoginRequest.h"
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include "fuzz/FuzzInput.h"

#include <cstdarg>
#include <cstring>
#include <string>

namespace {

// A finished job as a session hands it over: its push type, body (also as the push text) and file path.
class FuzzJob final : public kiv::rudiv::IJob {
public:
    FuzzJob(int nPushType, std::string body) : m_nPushType(nPushType), m_body(std::move(body)) {}
    void Execute() override {}
    void Cancel() override {}
    void _release() override {}
    void _set(const char*, va_list) override {}
    void _get(const char* lpszKey, va_list args) override
    {
        if (strcmp(lpszKey, "PushType") == 0) {
            *va_arg(args, int32_t*) = m_nPushType;
        } else if (strcmp(lpszKey, "Body") == 0 || strcmp(lpszKey, "PushTQL") == 0) {
            *va_arg(args, const unsigned char**) = reinterpret_cast<const unsigned char*>(m_body.data());
            *va_arg(args, unsigned*) = static_cast<unsigned>(m_body.size());
        } else if (strcmp(lpszKey, "TFSServerPath") == 0) {
            char* lpszOut = va_arg(args, char*);
            unsigned* pnSize = va_arg(args, unsigned*);
            const unsigned n = std::min<unsigned>(*pnSize, static_cast<unsigned>(m_body.size()));
            memcpy(lpszOut, m_body.data(), n);
            *pnSize = n;
        }
    }

private:
    int m_nPushType;
    std::string m_body;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const int mode = in.byte() % 3;
    const size_t split = in.byte();
    const std::string rest = in.restText();
    const std::string error = rest.substr(0, std::min(split, rest.size()));
    const std::string body = rest.substr(error.size());

    FuzzJob job(static_cast<int>(split) - 100, body);
    SessionMgrBridge::SessionEvent event;
    event.pJob = &job;
    event.nEvent = 16;
    event.nType = 6;
    event.nErrType = error.empty() ? 0 : 1;
    if (!error.empty())
        event.errInfo = QByteArray(error.data(), static_cast<qsizetype>(error.size()));

    switch (mode) {
    case 0: {
        const QVariantMap push = SessionMgrBridge::PushDict(event, split & 1);
        FUZZ_CHECK(push.value(QStringLiteral("PUSH_DATA")).toString().size() <= static_cast<qsizetype>(body.size()));
        break;
    }
    case 1:
        for (auto form : {SessionMgrBridge::BodyForm::Text, SessionMgrBridge::BodyForm::Data,
                          SessionMgrBridge::BodyForm::ServerPath, SessionMgrBridge::BodyForm::None})
            for (bool bTrimmed : {false, true})
                (void)SessionMgrBridge::AnswerDict(event, form, bTrimmed);
        (void)SessionMgrBridge::ConnectValue(event);
        break;
    case 2: {
        event.nErrType = 0;
        event.errInfo.reset();
        const QVariantMap answer = SessionMgrBridge::AnswerDict(event, SessionMgrBridge::BodyForm::Text);
        const bridgelogin::CheckAnswer check = bridgelogin::ReadAnswer(answer);
        if (check.ok) {
            for (const QString* value : {&check.kivID, &check.yyb, &check.token, &check.oid})
                FUZZ_CHECK(value->size() <= 1024);
        }
        break;
    }
    }
    return 0;
}
