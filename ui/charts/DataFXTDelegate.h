#pragma once
// What the K-line chart asks of the screen that hosts it: the screen sends the requests and hands the bars back.

class DataFXTDelegate {
public:
    virtual ~DataFXTDelegate() = default;
    // The period or adjustment changed and m_ReadNum is 0: a new load from position 0 is wanted.
    virtual void changeFXTPara() = 0;
    // Older bars are wanted from position m_ReadNum; the reply goes to updateKLine.
    virtual void getMoreFXTData() = 0;
};
