/*
 * Caps glibc's malloc arenas at two; does nothing without glibc.
 */
#include "utils/allocator.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

void setUpAllocator()
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 2);
#endif
}
