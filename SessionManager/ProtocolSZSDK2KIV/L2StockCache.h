#pragma once
// The merged snapshot mode of the level-2 translator: per stock, the server's last snapshot (4650) and combined
// quote (4651) answers, the source's last push snapshot, one server request per kind in flight and the jobs held
// until fresh data is there. These are the cache's rules on a given clock; the service takes its lock around them
// and sends, answers and releases the jobs they hand back, outside the lock.

#include "SessionManager/Base/Interfaces.h"
#include "ix/IXJsonMix.h"
#include "rorezavo/collection/clibstr.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace kiv::rudiv {
class IJob;
}

struct tagL2HeldJob {
    kiv::rudiv::IJob* pJob; // holds the reference the service took
    time_t tHeld;
};

// One kind (snapshot or mask) of one stock.
struct tagL2KindCache {
    std::string strAns;                  // the server's last answer, as overlaid
    std::vector<tagL2HeldJob> aWaiting;  // jobs held for this kind
    kiv::rudiv::IJob* pInFlight = nullptr; // the job at the server (no reference)
    time_t tAns = 0;                      // last server answer
    bool bInFlight = false;
    time_t tSent = 0;                     // when the job in flight left
};

struct tagL2StockCache {
    tagL2KindCache hq;   // 4650
    tagL2KindCache mask; // 4651
    std::string strPush; // the source's last mp_hqpush_ans
    time_t tPush = 0;
    bool bPushPending = false;
    time_t tPushSent = 0;
    TClibStr strCode;
    int16_t nSetcode = 0;
};

constexpr int L2_SERVER_FRESH = 10;  // seconds a server answer serves from the cache
constexpr int L2_PUSH_FRESH = 2;     // seconds a push snapshot serves from the cache
constexpr int L2_HOLD_LIMIT = 10;    // seconds before a held job or an in-flight mark expires
constexpr int L2_EXPIRED_ERRTYPE = 7;
constexpr int L2_EXPIRED_ERRCODE = 10001;

enum class emL2Route { Answer, Hold, Send };

struct tagL2Decision {
    emL2Route route = emL2Route::Send;
    bool bTriggerPush = false; // the service sends the 4680 request for the stock
    std::string strAnswer;     // the body of an immediate answer
};

// A 4650 or 4651 request of an eligible stock (bMask: 4651). A held job is added to the waiting list; a job sent
// becomes the kind's job in flight.
tagL2Decision L2DecideRequest(tagL2StockCache& cache, bool bMask, kiv::rudiv::IJob* pJob, time_t nNow,
                              bool bNewEntry);

struct tagL2Release {
    std::vector<tagL2HeldJob> aJobs;
    std::string strBody; // empty: the jobs end with L2_EXPIRED_ERRTYPE (there is no answer to give)
};

// The server's answer of the kind's job in flight. True when the answer is held back for the pending push (the
// job was added to the waiting list); otherwise `answer` gets the overlaid answer for the job itself and `release`
// the jobs that waited.
bool L2OnServerAnswer(tagL2StockCache& cache, bool bMask, kiv::rudiv::IJob* pJob, const std::string& body,
                      time_t nNow, std::string& answer, tagL2Release& release);

// The source's push snapshot has arrived: both answers overlaid where no request is in flight, every held job
// released (snapshot jobs in hq, mask jobs in mask).
void L2OnPushUpdate(tagL2StockCache& cache, const std::string& push, const IXJsonRef& data, time_t nNow,
                    tagL2Release& hq, tagL2Release& mask);

// Held jobs older than L2_HOLD_LIMIT leave (to be answered with L2_EXPIRED_ERRTYPE); in-flight marks and a
// pending push of that age are dropped so that the next request goes out again.
std::vector<tagL2HeldJob> L2ExpireHeld(tagL2StockCache& cache, time_t nNow);

// The overlays of a push snapshot on the server's answers (no effect when a record is missing or short).
void L2ResetHQInfoByPushHQ(std::string& hqinfo, const std::string& push, const IXJsonRef& json);
void L2ResetMarkHQ(std::string& mask, const std::string& push, const std::string& hqinfo);
