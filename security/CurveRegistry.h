#pragma once
// The curve registry: elliptic-curve groups by curve number. It holds the 67 SEC 2, X9.62, WTLS and Oakley curves
// of libcrypto under their libcrypto numbers, and five curves libcrypto does not carry under numbers of the
// registry's own (1044, 958, 10001, 10002, 10003). Those five numbers are never given to libcrypto (958 and 1044
// name unrelated objects there): a group of an added curve carries no libcrypto curve name, and
// kiv_EC_GROUP_get_curve_number finds its number by comparing parameters.

#include <openssl/ec.h>

constexpr int KIV_NID_wapip192v1 = 1044;
constexpr int KIV_NID_sm2p256v1 = 958;
constexpr int KIV_NID_sm2p256v2 = 10001;
constexpr int KIV_NID_sm2f2m193v1 = 10002;
constexpr int KIV_NID_sm2f2m257v2 = 10003;

struct tagKIVCURVE {
    int nid;             // the curve number
    const char* comment; // the registry's description
};

// The registry's entries in order (72); copies at most nCount of them and returns the total.
int kiv_EC_get_builtin_curves(tagKIVCURVE* lpCurves, int nCount);
// A new group of the curve (the caller frees it); null for an unknown number or a number <= 0.
EC_GROUP* kiv_EC_GROUP_new_by_curve_name(int nNid);
// The registry number of a group, 0 when it is none of the registry's curves.
int kiv_EC_GROUP_get_curve_number(const EC_GROUP* pGroup);
// A key without key material on the curve; null for an unknown number.
EC_KEY* kiv_EC_KEY_new_by_curve_name(int nNid);
