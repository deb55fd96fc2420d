#pragma once
// Chart and company-information records: intraday point, K-line bar, indicator values of a bar, F10 section.

#include <QString>

// One minute of the intraday chart.
struct Minute_Unit {
    qint16 minute = 0; // as the server sends it
    float now = 0;
    float average = 0;
    qint32 nowvol = 0;
    float zaf = 0; // set only by the parsers that compute it
};

// One K-line bar with the moving averages the chart adds.
struct Analyse_Unit {
    qint32 date = 0;
    qint32 time = 0;
    float openp = 0;
    float highp = 0;
    float lowp = 0;
    float closep = 0;
    float amount = 0;
    qint32 volumn = 0;
    float maFive = 0;
    float maTen = 0;
    float maTwn = 0;
    float zaf = 0;
    float zad = 0;

    Analyse_Unit analyseDeepCopy() const { return *this; }
};

// Indicator values of one K-line bar, filled by the chart.
struct zb_Unit {
    float vol_Five = 0;
    float vol_Ten = 0;
    float macd_Short = 0;
    float macd_Long = 0;
    float macd_DIF = 0;
    float macd_DEF = 0;
    float macd_MACD = 0;
    float kdj_RSV = 0;
    float kdj_K = 0;
    float kdj_D = 0;
    float kdj_J = 0;
    float rsi_max = 0;
    float rsi_abs = 0;
    float rsi_max6 = 0;
    float rsi_abs6 = 0;
    float rsi_max12 = 0;
    float rsi_abs12 = 0;
    float rsi_max24 = 0;
    float rsi_abs24 = 0;
    float rsi_RSI1 = 0;
    float rsi_RSI2 = 0;
    float rsi_RSI3 = 0;
    float bias_Six = 0;
    float bias_Twe = 0;
    float bias_Twf = 0;
    float bias_BIAS1 = 0;
    float bias_BIAS2 = 0;
    float bias_BIAS3 = 0;
    // Lines of any other indicator being computed.
    float zb_1 = 0;
    float zb_2 = 0;
    float zb_3 = 0;
    float zb_4 = 0;
    float zb_5 = 0;
    float zb_6 = 0;
};

// Where one company-information section lies in a server file.
struct F10Title_Unit {
    qint32 nOffset = 0;
    qint32 nLength = 0;
    QString sTitle;
    QString sFilePath;
};
