#pragma once
// The JSON variant tree: reference-counted variants, one JSON value each with an optional member name, reached only
// through the functions of JsonApi. Every function that returns a handle returns a new reference, which the caller
// drops with JsonApi::JsonVariantRelease. Scalar values are kept as text (in the working code page) and converted
// by the getters. Reference counts are atomic; a tree's children, names and values are used by one thread at a
// time. Variants and their containers come from one process-wide pool, which gives its memory back to the heap once a
// document is dropped (keeping up to 4 MiB for the next one).

#include "rorezavo/collection/clibstr.h"
#include "rorezavo/collection/position.h"
#include "rorezavo/wintypes.h"

enum enumJSONTYPE : BYTE {
    JT_NULL = 1,
    JT_OBJECT = 2,
    JT_ARRAY = 3,
    JT_STRING = 4,
    JT_BOOLEAN = 5,
    JT_NUMBER = 6,
};

enum enumJSONFLAG : BYTE {
    JF_NONE = 0,
    JF_PLACEHOLDER = 0x40, // detached: joins its owner when something is assigned to it
};

struct __JSONVARIANT;

// A reference to one variant, where a function works on a value of a tree.
struct CJsonItemRef {
    __JSONVARIANT* m_hVariant;
};

namespace JsonApi {

void JsonVariantAddRef(__JSONVARIANT* hVariant);
int JsonVariantReleaseNoClear(__JSONVARIANT* hVariant);
int JsonVariantRelease(__JSONVARIANT*& hVariant); // and nulls the handle

// With a parent the new variant is also inserted (the parent holds its own reference).
__JSONVARIANT* JsonVariantNew(__JSONVARIANT* hParent, const char* lpszName, enumJSONTYPE eType);
__JSONVARIANT* JsonVariantNewString(const char* lpszText);
__JSONVARIANT* JsonVariantNewStringN(const char* lpszText, int nLength);
__JSONVARIANT* JsonVariantNewBoolean(bool bValue);
__JSONVARIANT* JsonVariantNewInteger(int nValue);
__JSONVARIANT* JsonVariantNewUnsignedInteger(unsigned int nValue);
__JSONVARIANT* JsonVariantNewInteger64(long long nValue);
__JSONVARIANT* JsonVariantNewUnsignedInteger64(unsigned long long nValue);
__JSONVARIANT* JsonVariantNewFloat(double dValue, int nDecimals);
// A detached variant meant for slot nSlot of the owner (-1: an object member); null for an owner that is no
// object or array.
__JSONVARIANT* JsonVariantNewPlaceHolder(__JSONVARIANT* hOwner, const char* lpszName, int nSlot, enumJSONTYPE eType);

enumJSONTYPE JsonVariantGetType(__JSONVARIANT* hVariant);
enumJSONFLAG JsonVariantGetFlag(__JSONVARIANT* hVariant);
const char* JsonVariantGetName(__JSONVARIANT* hVariant);
void JsonVariantSetName(__JSONVARIANT* hVariant, const char* lpszName);
void JsonVariantSetValue(__JSONVARIANT* hVariant, const char* lpszValue); // not for objects and arrays
void JsonVariantSetType(__JSONVARIANT* hVariant, enumJSONTYPE eType);
void JsonVariantInit(__JSONVARIANT* hVariant, const char* lpszName, enumJSONTYPE eType, enumJSONFLAG eFlag);
void JsonVariantClean(__JSONVARIANT* hVariant);

int JsonVariantChildCount(__JSONVARIANT* hVariant);
POSITION JsonVariantChildHead(__JSONVARIANT* hVariant);
__JSONVARIANT* JsonVariantChildNext(__JSONVARIANT* hVariant, POSITION& pos);
// An array appends; an object replaces a member of the same name in place or appends.
bool JsonVariantChildAdd(__JSONVARIANT* hParent, __JSONVARIANT* hChild);
// A JT_NULL variant turns into an object (by name) or an array (by index); with bCreate a missing child comes back
// as a placeholder that joins on assignment.
__JSONVARIANT* JsonVariantChildByName(__JSONVARIANT* hVariant, const char* lpszName, bool bCreate);
__JSONVARIANT* JsonVariantChildByIndex(__JSONVARIANT* hVariant, int nIndex, bool bCreate);
bool JsonVariantChildSetByName(__JSONVARIANT* hVariant, const char* lpszName, __JSONVARIANT* hValue);
bool JsonVariantChildSetByIndexAtGrow(__JSONVARIANT* hVariant, int nIndex, __JSONVARIANT* hValue);

void JsonVariantContentCopy(__JSONVARIANT* hTarget, __JSONVARIANT* hSource, bool bDeep);
__JSONVARIANT* JsonVariantDuplicate(__JSONVARIANT* hVariant);
bool JsonVariantAssign(__JSONVARIANT* hTarget, __JSONVARIANT* hSource);
// The variant itself for its own type or 0; an object as an array of its members or an array as an object of its
// elements (children shared); null for other pairs.
__JSONVARIANT* JsonVariantReferOrConvert(__JSONVARIANT* hVariant, enumJSONTYPE eType);

// Containers give their compact JSON text (kept in the variant); JT_NULL "" or "<null>".
const char* JsonVariantGetStringValue(__JSONVARIANT* hVariant, bool bNullAsEmpty);
// The value as JSON text: strings quoted and escaped, numbers as stored, booleans "true"/"false".
TClibStr JsonVariantGetTextValue(__JSONVARIANT* hVariant);
int JsonVariantGetIntegerValue(__JSONVARIANT* hVariant);
double JsonVariantGetFloatValue(__JSONVARIANT* hVariant);
bool JsonVariantGetBooleanValue(__JSONVARIANT* hVariant);

// Text in and out of variants (the reader is that of CJson).
__JSONVARIANT* JsonVariantFromBuffer(const char* lpszText, unsigned int nSourceCodePage, unsigned int nCodePage);
__JSONVARIANT* JsonVariantFromBufferEx(const unsigned char* lpData, unsigned int nLength,
                                       unsigned int nSourceCodePage, unsigned int nCodePage);
bool JsonVariantToBuffer(__JSONVARIANT* hVariant, TClibStr& strOut);

// Variants, member lists and element vectors of the pool in use now (0, 1, 2 in that order).
int JsonPoolInUse(int nKind);
// Bytes the pool holds unused for the next documents (wholly free blocks and a reader's scratch room), for checks.
long long JsonPoolSpareBytes();
// Member names compared by this thread so far while adding members to objects: the work of loading, for checks.
long long JsonMemberNameComparisons();

} // namespace JsonApi

namespace JsonParserApi {

// Measures (null buffer: an upper bound added to nPos) or writes the JSON text of a variant; compact, or indented
// by two spaces a level with CR LF lines. Writing fails at the first piece that does not fit.
bool MeasureOrWriteJsonItems(__JSONVARIANT* hVariant, int nDepth, bool bCompact, unsigned char* lpBuffer, int nSize,
                             int& nPos);
bool MeasureOrWriteJsonItem(const char* lpszText, bool bEscape, unsigned char* lpBuffer, int nSize, int& nPos);
bool MeasureOrWriteJsonItem(char ch, int nCount, unsigned char* lpBuffer, int nSize, int& nPos);
bool JsonToString(__JSONVARIANT* hVariant, bool bCompact, TClibStr& strOut);

} // namespace JsonParserApi
