/*
 * Serves elliptic-curve groups by number from two sources: libcrypto's own table for numbers
 * inside fixed ranges, and hexadecimal parameters held here for five further curves. Creating a
 * group picks the source by number, and creating a key goes through the same path. The way back,
 * from group to number, uses the libcrypto name if there is one and otherwise compares parameters
 * with reference groups that are built on first use and then shared. The listing is likewise built
 * once and handed out by copying entries.
 */
#include "security/CurveRegistry.h"

#include <openssl/bn.h>
#include <openssl/objects.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The built-in curves in registry order, as libcrypto numbers them.
constexpr std::array<std::pair<int, int>, 8> kBuiltinRanges = {
    {{704, 716}, {409, 415}, {717, 734}, {684, 690}, {693, 696}, {699, 703}, {735, 745}, {749, 750}}};

// The rows of kAdded fill these fields by position, so a changed field order must be matched in
// each row.
struct AddedCurve {
    int nid;
    const char* comment;
    bool binary;
    const char* p; // the prime, or the reduction polynomial of a binary field
    const char* a;
    const char* b;
    const char* x;
    const char* y;
    const char* order;
    unsigned int cofactor;
};

// x^193 + x^15 + 1 and x^257 + x^12 + 1
constexpr const char* kPoly193 = "02000000000000000000000000000000000000000000008001";
constexpr const char* kPoly257 = "020000000000000000000000000000000000000000000000000000000000001001";

// Row order is visible to callers, because the listing appends these rows after the built-in
// curves. The "0" for a in the binary rows parses to a real BIGNUM of value zero, so it passes the
// null checks in buildAdded.
const AddedCurve kAdded[] = {
    {KIV_NID_wapip192v1, "NationalStandardsPassword(wapip192v1)", false,
     "BDB6F4FE3E8B1D9E0DA8C0D46F4C318CEFE4AFE3B6B8551F", "BB8E5E8FBC115E139FE6A814FE48AAA6F0ADA1AA5DF91985",
     "1854BEBDC31B21B7AEFC80AB0ECD10D5B1B3308E6DBF11C1", "4AD5F7048DE709AD51236DE65E4D4B482C836DC6E4106640",
     "02BB3A02D4AAADACAE24817A4CA3A1B014B5270432DB27D2", "BDB6F4FE3E8B1D9E0DA8C0D40FC962195DFAE76F56564677", 1},
    {KIV_NID_sm2p256v1, "NationalStandardsPassword(sm2p256v1)", false,
     "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF",
     "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
     "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
     "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
     "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0",
     "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123", 1},
    {KIV_NID_sm2p256v2, "NationalStandardsPassword(sm2p256v2)", false,
     "8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3",
     "787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498",
     "63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A",
     "421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D",
     "0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2",
     "8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7", 1},
    {KIV_NID_sm2f2m193v1, "NationalStandardsPassword(sm2f2m193v1)", true, kPoly193, "0",
     "002FE22037B624DBEBC4C618E13FD998B1A18E1EE0D05C46FB", "00D78D47E85C93644071BC1C212CF994E4D21293AAD8060A84",
     "00615B9E98A31B7B2FDDEEECB76B5D875586293725F9D2FC0C", "80000000000000000000000043E9885C46BF45D8C5EBF3A1", 4},
    {KIV_NID_sm2f2m257v2, "NationalStandardsPassword(sm2f2m257v2)", true, kPoly257, "0",
     "00E78BCD09746C202378A7E72B12BCE00266B9627ECB0B5A25367AD1AD4CC6242B",
     "00CDB9CA7F1E6B0441F658343F4B10297C0EF9B6491082400A62E7A7485735FADD",
     "013DE74DA65951C4D76DC89220D5F7777A611B1C38BAE260B175951DC8060C2B3E",
     "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFBC972CF7E6B6F900945B3C6A0CF6161D", 4},
};

// Both ends of a range count: 409 and 415 are built-in, 416 is not. 958 and 1044 fall in no range,
// which keeps them from reaching libcrypto.
bool isBuiltin(int nid)
{
    for (const auto& [lo, hi] : kBuiltinRanges) {
        if (nid >= lo && nid <= hi) {
            return true;
        }
    }
    return false;
}

struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn hex(const char* text)
{
    BIGNUM* bn = nullptr;
    // Given a null pointer, BN_hex2bn allocates the number itself; if it fails, bn stays null and
    // the caller gets an empty Bn.
    BN_hex2bn(&bn, text);
    return Bn(bn);
}

