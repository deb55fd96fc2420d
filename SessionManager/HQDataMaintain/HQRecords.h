#pragma once
// The binary quote records exchanged with the quote server: packed, little-endian, no padding. Codes and names are
// NUL-padded byte strings. Answers arrive as raw bytes; copy a record out with ReadRecord after checking the length,
// never cast a received buffer.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

static_assert(std::endian::native == std::endian::little, "the quote records are read in place as little-endian");

enum : uint16_t {
    HQ_FUNC_HQINFO = 4650,
    HQ_FUNC_COMBHQ = 4651,
    HQ_FUNC_ZST = 4653,
    HQ_FUNC_FXT = 4654,
    HQ_FUNC_TICK = 4655,
    HQ_FUNC_QUEUE = 4671,
    HQ_FUNC_PUSHHQ = 4680,
    HQ_PUSH_QUOTE = 111,
    HQ_PUSH_QUEUE = 112,
};

#pragma pack(push, 1)

struct mp_hqinfo_req {
    uint16_t function;
    uint16_t ZQSETCODE;
    char ZQCODE[22];
    uint8_t HasHQinfo;
    uint8_t HasExtinfo;
    uint8_t HasStatinfo;
    uint8_t HasCwinfo;
    uint8_t Reserved1;
    uint8_t Bspnum;
    uint8_t Reserved2[2];
    int32_t StatParam;
    uint8_t Reserved3[4];
};

struct mp_baseinfo {
    uint16_t setcode;
    char code[22];
    char name[44];
    uint8_t XSFlag;
    float VolMultiplier;
    uint8_t Reserved1[4];
    uint8_t UseVolMultiplier;
    uint8_t AmountVolume;
    uint8_t Reserved2[9];
};

// The 96-byte head of a snapshot answer: which blocks follow, then the descriptor.
struct mp_hqinfo_ans_head {
    uint8_t HasHQinfo;
    uint8_t HasExtinfo;
    uint8_t HasStatinfo;
    uint8_t HasCwinfo;
    uint8_t HasMore;
    int8_t Bspnum;
    uint8_t Reserved[2];
    mp_baseinfo baseinfo;
};

struct mp_hqinfo {
    uint32_t HQDate;
    uint32_t HQTime;
    uint32_t ItemNum;
    float Close;
    float Open;
    float Max;
    float Min;
    float Now;
    float Lead;
    uint32_t Volume;
    float Amount;
    uint32_t Inside;
    uint32_t Outside;
    uint8_t InOutFlag;
    uint8_t PushFlag;      // refreshed from pushes
    uint32_t RestVol;
    uint8_t Reserved1[8];
    uint8_t PushValue[4];  // refreshed from pushes
    uint8_t Reserved2[4];
    int32_t OpenInterest;  // refreshed from pushes
    uint8_t Reserved3[4];
    uint32_t CJBS;
    float LB;
    float HSL;
    float Average;
    float BuyAvp;
    float SellAvp;
    uint32_t TotalBuyv;
    uint32_t TotalSellv;
    float PHVolume;
    uint8_t Reserved4[2];
};

struct mp_hqinfo_ext {
    float ZTPrice;
    float DTPrice;
    float ZGB;
    float LTGB;
    float MGSY;
    float MGJZC;
    float MGGX;
    float ZSZ;
    float SYL;
    int16_t Addr;
    uint32_t BelongHY;
    float HYZF;
    uint8_t Reserved[34];
};

struct mp_bsp_level {
    float BuyP;
    uint32_t BuyV;
    uint16_t BuySeatNum;
    float SellP;
    uint32_t SellV;
    uint16_t SellSeatNum;
};

// Push kind 111 and the answer of 4680: this head, then has_bspnum levels.
struct mp_hqpush_ans {
    int16_t setcode;
    char code[22];
    uint8_t has_bspnum;
    uint8_t Reserved1[10];
    int32_t TimeOfDay;
    uint32_t ItemNum;
    float Close;
    float Open;
    float Max;
    float Min;
    float Now;
    float Lead;
    uint32_t Volume;
    uint32_t RestVol;
    float Amount;
    int32_t OpenInterest;
    uint8_t PushValue[4];
    uint8_t InOutFlag;
    uint8_t PushFlag;
    uint8_t Reserved2;
    float AfterHoursVolume;
    uint8_t Reserved3[5];
};

