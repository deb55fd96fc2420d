#pragma once
// The day's price limits of a stock from its previous close, and the stock classification they rest on.

// The upper (bUp = 1) or lower (bUp = 0) limit; 0 where the stock has none. nXSFlag is the number of decimals.
float CalcDZT(const char* lpszCode, const char* lpszName, float fPrice, short nSetcode, signed char bUp,
              int nXSFlag);
int GetStockTypeEx(short nSetcode, const char* lpszCode);