EC_GROUP* buildAdded(const AddedCurve& c)
{
    BN_CTX* ctx = BN_CTX_new();
    Bn p = hex(c.p), a = hex(c.a), b = hex(c.b), x = hex(c.x), y = hex(c.y), order = hex(c.order);
    Bn cofactor(BN_new());
    EC_GROUP* group = nullptr;
    // A failed allocation or parse leaves group null, and that null runs through the steps below
    // to the common clean-up, since the libcrypto free functions accept null.
    if (ctx != nullptr && p && a && b && x && y && order && cofactor && BN_set_word(cofactor.get(), c.cofactor)) {
        group = c.binary ? EC_GROUP_new_curve_GF2m(p.get(), a.get(), b.get(), ctx)
                         : EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx);
    }
    EC_POINT* g = group != nullptr ? EC_POINT_new(group) : nullptr;
    // Setting affine coordinates fails for a point off the curve, so a mistyped coordinate gives a
    // null group. The group takes copies of generator, order and cofactor, so the local numbers
    // may go at return.
    if (g == nullptr || !EC_POINT_set_affine_coordinates(group, g, x.get(), y.get(), ctx) ||
        !EC_GROUP_set_generator(group, g, order.get(), cofactor.get())) {
        EC_GROUP_free(group);
        group = nullptr;
    }
    if (group != nullptr) {
        // Explicit parameters: the group has no libcrypto name, and keys written from it carry the parameters.
        EC_GROUP_set_asn1_flag(group, OPENSSL_EC_EXPLICIT_CURVE);
    }
    EC_POINT_free(g);
    BN_CTX_free(ctx);
    return group;
}

// One group of each added curve, built once, to recognise groups by their parameters; freed at exit.
struct AddedGroups {
    std::vector<std::pair<int, EC_GROUP*>> groups;
    AddedGroups()
    {
        for (const AddedCurve& c : kAdded) {
            // A curve that fails to build stays in the list as null, and the search has to skip
            // it.
            groups.emplace_back(c.nid, buildAdded(c));
        }
    }
    ~AddedGroups()
    {
        for (auto& entry : groups) {
            EC_GROUP_free(entry.second);
        }
    }
    // A copy would free the same groups a second time.
    AddedGroups(const AddedGroups&) = delete;
    AddedGroups& operator=(const AddedGroups&) = delete;
};

const std::vector<std::pair<int, EC_GROUP*>>& addedGroups()
{
    static const AddedGroups added;
    return added.groups;
}

} // namespace

int kiv_EC_get_builtin_curves(tagKIVCURVE* lpCurves, int nCount)
{
    static const std::vector<tagKIVCURVE> entries = [] {
        const size_t n = EC_get_builtin_curves(nullptr, 0);
        std::vector<EC_builtin_curve> lib(n);
        EC_get_builtin_curves(lib.data(), n);
        std::vector<tagKIVCURVE> v;
        for (const auto& [lo, hi] : kBuiltinRanges) {
            for (int nid = lo; nid <= hi; ++nid) {
                // A curve this libcrypto does not list keeps the empty comment but still gets its
                // entry, so positions and total do not depend on the library build.
                const char* comment = "";
                for (const EC_builtin_curve& c : lib) {
                    if (c.nid == nid && c.comment != nullptr) {
                        comment = c.comment;
                    }
                }
                v.push_back({nid, comment});
            }
        }
        for (const AddedCurve& c : kAdded) {
            v.push_back({c.nid, c.comment});
        }
        return v;
    }();
    // A null array or an nCount of 0 only asks for the total. An nCount of 70 copies the 67
    // built-in entries and the first three added ones.
    for (int i = 0; lpCurves != nullptr && i < nCount && i < static_cast<int>(entries.size()); ++i) {
        lpCurves[i] = entries[static_cast<size_t>(i)];
    }
    return static_cast<int>(entries.size());
}

EC_GROUP* kiv_EC_GROUP_new_by_curve_name(int nNid)
{
    if (nNid <= 0) {
        return nullptr;
    }
    if (isBuiltin(nNid)) {
        return EC_GROUP_new_by_curve_name(nNid);
    }
    for (const AddedCurve& c : kAdded) {
        if (c.nid == nNid) {
            return buildAdded(c);
        }
    }
    return nullptr;
}

int kiv_EC_GROUP_get_curve_number(const EC_GROUP* pGroup)
{
    if (pGroup == nullptr) {
        return 0;
    }
    const int nid = EC_GROUP_get_curve_name(pGroup);
    if (nid != NID_undef) {
        // A named group is judged by its name alone: a name outside the ranges gives 0 without any
        // comparison of parameters.
        return isBuiltin(nid) ? nid : 0;
    }
    for (const auto& [number, group] : addedGroups()) {
        // EC_GROUP_cmp returns 0 for equal, 1 for different and -1 on error, so an error counts as
        // no match.
        if (group != nullptr && EC_GROUP_cmp(group, pGroup, nullptr) == 0) {
            return number;
        }
    }
    return 0;
}

EC_KEY* kiv_EC_KEY_new_by_curve_name(int nNid)
{
    EC_GROUP* group = kiv_EC_GROUP_new_by_curve_name(nNid);
    if (group == nullptr) {
        return nullptr;
    }
    EC_KEY* key = EC_KEY_new();
    if (key != nullptr && EC_KEY_set_group(key, group) != 1) {
        EC_KEY_free(key);
        key = nullptr;
    }
    // EC_KEY_set_group stores its own duplicate, so this group is freed on success and failure
    // alike.
    EC_GROUP_free(group);
    return key;
}
