#pragma once

// The allocator's settings for this process; called first in main(), before any thread starts.
// glibc gives threads up to eight heaps per core, and each keeps pages of its own that a trim
// cannot return: the workers (history, saves, highlighter, pictures) share two.
void setUpAllocator();
