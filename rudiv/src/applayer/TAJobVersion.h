#pragma once
// Fixed requests of the Inet protocol, always sent plain; the answer body is left to the caller: the version
// query (9909: build name, client type and version), the patch query (9910: 42 zero bytes) and the download (9911)
// and publish (9912) requests without a body. Only the version job is made by class name.

#include "rudiv/src/TABinaryJob.h"

#include <cstdint>

// The shared start: the request with the body that BuildBody writes (its length, 0 for none). The four jobs name
// this class as their run-time base rather than CTABinaryJob directly, so that the start is written once; they
// still derive from CTABinaryJob, and asking whether one does answers yes.
class CTAFixedRequestJob : public CTABinaryJob
{
    DECLARE_RTCLASS(CTAFixedRequestJob)
    void OnJobStart(bool bResume) override;

protected:
    virtual uint16_t RequestNumber() const = 0;
    virtual unsigned BuildBody(unsigned char* lpBody, unsigned nRoom)
    {
        (void)lpBody, (void)nRoom;
        return 0;
    }
};

class CTAJob_Version : public CTAFixedRequestJob
{
    DECLARE_RTCLASS(CTAJob_Version)
    CTAJob_Version();
    ~CTAJob_Version() override;
    static constexpr unsigned kBodyLength = 22;

protected:
    uint16_t RequestNumber() const override { return 9909; }
    unsigned BuildBody(unsigned char* lpBody, unsigned nRoom) override;
};

class CTAJob_Patch : public CTAFixedRequestJob
{
    DECLARE_RTCLASS(CTAJob_Patch)
    CTAJob_Patch();
    ~CTAJob_Patch() override;

protected:
    uint16_t RequestNumber() const override { return 9910; }
    unsigned BuildBody(unsigned char* lpBody, unsigned nRoom) override;
};

class CTAJob_Download : public CTAFixedRequestJob
{
    DECLARE_RTCLASS(CTAJob_Download)
    CTAJob_Download();
    ~CTAJob_Download() override;

protected:
    uint16_t RequestNumber() const override { return 9911; }
};

class CTAJob_Publish : public CTAFixedRequestJob
{
    DECLARE_RTCLASS(CTAJob_Publish)
    CTAJob_Publish();
    ~CTAJob_Publish() override;

protected:
    uint16_t RequestNumber() const override { return 9912; }
};
