#pragma once
// Opaque handles of one node and one attribute of an XML document; null means none. A handle stays valid until its
// node or attribute is deleted or the document is freed or reloaded.

#include <cstdint>

typedef struct __HXMLNODE_* __HXMLNODE;
typedef struct __HXMLATTRIB_* __HXMLATTRIB;

// Never a valid node: deleting it empties the whole document, the root element included.
#define HXMLNODE_ALL (reinterpret_cast<__HXMLNODE>(static_cast<uintptr_t>(0xFFFFFFFFu)))
