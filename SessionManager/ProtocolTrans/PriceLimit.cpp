/*
 * Sorts a stock into a numeric type by market number and code prefix, and works out its upper or
 * lower price limit from a given price. CalcDZT gets the type from GetStockTypeEx but tests the
 * name first, so a name rule outranks the type.
 */
#include "SessionManager/ProtocolTrans/PriceLimit.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

int GetStockTypeEx(short nSetcode, const char* lpszCode)
{
    const char* code = lpszCode ? lpszCode : "";
    char c0 = code[0];
    // Each character is read only if the one before it is not the terminator, so short and empty
    // codes stay in bounds.
    char c1 = c0 ? code[1] : 0;
    char c2 = c1 ? code[2] : 0;
    if (nSetcode == 1) {
        switch (c0) {
        case '0': return std::atoi(code) > 999 ? 13 : 19;
        case '1': return c1 == '2' || c1 == '3' ? 14 : 15;
        case '2': return 16;
        case '5': return c1 == '8' ? 12 : 17;
        case '6': return 11;
        case '7': return c1 == '5' || c1 == '7' ? 13 : 19;
        case '9': return c1 == '0' && c2 == '0' ? 18 : 19;
        default: return 19;
        }
    }
    if (nSetcode == 0) {
        switch (c0) {
        case '0':
            if (c1 == '3' || c1 == '8')
                return 1;
            if (c1 == '0')
                return c2 == '2' || c2 == '3' || c2 == '4' ? 8 : 0;
            return 10;
        case '1':
            switch (c1) {
            case '0': return 2;
            case '1': return 3;
            case '2': return 4;
            case '3': return 5;
            case '4': return 10;
            case '5': case '6': case '7': case '8': return 6;
            default: return 10;
            }
        case '2': return 7;
        case '3': return c1 == '0' ? 9 : 10;
        case '4': case '8': return 21;
        default: return 10;
        }
    }
    return 10;
}

float CalcDZT(const char* lpszCode, const char* lpszName, float fPrice, short nSetcode, signed char bUp, int nXSFlag)
{
    const char* name = lpszName ? lpszName : "";
    int type = GetStockTypeEx(nSetcode, lpszCode);
    if (name[0] == 'N')
        return 0;
    float scale = nXSFlag == 3 ? 1000.0f : 100.0f;
    double up, down;
    if (name[0] == 'S' || std::strstr(name, "ST")) {
        up = 0.05;
        down = 0.95;
    } else if (static_cast<unsigned short>(type) > 21) {
        up = 0.1;
        down = 0.9;
    } else if ((type >= 1 && type <= 5) || (type >= 12 && type <= 16)) {
        return 0;
    } else if (type == 21) {
        up = 0.05;
        down = 0.95;
    } else {
        up = 0.1;
        down = 0.9;
    }
    if (bUp) {
        // The step is rounded first, then the sum: 10.05 at 10% and two decimals gives 100.5,
        // rounded to 101, and 10.05 + 1.01 = 11.06. The extra 0.001 lifts halves that binary
        // fractions leave just below .5.
        double a = std::trunc(static_cast<double>(fPrice) * up * scale + 0.5 + 0.001);
        float v = (static_cast<float>(a) / scale + fPrice) * scale;
        double r = std::trunc(static_cast<double>(v) + 0.5 + 0.001);
        return static_cast<float>(r) / scale;
    }
    // The lower limit rounds only once, on the product: 10.05 * 0.9 * 100 = 904.5 becomes 905,
    // which gives 9.05.
    double r = std::trunc(static_cast<double>(fPrice) * down * scale + 0.5 + 0.001);
    return static_cast<float>(r) / scale;
}
