#pragma once
// The opaque iteration position of the containers: the address of a node or entry; null ends a walk. Maps and
// hash sets start a walk from the before-the-start position, all bits set.

#include <cstdint>

struct __POSITION {};
typedef __POSITION* POSITION;
#define BEFORE_START_POSITION (reinterpret_cast<POSITION>(static_cast<intptr_t>(-1)))
