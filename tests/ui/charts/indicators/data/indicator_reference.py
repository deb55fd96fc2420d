#!/usr/bin/env python3
"""Expected values of the chart's averages and 21 indicators over kline60.csv, written to kline60_expected.csv.

Written from the formulas, separately from the C++ code: every float operation is rounded to 32 bits, every
series entry is the "%f" text of its value and is read back as a 32-bit float, and a value without one (a zero
denominator, the lead-in of CR's averages) is the missing value 7654321. The window: 60 bars read, the first
visible bar 5, 50 bars visible, a price pane of 8.0 .. 12.0.

    python3 indicator_reference.py        # rewrites kline60_expected.csv beside this file
"""
import math
import os
import struct

MISSING = 7654321.0
READ, LEFT, DRAW = 60, 5, 50
MAX_PRICE, MIN_PRICE = 12.0, 8.0


def F(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def txt(v):
    return '%f' % v


def val(t):
    return F(float(t))


def ival(t):
    return int(t.split('.')[0])


# ---- primitives, D = READ

D = READ


def lead_missing(series, n):
    c = 0
    while c < n and c < len(series) and val(series[c]) == MISSING:
        c += 1
    return c


def SMA(x, n, N):
    n = min(n, len(x))
    if N <= 0 or n <= 0 or N > n:
        return
    def wsum(a, b):
        s = F(0.0)
        for k in range(a, b + 1):
            v = val(x[k])
            if v != MISSING:
                s = F(s + v)
        return s
    for i in range(n - 1, N - 2, -1):
        x[i] = txt(F(wsum(i - N + 1, i) / N))
    for i in range(N - 2, -1, -1):
        x[i] = txt(F(wsum(0, i) / (i + 1)))


def EMA(x, n, N):
    if N <= 0 or n < 2:
        return
    for i in range(1, n):
        x[i] = txt(F(F(F(val(x[i - 1]) * (N - 1)) + val(x[i])) / N))


def EXPMEMA(x, n, N):
    if N <= 0:
        return
    SMA(x, min(n, N), N)
    for i in range(N, n):
        x[i] = txt(F(F(F(val(x[i - 1]) * (N - 1)) + F(2 * val(x[i]))) / (N + 1)))


def REF(out, inp, N):
    if N < 0 or N >= D:
        return
    for i in range(0, D - N):
        out[i + N] = inp[i]


def SUM(out, inp, N):
    s = lead_missing(inp, D)
    if s >= D:
        return
    M = N if 0 < N < D else D
    t = F(0.0)
    for j in range(s, min(s + M, D)):
        t = F(t + val(inp[j]))
        out[j] = txt(t)
    for j in range(s + M, D):
        t = F(t + F(val(inp[j]) - val(inp[j - M])))
        out[j] = txt(t)


def extreme(out, inp, N, better):
    s = lead_missing(inp, D)
    P = N if N > 0 else D
    if P == D:
        b = s
        for i in range(s + 1, D):
            if better(val(inp[i]), val(inp[b])):
                b = i
            out[i] = inp[b]
        return
    if P > D:
        return
    b = s
    for i in range(s + 1, s + P - 1):
        if better(val(inp[i]), val(inp[b])):
            b = i
    for i in range(s + 1 if P < 3 else s + P - 1, D):
        if i - b < P:
            if better(val(inp[i]), val(inp[b])):
                b = i
        else:
            b = i - P + 1
            for k in range(b + 1, i + 1):
                if better(val(inp[k]), val(inp[b])):
                    b = k
        out[i] = inp[b]


def HHV(out, inp, N):
    extreme(out, inp, N, lambda c, b: c >= b)


def LLV(out, inp, N):
    extreme(out, inp, N, lambda c, b: c <= b)


def deviation(out, inp, N, f):
    s = lead_missing(inp, D)
    if N <= 0 or s + N > D:
        return
    m = F(0.0)
    for k in range(s, s + N):
        m = F(m + F(val(inp[k]) / N))
    out[s + N - 1] = txt(f([val(inp[k]) for k in range(s, s + N)], m, N))
    for i in range(s + N, D):
        m = F(m + F(F(val(inp[i]) - val(inp[i - N])) / N))
        out[i] = txt(f([val(inp[k]) for k in range(i - N + 1, i + 1)], m, N))


def AVEDEV(out, inp, N):
    def f(vals, m, N):
        t = F(0.0)
        for v in vals:
            t = F(t + abs(F(v - m)))
        return F(t / N)
    deviation(out, inp, N, f)


def STD(out, inp, N):
    def f(vals, m, N):
        t = F(0.0)
        for v in vals:
            d = F(v - m)
            t = F(t + F(d * d))
        return F(math.sqrt(F(t / N)))
    deviation(out, inp, N, f)


def COUNT(out, inp, N):
    s = lead_missing(inp, D)
    P = N if N > 0 else D
    if P <= 0 or s >= D:
        return
    c = 0
    for j in range(s, min(s + P, D)):
        if val(inp[j]) > 0.000001:
            c += 1
        out[j] = '%d' % c
    for j in range(s + P, D):
        if c > 0 and val(inp[j - P]) > 0.0001:
            c -= 1
        if val(inp[j]) > 0.000001:
            c += 1
        out[j] = '%d' % c


def LOW_HIGH(bars, current, n):
    start = max(0, current - n + 1)
    high, low = bars[start]['h'], bars[start]['l']
    for i in range(start + 1, current + 1):
        if bars[i]['h'] > high:
            high = bars[i]['h']
        if bars[i]['l'] < low:
            low = bars[i]['l']
    return low, high


# ---- helpers

def series(bars, key):
    return [txt(b[key]) for b in bars]


def div(a, b):
    return MISSING if b == 0 or a == MISSING or b == MISSING else F(a / b)


def usable(v):
    return math.isfinite(v) and v != MISSING


def pane(recs, lines, rng):
    if len(recs) < 1 or len(recs) < LEFT:
        return
    idx = [max(LEFT - 1, 0)] + list(range(LEFT, min(LEFT + DRAW, len(recs))))
    vals = [recs[i][k] for i in idx for k in lines if usable(recs[i][k])]
    if vals:
        rng[0], rng[1] = max(vals), min(vals)


def sma_of(values, N):
    s = [txt(v) for v in values]
    SMA(s, READ, N)
    return [val(t) for t in s]


# ---- formulas

def averages(bars):
    out = []
    ph = F(0.00001)
    five = []
    for i in range(len(bars)):
        if i < 4:
            five.append(ph)
        else:
            t = F(0.0)
            for j in range(i - 4, i + 1):
                t = F(t + bars[j]['c'])
            five.append(F(t / 5))
    ten = [ph if i < 9 else F(F(five[i] + five[i - 5]) * 0.5) for i in range(len(bars))]
    twn = [ph if i < 19 else F(F(ten[i] + ten[i - 10]) * 0.5) for i in range(len(bars))]
    vf = []
    for i in range(len(bars)):
        if i < 4:
            vf.append(F(bars[i]['v']))
        else:
            t = F(0.0)
            for j in range(i - 4, i + 1):
                t = F(t + F(bars[j]['v']))
            vf.append(F(t / 5))
    vt = [F(bars[i]['v']) if i < 9 else F(F(vf[i] + vf[i - 5]) * 0.5) for i in range(len(bars))]
    for i in range(len(bars)):
        out.append({'maFive': five[i], 'maTen': ten[i], 'maTwn': twn[i], 'vol_Five': vf[i], 'vol_Ten': vt[i]})
    return out


def macd(bars, recs, rng):
    for i, b in enumerate(bars):
        r = recs[i]
        if i == 0:
            r['macd_Short'] = r['macd_Long'] = b['c']
            r['macd_DIF'] = F(0.00001)
        else:
            p = recs[i - 1]
            r['macd_Short'] = F(F(F(p['macd_Short'] * 11) + F(2 * b['c'])) / 13)
            r['macd_Long'] = F(F(F(p['macd_Long'] * 25) + F(2 * b['c'])) / 27)
            r['macd_DIF'] = F(r['macd_Short'] - r['macd_Long'])
    for i, r in enumerate(recs):
        r['macd_DEF'] = F(0.00001) if i == 0 else F(F(F(recs[i - 1]['macd_DEF'] * 8) + F(2 * r['macd_DIF'])) / 10)
        r['macd_MACD'] = F(F(r['macd_DIF'] - r['macd_DEF']) * 2)
    pane(recs, ['macd_DIF', 'macd_DEF', 'macd_MACD'], rng)
    M = max(abs(rng[0]), abs(rng[1]))
    if M >= F(0.5):
        M = F(math.floor(M) + 1)
    elif M >= F(0.25):
        M = F(0.5)
    elif M >= 0.1:
        M = F(0.3)
    elif M >= 0.05:
        M = F(0.1)
    elif M >= 0.025:
        M = F(0.05)
    elif M >= 0.0025:
        pass
    elif M >= 0.001:
        M = F(0.003)
    else:
        M = F(0.001)
    rng[0], rng[1] = M, -M


def kdj(bars, recs, rng):
    H, L = series(bars, 'h'), series(bars, 'l')
    H9 = [txt(MISSING)] * len(bars)
    L9 = list(H9)
    HHV(H9, H, 9)
    LLV(L9, L, 9)
    for i, b in enumerate(bars):
        h, l = val(H9[i]), val(L9[i])
        if h < MISSING and l < MISSING:
            rsv = 50.0 if abs(F(h - l)) < 0.00001 else F(F(F(b['c'] - l) * 100) / F(h - l))
        else:
            rsv = F(F(F(b['c'] - b['l']) * 100) / F(b['h'] - b['l'])) if F(b['h'] - b['l']) > 0.0001 else 0.0
        recs[i]['kdj_RSV'] = rsv
    for i, r in enumerate(recs):
        if i == 0:
            r['kdj_K'] = r['kdj_RSV']
            r['kdj_D'] = r['kdj_K']
        else:
            r['kdj_K'] = F(F(F(2 * recs[i - 1]['kdj_K']) + r['kdj_RSV']) / 3)
            r['kdj_D'] = F(F(F(2 * recs[i - 1]['kdj_D']) + r['kdj_K']) / 3)
        r['kdj_J'] = F(F(3 * r['kdj_K']) - F(2 * r['kdj_D']))
    seed = max(LEFT - 1, 7)
    idx = [seed] + list(range(max(LEFT, 8), min(max(LEFT, 7) + DRAW, len(recs))))
    vals = [recs[i][k] for i in idx for k in ('kdj_K', 'kdj_D', 'kdj_J') if usable(recs[i][k])]
    rng[0], rng[1] = max(vals), min(vals)


def rsi(bars, recs, rng):
    recs[0]['rsi_RSI1'] = recs[0]['rsi_RSI2'] = recs[0]['rsi_RSI3'] = 0.0
    for i in range(1, len(bars)):
        d = F(bars[i]['c'] - bars[i - 1]['c'])
        recs[i]['rsi_max'] = d if d > 0 else 0.0
        recs[i]['rsi_abs'] = abs(d)

    def line(mx, ab):
        if ab == 0:
            return MISSING
        q = F(F(mx * 100) / ab)
        return 0.0 if q < 0.01 or q > 100 else q
    for i in range(1, len(bars)):
        r = recs[i]
        if i == 1:
            for w in ('6', '12', '24'):
                r['rsi_max' + w] = r['rsi_max']
                r['rsi_abs' + w] = r['rsi_abs']
            r['rsi_RSI1'] = r['rsi_RSI2'] = r['rsi_RSI3'] = line(r['rsi_max'], r['rsi_abs'])
            continue
        p = recs[i - 1]
        for w, k, name in ((6, 5, 'rsi_RSI1'), (12, 11, 'rsi_RSI2'), (24, 23, 'rsi_RSI3')):
            r['rsi_max%d' % w] = F(F(F(p['rsi_max%d' % w] * k) + r['rsi_max']) / w)
            r['rsi_abs%d' % w] = F(F(F(p['rsi_abs%d' % w] * k) + r['rsi_abs']) / w)
            r[name] = line(r['rsi_max%d' % w], r['rsi_abs%d' % w])
    pane(recs, ['rsi_RSI1', 'rsi_RSI2', 'rsi_RSI3'], rng)


def bias(bars, recs, rng):
    def dev(i, avg):
        return div(F(F(bars[i]['c'] - avg) * 100), avg)
    for i, r in enumerate(recs):
        if i < 5:
            r['bias_Six'] = r['bias_BIAS1'] = 0.0
        else:
            t = F(0.0)
            for j in range(i - 5, i + 1):
                t = F(t + bars[j]['c'])
            r['bias_Six'] = F(t / 6)
            r['bias_BIAS1'] = dev(i, r['bias_Six'])
    for i, r in enumerate(recs):
        if i < 11:
            r['bias_Twe'] = r['bias_BIAS2'] = 0.0
        else:
            r['bias_Twe'] = F(F(r['bias_Six'] + recs[i - 6]['bias_Six']) * 0.5)
            r['bias_BIAS2'] = dev(i, r['bias_Twe'])
    for i, r in enumerate(recs):
        if i < 23:
            r['bias_Twf'] = r['bias_BIAS3'] = 0.0
        else:
            r['bias_Twf'] = F(F(r['bias_Twe'] + recs[i - 12]['bias_Twe']) * 0.5)
            r['bias_BIAS3'] = dev(i, r['bias_Twf'])
    pane(recs, ['bias_BIAS1', 'bias_BIAS2', 'bias_BIAS3'], rng)


def prev_of(s):
    p = list(s)
    REF(p, s, 1)
    return p


def put(recs, key, values):
    for i, v in enumerate(values):
        recs[i][key] = v


def dma(bars, recs, rng):
    C = series(bars, 'c')
    L50 = list(C)
    SMA(C, READ, 10)
    SMA(L50, READ, 50)
    Dd = [txt(F(val(C[i]) - val(L50[i]))) for i in range(READ)]
    put(recs, 'zb_1', [val(t) for t in Dd])
    put(recs, 'zb_2', sma_of([val(t) for t in Dd], 10))
    pane(recs, ['zb_1', 'zb_2'], rng)


def obv(bars, recs, rng):
    C = series(bars, 'c')
    P = prev_of(C)
    V = []
    for i, b in enumerate(bars):
        d = F(val(C[i]) - val(P[i]))
        V.append('%d' % (b['v'] if d > 0.01 else 0 if abs(d) <= 0.01 else -b['v']))
    S = list(V)
    SUM(S, V, 0)
    M = list(S)
    SMA(M, READ, 30)
    put(recs, 'zb_1', [F(ival(t)) for t in S])
    put(recs, 'zb_2', [F(ival(t)) for t in M])
    pane(recs, ['zb_1', 'zb_2'], rng)


def twelve(bars, recs, rng, f):
    C = series(bars, 'c')
    R = list(C)
    REF(R, C, 12)
    vals = [f(val(C[i]), val(R[i])) for i in range(READ)]
    put(recs, 'zb_1', vals)
    put(recs, 'zb_2', sma_of(vals, 6))
    pane(recs, ['zb_1', 'zb_2'], rng)


def roc(bars, recs, rng):
    twelve(bars, recs, rng, lambda c, r: div(F(F(c - r) * 100), r))


def mtm(bars, recs, rng):
    twelve(bars, recs, rng, lambda c, r: F(c - r))


def cr(bars, recs, rng):
    H, L = series(bars, 'h'), series(bars, 'l')
    HL = [txt(F(b['h'] + b['l'])) for b in bars]
    PM = prev_of(HL)
    MID = [txt(F(val(PM[i]) * 0.5)) for i in range(READ)]
    UP, DN = [], []
    for i in range(READ):
        u = F(val(H[i]) - val(MID[i]))
        d = F(val(MID[i]) - val(L[i]))
        UP.append(txt(u if u > 0 else 0.0))
        DN.append(txt(d if d > 0 else 0.0))
    SU, SD = list(UP), list(DN)
    SUM(SU, UP, 26)
    SUM(SD, DN, 26)
    Q = []
    for i in range(READ):
        q = div(val(SU[i]), val(SD[i]))
        c = MISSING if q == MISSING else F(q * 100)
        recs[i]['zb_1'] = c
        Q.append(txt(c))
    X = list(Q)
    SMA(X, READ, 10)
    REF(PM, X, 5)
    put(recs, 'zb_2', [MISSING if i < 5 else val(PM[i]) for i in range(READ)])
    SMA(X, READ, 20)
    REF(PM, X, 9)
    put(recs, 'zb_3', [MISSING if i < 9 else val(PM[i]) for i in range(READ)])
    pane(recs, ['zb_1', 'zb_2', 'zb_3'], rng)


def brar(bars, recs, rng):
    C, H, L, O = series(bars, 'c'), series(bars, 'h'), series(bars, 'l'), series(bars, 'o')
    P = prev_of(C)
    def pos(x):
        return x if x > 0 else 0.0
    BU = [txt(pos(F(val(H[i]) - val(P[i])))) for i in range(READ)]
    BD = [txt(pos(F(val(P[i]) - val(L[i])))) for i in range(READ)]
    def ratio(a, b, key):
        S1, S2 = list(a), list(b)
        SUM(S1, a, 26)
        SUM(S2, b, 26)
        for i in range(READ):
            q = div(val(S1[i]), val(S2[i]))
            recs[i][key] = MISSING if q == MISSING else F(q * 100)
    ratio(BU, BD, 'zb_1')
    HO = [txt(F(val(H[i]) - val(O[i]))) for i in range(READ)]
    OL = [txt(F(val(O[i]) - val(L[i]))) for i in range(READ)]
    ratio(HO, OL, 'zb_2')
    pane(recs, ['zb_1', 'zb_2'], rng)


def vr(bars, recs, rng):
    C = series(bars, 'c')
    V = ['%d' % b['v'] for b in bars]
    P = prev_of(C)
    def total(test):
        T = [txt(F(ival(V[i]))) if test(val(C[i]), val(P[i])) else txt(0.0) for i in range(READ)]
        S = list(T)
        SUM(S, T, 26)
        return S
    SU = total(lambda c, p: c > p)
    SD = total(lambda c, p: p > c)
    SE = total(lambda c, p: c == p)
    vals = [div(F(F(F(2 * val(SU[i])) + val(SE[i])) * 100), F(F(2 * val(SD[i])) + val(SE[i]))) for i in range(READ)]
    put(recs, 'zb_1', vals)
    put(recs, 'zb_2', sma_of(vals, 6))
    pane(recs, ['zb_1', 'zb_2'], rng)


def trix(bars, recs, rng):
    E = series(bars, 'c')
    for _ in range(3):
        EMA(E, READ, 12)
    X = list(E)
    Y = prev_of(X)
    vals = []
    for i in range(READ):
        q = div(F(val(X[i]) - val(Y[i])), val(Y[i]))
        vals.append(MISSING if q == MISSING else F(q * 100))
    put(recs, 'zb_1', vals)
    put(recs, 'zb_2', sma_of(vals, 9))
    pane(recs, ['zb_1', 'zb_2'], rng)


def emv(bars, recs, rng):
    V = [txt(F(b['v'])) for b in bars]
    HL = [txt(F(b['h'] + b['l'])) for b in bars]
    R = [txt(F(b['h'] - b['l'])) for b in bars]
    A = list(V)
    SMA(A, READ, 14)
    VOL = [txt(div(val(A[i]), F(ival(V[i])))) for i in range(READ)]
    P = prev_of(HL)
    MID = [txt(div(F(F(val(HL[i]) - val(P[i])) * 100), val(HL[i]))) for i in range(READ)]
    A = list(R)
    SMA(A, READ, 14)
    W = []
    for i in range(READ):
        m, v = val(MID[i]), val(VOL[i])
        W.append(txt(MISSING if m == MISSING or v == MISSING else div(F(F(m * v) * val(R[i])), val(A[i]))))
    SMA(W, READ, 14)
    put(recs, 'zb_1', [val(t) for t in W])
    M = list(W)
    SMA(M, READ, 9)
    put(recs, 'zb_2', [val(t) for t in M])
    pane(recs, ['zb_1', 'zb_2'], rng)


def psy(bars, recs, rng):
    C = series(bars, 'c')
    P = prev_of(C)
    U = [txt(1.0) if F(val(C[i]) - val(P[i])) > 0.0001 else txt(0.0) for i in range(READ)]
    K = list(U)
    COUNT(K, U, 12)
    vals = [F(F(val(K[i]) / 12) * 100) for i in range(READ)]
    put(recs, 'zb_1', vals)
    put(recs, 'zb_2', sma_of(vals, 6))
    pane(recs, ['zb_1', 'zb_2'], rng)


def dpo(bars, recs, rng):
    C = series(bars, 'c')
    A = list(C)
    SMA(A, READ, 20)
    S = list(A)
    REF(S, A, 11)
    Q = [txt(F(val(C[i]) - val(S[i]))) for i in range(READ)]
    put(recs, 'zb_1', [val(t) for t in Q])
    put(recs, 'zb_2', sma_of([val(t) for t in Q], 6))
    pane(recs, ['zb_1', 'zb_2'], rng)


def dmi(bars, recs, rng):
    C, H, L = series(bars, 'c'), series(bars, 'h'), series(bars, 'l')
    P = prev_of(C)
    TR = []
    for i, b in enumerate(bars):
        p = val(P[i])
        TR.append(txt(max(abs(F(b['h'] - p)), F(b['h'] - b['l']), abs(F(p - b['l'])))))
    if READ > 14:
        EXPMEMA(TR, READ, 14)
    TRc = list(TR)
    REF(P, H, 1)
    HD = [txt(F(val(H[i]) - val(P[i]))) for i in range(READ)]
    REF(P, L, 1)
    LD = [txt(F(val(P[i]) - val(L[i]))) for i in range(READ)]
    DMP, DMM = [], []
    for i in range(READ):
        hd, ld = val(HD[i]), val(LD[i])
        DMP.append(txt(hd if hd > 0 and hd > ld else 0.0))
        DMM.append(txt(ld if ld > 0 and ld > hd else 0.0))
    if READ > 14:
        EXPMEMA(DMP, READ, 14)
        EXPMEMA(DMM, READ, 14)
    DX = []
    for i in range(READ):
        pdi = div(F(val(DMP[i]) * 100), val(TRc[i]))
        mdi = div(F(val(DMM[i]) * 100), val(TRc[i]))
        recs[i]['zb_1'], recs[i]['zb_2'] = pdi, mdi
        # a bar without directional movement adds 0 to the averages of DX
        q = div(abs(F(mdi - pdi)), F(mdi + pdi)) if pdi != MISSING and mdi != MISSING else MISSING
        DX.append(txt(0.0 if q == MISSING else F(q * 100)))
    EXPMEMA(DX, READ, 6)
    AX = list(DX)
    if READ > 6:
        EXPMEMA(AX, READ, 6)
    put(recs, 'zb_3', [val(t) for t in DX])
    put(recs, 'zb_4', [val(t) for t in AX])
    pane(recs, ['zb_1', 'zb_2', 'zb_3', 'zb_4'], rng)


def wr(bars, recs, rng):
    C, H, L = series(bars, 'c'), series(bars, 'h'), series(bars, 'l')
    H10, H6, L10, L6 = list(H), list(H), list(L), list(L)
    HHV(H10, H, 10)
    LLV(L10, L, 10)
    HHV(H6, H, 6)
    LLV(L6, L, 6)
    for i in range(READ):
        for key, hh, ll in (('zb_1', H10, L10), ('zb_2', H6, L6)):
            recs[i][key] = div(F(F(val(hh[i]) - val(C[i])) * 100), F(val(hh[i]) - val(ll[i])))
    pane(recs, ['zb_1', 'zb_2'], rng)


def cci(bars, recs, rng):
    TP = [txt(F(F(F(b['c'] + b['l']) + b['h']) / 3)) for b in bars]
    M = list(TP)
    SMA(M, READ, 14)
    Dv = list(TP)
    AVEDEV(Dv, TP, 14)
    for i in range(READ):
        scale = val(Dv[i]) * 0.015
        recs[i]['zb_1'] = MISSING if scale == 0 else F(F(val(TP[i]) - val(M[i])) / scale)
    pane(recs, ['zb_1'], rng)


def boll(bars, recs, rng):
    C = series(bars, 'c')
    M = list(C)
    SMA(M, READ, 20)
    S = list(C)
    STD(S, C, 20)
    for i in range(READ):
        m, s = val(M[i]), val(S[i])
        recs[i]['zb_1'] = m
        recs[i]['zb_2'] = F(m + F(2 * s))
        recs[i]['zb_3'] = F(m - F(2 * s))
    hi, lo = MAX_PRICE, MIN_PRICE
    for i in range(LEFT, min(LEFT + DRAW, READ)):
        if i <= 18:
            recs[i]['zb_2'] = bars[i]['h']
            recs[i]['zb_3'] = bars[i]['l']
        for k in ('zb_1', 'zb_2', 'zb_3'):
            v = recs[i][k]
            if usable(v):
                hi, lo = max(hi, v), min(lo, v)
    rng[0], rng[1] = hi, lo


def asi(bars, recs, rng):
    T = [txt(0.0)]
    for i in range(1, READ):
        b, p = bars[i], bars[i - 1]
        O, H, L, C = b['o'], b['h'], b['l'], b['c']
        Op, Lp, Cp = p['o'], p['l'], p['c']
        AA, BB, CC, DD = abs(F(H - Cp)), abs(F(L - Cp)), abs(F(H - Lp)), abs(F(Cp - Op))
        K = max(AA, BB)
        G = max(K, CC)
        if abs(F(G - AA)) < 0.000001:
            R = F(F(F(BB * 0.5) + AA) + F(DD * 0.25))
        elif abs(F(G - BB)) < 0.000001:
            R = F(F(F(AA * 0.5) + BB) + F(DD * 0.25))
        else:
            R = F(CC + F(DD * 0.25))
        if abs(R) < 0.000001:
            SI = 0.0
        else:
            E = F(F(F(F(C - Cp) + F(F(C - O) * 0.5)) + Cp) - Op)
            SI = F(F(K * F(F(E * 50) / R)) / 6)
        T.append(txt(F(val(T[i - 1]) + SI)))
    A = list(T)
    SMA(A, READ, 6)
    put(recs, 'zb_1', [val(t) for t in T])
    put(recs, 'zb_2', [val(t) for t in A])
    pane(recs, ['zb_1', 'zb_2'], rng)


def sar(bars, recs, rng, positions):
    low, high = LOW_HIGH(bars, 3, 4)
    S = series(bars, 'c')
    S[3] = txt(low)
    EP, AF, d = bars[0]['h'], F(0.02), 0
    for i in range(4):
        recs[i]['zb_1'] = high
        positions.append('0')
    for i in range(4, READ):
        H, L = bars[i]['h'], bars[i]['l']
        Hp, Lp = bars[i - 1]['h'], bars[i - 1]['l']
        s = val(S[i - 1])
        if d == 0:
            if F(L - s) < -0.00001:
                v = max(max(H, Hp), F(EP + F(F(0.02) * F(L - EP))))
                d, AF, EP = 1, F(0.02), L
            else:
                if F(H - EP) > 0.00001:
                    EP = H
                    AF = F(min(AF + 0.02, 0.2))
                v = min(F(s + F(AF * F(EP - s))), min(L, Lp))
        else:
            if F(H - s) > 0.00001:
                v = min(min(L, Lp), F(s + F(F(0.02) * F(H - EP))))
                d, AF, EP = 0, F(0.02), H
            else:
                if F(L - EP) < -0.00001:
                    EP = L
                    AF = min(F(AF + F(0.02)), F(0.2))
                v = max(F(s + F(AF * F(EP - s))), max(H, Hp))
        S[i] = txt(v)
        positions.append('%d' % d)
        recs[i]['zb_1'] = v
    top = bottom = recs[max(LEFT - 1, 0)]['zb_1']
    for i in range(LEFT, min(LEFT + DRAW, READ)):
        v = recs[i]['zb_1']
        top = max(top, v) if max(top, v) > MAX_PRICE else F(MAX_PRICE)
        bottom = min(bottom, v) if min(bottom, v) < MIN_PRICE else F(MIN_PRICE)
    rng[0], rng[1] = top, bottom


LINES = [
    ('MACD', macd, ['macd_DIF', 'macd_DEF', 'macd_MACD']),
    ('KDJ', kdj, ['kdj_K', 'kdj_D', 'kdj_J']),
    ('RSI', rsi, ['rsi_RSI1', 'rsi_RSI2', 'rsi_RSI3']),
    ('BIAS', bias, ['bias_BIAS1', 'bias_BIAS2', 'bias_BIAS3']),
    ('DMA', dma, ['zb_1', 'zb_2']),
    ('OBV', obv, ['zb_1', 'zb_2']),
    ('ROC', roc, ['zb_1', 'zb_2']),
    ('MTM', mtm, ['zb_1', 'zb_2']),
    ('CR', cr, ['zb_1', 'zb_2', 'zb_3']),
    ('DMI', dmi, ['zb_1', 'zb_2', 'zb_3', 'zb_4']),
    ('BRAR', brar, ['zb_1', 'zb_2']),
    ('VR', vr, ['zb_1', 'zb_2']),
    ('TRIX', trix, ['zb_1', 'zb_2']),
    ('EMV', emv, ['zb_1', 'zb_2']),
    ('WR', wr, ['zb_1', 'zb_2']),
    ('CCI', cci, ['zb_1']),
    ('PSY', psy, ['zb_1', 'zb_2']),
    ('DPO', dpo, ['zb_1', 'zb_2']),
    ('BOLL', boll, ['zb_1', 'zb_2', 'zb_3']),
    ('ASI', asi, ['zb_1', 'zb_2']),
    ('SAR', sar, ['zb_1']),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    bars = []
    with open(os.path.join(here, 'kline60.csv')) as f:
        next(f)
        for line in f:
            d, t, o, h, l, c, v = line.strip().split(',')
            bars.append({'o': F(float(o)), 'h': F(float(h)), 'l': F(float(l)), 'c': F(float(c)), 'v': int(v)})
    assert len(bars) == READ
    out = ['indicator,line,bar,value']
    for i, a in enumerate(averages(bars)):
        for k in ('maFive', 'maTen', 'maTwn', 'vol_Five', 'vol_Ten'):
            out.append('AVG,%s,%d,%.9g' % (k, i, a[k]))
    for index, (name, formula, lines) in enumerate(LINES):
        recs = [dict() for _ in bars]
        rng = [0.0, 0.0]
        positions = []
        if name == 'SAR':
            formula(bars, recs, rng, positions)
        else:
            formula(bars, recs, rng)
        for i, r in enumerate(recs):
            for k in lines:
                out.append('%d,%s,%d,%.9g' % (index, k, i, r[k]))
        out.append('%d,max,-1,%.9g' % (index, rng[0]))
        out.append('%d,min,-1,%.9g' % (index, rng[1]))
        if name == 'SAR':
            out.append('%d,position,-1,%s' % (index, ''.join(positions)))
    with open(os.path.join(here, 'kline60_expected.csv'), 'w') as f:
        f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
