#pragma once
// The common root of the hash modules and the block ciphers, so that owners can hold either kind by one base.

class TAlgoBase {
public:
    virtual ~TAlgoBase() = default;
};