struct mp_hqpush_req {
    uint16_t function;
    uint16_t setcode;
    char code[22];
    uint8_t bspnum;
    uint8_t Reserved[10];
};

struct mp_combhq_req_head {
    uint16_t function;
    uint8_t Head[20];
    int16_t num;
};

struct mp_combhq_stock {
    uint16_t setcode;
    char code[22];
};

struct mp_zst_req {
    uint16_t function;
    uint16_t ZQSETCODE;
    char ZQCODE[22];
    int32_t DATE;
    uint8_t ATTACHINFO;
    uint8_t GZHGTIME;
    uint8_t Reserved[8];
};

struct mp_zst_ans_head {
    uint16_t setcode;
    char code[22];
    int32_t ldate;
    uint8_t has_attachinfo;
    float fClose;
    int16_t num;
};

struct mp_zst_unit {
    uint16_t M;
    float N;
    float A;
    uint32_t NV;
    uint8_t Carried[4];
};

struct mp_tick_req {
    uint16_t function;
    uint16_t setcode;
    char code[22];
    int32_t ldate;
    int32_t startxh;
    int16_t wantnum;
    uint8_t has_attachinfo;
    uint8_t Reserved[9];
};

struct mp_tick_ans_head {
    uint16_t setcode;
    char code[22];
    uint8_t Reserved[4];
    uint8_t has_attachinfo;
    int16_t num;
    int32_t startxh;
    int32_t num2;
};

struct mp_tick {
    int32_t Time;
    float Price;
    int32_t Volume;
    int32_t VolInStock_dif;
    int16_t Flag;
};

struct mp_fxt_req {
    uint16_t function;
    uint16_t ZQSETCODE;
    char ZQCODE[22];
    int16_t LINETYPE;
    int16_t MULNUM;
    int32_t STARTXH;
    int16_t WANTNUM;
    int16_t TQFLAG;
    uint8_t ATTACHINFO;
    uint8_t FLOATVOLUME;
    uint8_t VOLTQ;
    uint8_t HASLTGB;
    uint8_t Reserved[6];
};

struct mp_fxt_ans_head {
    uint16_t setcode;
    char code[22];
    int16_t linetype;
    uint8_t Reserved;
    int16_t num;
    int32_t startxh;
};

struct mp_fxt_bar {
    int32_t ymd;
    int32_t second;
    float open;
    float high;
    float low;
    float close;
    float amount;
    uint32_t volume;
    float settle;
};

struct mp_queue_ans {
    int16_t setcode;
    char code[22];
    uint8_t Reserved[12];
    uint16_t buy1num;
    uint16_t sell1num;
    uint16_t quantity[101];
};

// The snapshot carried by minute and tick answers; only the named bytes are kept current.
struct AttachInfo {
    uint8_t Reserved1[44];
    uint8_t XSFlag;
    uint8_t AmountVolume;
    uint8_t Reserved2[10];
    uint32_t HQDate;
    uint32_t HQTime;
    float Close;
    float Open;
    float Max;
    float Min;
    float Now;
    uint8_t Reserved3[4];
    uint32_t Volume;
    float Amount;
    uint8_t Reserved4[12];
    float HSL;
    float Average;
    uint8_t Reserved5[4];
};

struct tagMARKETDEF {
    char Name[15];
    char CodePattern[10];
    uint8_t Unused[4];
    int32_t FirstOpen;
    int32_t LastClose;
    int16_t Ranges[10]; // five open/close pairs, minutes after midnight
    int16_t RangeNum;
    int16_t TotalMinutes;
};

#pragma pack(pop)

