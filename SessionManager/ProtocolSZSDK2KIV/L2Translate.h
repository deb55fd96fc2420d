#pragma once
// The level-2 source's side of the quote records: which requests it serves, the small JSON request handed to the
// bridge, and the quote-server records (ticks 4655, order queue 4671, push snapshot 4680) built from the source's
// JSON answer. Texts are GBK (code page 936).

#include "ix/IXJsonMix.h"

#include <cstdint>
#include <string>

// Number of price decimals of a stock; IsABZs tells an index.
int GetXSFlag(short nSetcode, const char* lpszCode);
bool IsABZs(const char* lpszCode, short nSetcode);
// Served by the source: "Target" 4, Shanghai, and a code from 1000 up to 989999 by its number.
bool IsL2Eligible(int nTarget, int nSetcode, const char* lpszCode);

// {"FuncID", "Data", "JobID"} for a rerouted 4655, 4671 or 4680 request; empty when the request is too short or
// of another function.
std::string BuildL2LocalRequest(uint16_t nFunc, uint64_t nJobID, const std::string& req);

// The source's answer as "SetAnsData" hands it in. False for text that is no JSON object.
struct tagL2AnsData {
    uint64_t nJobID = 0;
    bool bHasJobID = false;
    int nFuncID = 0;
    IXJsonRef data;
};
bool ParseL2AnsData(const char* lpszText, tagL2AnsData& out);

// The records, built from the stored request copy and the source's "Data". False when the request copy is too
// short for its function.
bool BuildL2TickAns(const std::string& req, const IXJsonRef& data, std::string& out);
bool BuildL2QueueAns(const std::string& req, const IXJsonRef& data, std::string& out);
// The snapshot object is given as an object or as JSON text; parsedData receives the object for the overlays.
bool BuildL2PushAns(const std::string& req, const IXJsonRef& data, std::string& out, IXJsonRef& parsedData);

// The record for a rerouted job from the source's answer: the answer's "FuncID" must be the function of the job's
// request (4655, 4671 or 4680). False otherwise, and the job then ends with an error answer of its own.
bool BuildL2Answer(int nFuncID, const std::string& req, const IXJsonRef& data, std::string& out,
                   IXJsonRef& parsedData);
