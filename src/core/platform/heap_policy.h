#pragma once

// How the C library's heaps keep what the program frees.
//
//   UsePageSizedBufferHeap();   // once, at start
//   ReturnFreedMemory();        // after a comic batch, when the workbench closes
//
// The workbench decodes whole comic pages (8 to 20 MB each) on the GUI thread for its views and
// on a thread per step in the batch. The C library raises its threshold for mapping a buffer on
// its own each time such a buffer is freed, so after the first pages they are carved out of the
// heaps instead; the heaps grow to hold them, and small blocks allocated between them keep the
// freed space from going back: the process grew by tens of megabytes with every batch while what
// it held stayed the same.

namespace tolvi {

// Buffers of 1 MB and more get mappings of their own, unmapped when they are freed, whatever
// sizes were freed before.
void UsePageSizedBufferHeap();

// Gives the free pages of every heap back to the system (any thread; takes each heap's lock in
// turn, a few milliseconds).
void ReturnFreedMemory();

} // namespace tolvi