static_assert(sizeof(mp_hqinfo_req) == 42);
static_assert(sizeof(mp_baseinfo) == 88);
static_assert(sizeof(mp_hqinfo_ans_head) == 96);
static_assert(sizeof(mp_hqinfo) == 120);
static_assert(sizeof(mp_hqinfo_ext) == 80);
static_assert(sizeof(mp_bsp_level) == 20);
static_assert(sizeof(mp_hqpush_ans) == 99);
static_assert(sizeof(mp_hqpush_req) == 37);
static_assert(sizeof(mp_combhq_req_head) == 24);
static_assert(sizeof(mp_combhq_stock) == 24);
static_assert(sizeof(mp_zst_req) == 40);
static_assert(sizeof(mp_zst_ans_head) == 35);
static_assert(sizeof(mp_zst_unit) == 18);
static_assert(sizeof(mp_tick_req) == 46);
static_assert(sizeof(mp_tick_ans_head) == 39);
static_assert(sizeof(mp_tick) == 18);
static_assert(sizeof(mp_fxt_req) == 48);
static_assert(sizeof(mp_fxt_ans_head) == 33);
static_assert(sizeof(mp_fxt_bar) == 36);
static_assert(sizeof(mp_queue_ans) == 242);
static_assert(sizeof(AttachInfo) == 120);
static_assert(offsetof(AttachInfo, HQDate) == 56 && offsetof(AttachInfo, Close) == 64);
static_assert(offsetof(AttachInfo, Now) == 80 && offsetof(AttachInfo, Volume) == 88);
static_assert(offsetof(AttachInfo, HSL) == 108);
static_assert(offsetof(mp_hqinfo, PushFlag) == 53 && offsetof(mp_hqinfo, PushValue) == 66);
static_assert(offsetof(mp_hqinfo, OpenInterest) == 74 && offsetof(mp_hqinfo, CJBS) == 82);
static_assert(offsetof(mp_hqinfo, PHVolume) == 114);
static_assert(offsetof(mp_hqinfo_ext, HYZF) == 42);
static_assert(offsetof(mp_hqpush_ans, TimeOfDay) == 35 && offsetof(mp_hqpush_ans, OpenInterest) == 79);
static_assert(offsetof(mp_hqpush_ans, InOutFlag) == 87 && offsetof(mp_hqpush_ans, AfterHoursVolume) == 90);
static_assert(offsetof(mp_baseinfo, XSFlag) == 68 && offsetof(mp_baseinfo, AmountVolume) == 78);
static_assert(sizeof(tagMARKETDEF) == 61);

constexpr int HQINFO_ANS_HEAD = 96;
constexpr int HQ_STATBLOCK_SIZE = 240;
constexpr int TICK_CUT_TAIL = 18; // the bytes after the attachment of a cut tick answer that carry nothing
constexpr int MARKETDEF_COUNT = 150;

// The length a snapshot answer announces in its bytes 0..5; -1 when the head itself is missing or a level count
// is negative.
int HQInfoAnsLength(const unsigned char* lpAns, int nLength);

// Copies a record out of a buffer when the buffer holds it from the offset; false (the record untouched) otherwise.
template <typename T>
bool ReadRecord(const void* lpData, int nLength, int nOffset, T& record)
{
    if (!lpData || nOffset < 0 || nLength < 0 || nLength - nOffset < static_cast<int>(sizeof(T)))
        return false;
    std::memcpy(&record, static_cast<const unsigned char*>(lpData) + nOffset, sizeof(T));
    return true;
}

template <typename T>
void WriteRecord(void* lpData, int nOffset, const T& record)
{
    std::memcpy(static_cast<unsigned char*>(lpData) + nOffset, &record, sizeof(T));
}

// A NUL-padded field as text (at most its width, stopping at the first NUL).
template <size_t N>
inline void FieldText(const char (&field)[N], char (&out)[N + 1])
{
    size_t n = strnlen(field, N);
    std::memcpy(out, field, n);
    out[n] = 0;
}

// A float from outside as an integer, cut toward zero; NaN gives 0 and values beyond the range the range's end.
inline int64_t FloatToInt64(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 9.2e18)
        return INT64_MAX;
    if (value <= -9.2e18)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}
inline int32_t FloatToInt32(double value)
{
    int64_t v = FloatToInt64(value);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// The values of a combined-quote answer (mp_mask_ans): 4 bytes for each bit set in the field mask at offset 0, in
// bit order from offset 94. fill(bit, bytes) may overwrite a value; slots past the answer's end are not visited.
constexpr size_t MASK_VALUES_AT = 94;
template <typename Fill>
void ForEachMaskSlot(std::string& mask, Fill fill)
{
    uint32_t bits;
    if (!ReadRecord(mask.data(), static_cast<int>(mask.size()), 0, bits))
        return;
    size_t slot = MASK_VALUES_AT;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(bits & (1u << bit)))
            continue;
        if (slot + 4 > mask.size())
            return;
        fill(bit, &mask[slot]);
        slot += 4;
    }
}

// A 4-byte field written into a mask value slot.
template <typename T>
void PutMaskValue(char* lpSlot, T value)
{
    static_assert(sizeof(T) == 4);
    std::memcpy(lpSlot, &value, 4);
}
